import { bridgeOver, encodeBody, errorText, sendableHeaders } from './request';
import { type InvokeArgs, type InvokeOptions, type NativeBridge, type ShellHost } from './types';

// Commands travel as same-origin POSTs to the program's page scheme.
export const ipcPath = '/ipc/';

// The command's own headers of a raw answer.
function answerHeadersOf(response: Response): Record<string, string> {
  const headers: Record<string, string> = {};
  response.headers.forEach((value, name) => {
    if (name.toLowerCase().startsWith('x-zuvor-')) headers[name.toLowerCase()] = value;
  });
  return headers;
}

async function readAnswer(
  command: string,
  response: Response,
  options?: InvokeOptions,
): Promise<unknown> {
  if (response.status === 200) {
    // A body can still fail after its headers (a file's content read as it
    // goes, a backend answer that breaks off on its way): that is the
    // transport's failure, told as text like the others.
    const failed = (error: unknown): never => {
      throw `${command}: ${errorText(error)}`;
    };
    const type = response.headers.get('content-type') ?? '';
    if (type.startsWith('application/octet-stream')) {
      const bytes = await response
        .arrayBuffer()
        .catch(options?.emptyOnBodyFailure ? () => new ArrayBuffer(0) : failed);
      return options?.answerHeaders ? { bytes, headers: answerHeadersOf(response) } : bytes;
    }
    const text = await response.text().catch(failed);
    if (text === '') return null;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      throw `${command}: the answer is not JSON`;
    }
  }
  const text = await response.text().catch(() => '');
  if (response.status === 400 || response.status === 403) throw text;
  throw `${command}: unexpected answer ${response.status}${text ? `: ${text}` : ''}`;
}

export function shellBridge(
  host: ShellHost,
  fetchImpl: typeof fetch = (input, init) => fetch(input, init),
): NativeBridge {
  async function invoke<T>(command: string, args?: InvokeArgs, options?: InvokeOptions) {
    const body = await encodeBody(args);
    const headers = sendableHeaders(options?.headers);
    headers['content-type'] = body.contentType;
    let response: Response;
    try {
      response = await fetchImpl(ipcPath + encodeURIComponent(command), {
        method: 'POST',
        headers,
        body: body.kind === 'json' ? body.text : body.bytes,
      });
    } catch (error) {
      throw `${command}: ${errorText(error)}`;
    }
    return (await readAnswer(command, response, options)) as T;
  }

  return bridgeOver('shell', host, invoke);
}
