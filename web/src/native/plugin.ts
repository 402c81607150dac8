// The shell's plugin commands: "plugin:<set>|<command>" with JSON arguments.
// The typed wrappers of each set (app.ts, window.ts, ...) go through here;
// pages never build these names themselves.
import { invoke } from './index';
import type { InvokeArgs, InvokeOptions } from './types';

export function pluginCommand(set: string, command: string): string {
  return `plugin:${set}|${command}`;
}

export function invokePlugin<T>(
  set: string,
  command: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T> {
  return invoke<T>(pluginCommand(set, command), args, options);
}
