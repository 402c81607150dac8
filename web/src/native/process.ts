// Ending or restarting the program. Both ask the program to exit, which it
// refuses while a recording runs or is being saved.
import { invokePlugin } from './plugin';

export async function exit(code = 0): Promise<void> {
  await invokePlugin<null>('process', 'exit', { code });
}

// Starts the program again once it has exited.
export async function relaunch(): Promise<void> {
  await invokePlugin<null>('process', 'restart');
}
