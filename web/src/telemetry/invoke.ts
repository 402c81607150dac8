// Commands of the native side, called so that a failure is reported unless
// it is one the pages expect; either way the caller gets the failure.
import { invoke as nativeInvoke, type InvokeArgs, type InvokeOptions } from '../native';
import { errorMessage, markReported, nativeBreadcrumb, reportFailure } from './report';

// How much of an expected failure's text the breadcrumb keeps.
const breadcrumbMessage_chars = 240;

export function isExpectedFailure(command: string, message: string): boolean {
  if (message.startsWith('permission_denied:')) return true;
  switch (command) {
    case 'start_video_recording':
      return message === 'A recording is already in progress';
    case 'generate_video_poster':
      return message.includes('qlmanage timed out');
    case 'compress_recording_if_large':
      return message.includes('No such file or directory');
    case 'fs_read_bytes':
      return message.includes('No such file or directory') && message.includes('zuvor-upload-');
    default:
      return false;
  }
}

export async function invoke<T = unknown>(
  command: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T> {
  try {
    return await nativeInvoke<T>(command, args, options);
  } catch (error) {
    const message = errorMessage(error);
    if (isExpectedFailure(command, message)) {
      nativeBreadcrumb(`invoke:${command}:expected_failure`, {
        command,
        message: message.slice(0, breadcrumbMessage_chars),
      });
      markReported(error);
    } else {
      reportFailure(error, `invoke:${command}`, { command });
    }
    throw error;
  }
}
