import { encodeBody, errorText, sendableHeaders } from './request';
import {
  emitCommand,
  type EventHandler,
  type InvokeArgs,
  type InvokeOptions,
  type NativeBridge,
  type ShellHost,
  type Unlisten,
} from './types';

// Commands travel as same-origin POSTs to the program's page scheme.
export const ipcPath = '/ipc/';

async function readAnswer(command: string, response: Response): Promise<unknown> {
  if (response.status === 200) {
    const type = response.headers.get('content-type') ?? '';
    if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
    const text = await response.text();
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
    return (await readAnswer(command, response)) as T;
  }

  function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    const unsubscribe = host.subscribe((name, payload) => {
      if (name === event) handler({ event: name, payload: payload as T });
    });
    return Promise.resolve(unsubscribe);
  }

  return {
    kind: 'shell',
    label: host.label,
    invoke,
    listen,
    emit: async (event, payload) => {
      await invoke(emitCommand, { event, payload: payload ?? null, target: null });
    },
    emitTo: async (target, event, payload) => {
      await invoke(emitCommand, { event, payload: payload ?? null, target });
    },
  };
}
