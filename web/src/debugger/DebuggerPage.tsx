import { Placeholder } from '../components/Placeholder';

// Comes with the cache registry and debugger window work.
export const DebuggerPage = () => <Placeholder page="debugger" title="Debugger" />;
