// The application's identity as the shell reports it.
import { invokePlugin } from './plugin';

export const getVersion = () => invokePlugin<string>('app', 'version');
export const getName = () => invokePlugin<string>('app', 'name');
export const getIdentifier = () => invokePlugin<string>('app', 'identifier');
