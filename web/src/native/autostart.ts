// Starting the program at login (an XDG autostart entry).
import { invokePlugin } from './plugin';

export async function enable(): Promise<void> {
  await invokePlugin<null>('autostart', 'enable');
}
export async function disable(): Promise<void> {
  await invokePlugin<null>('autostart', 'disable');
}
export const isEnabled = () => invokePlugin<boolean>('autostart', 'is_enabled');
