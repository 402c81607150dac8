// Native dialogs over this window: a message box answering the pressed
// button, and the open-file chooser answering the chosen paths.
import { invokePlugin } from './plugin';

export type MessageButtons =
  | 'Ok'
  | 'OkCancel'
  | 'YesNo'
  | 'YesNoCancel'
  | { OkCustom: string }
  | { OkCancelCustom: [ok: string, cancel: string] }
  | { YesNoCancelCustom: [yes: string, no: string, cancel: string] };

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  buttons?: MessageButtons;
}

// "Ok", "Cancel", "Yes", "No" or the custom label pressed; closing the box
// answers its cancelling button.
export function message(text: string, options: MessageOptions = {}): Promise<string> {
  return invokePlugin<string>('dialog', 'message', { message: text, ...options });
}

export interface OpenOptions {
  title?: string;
  defaultPath?: string;
  filters?: Array<{ name: string; extensions: string[] }>;
  multiple?: boolean;
  directory?: boolean;
}

// The chosen path (a list with `multiple`), or null when cancelled.
export function open(options: OpenOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenOptions): Promise<string | null>;
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invokePlugin<string | string[] | null>('dialog', 'open', { options });
}
