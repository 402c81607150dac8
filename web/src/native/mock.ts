import { bridgeOver, encodeBody, errorText, sendableHeaders } from './request';
import {
  type InvokeArgs,
  type InvokeOptions,
  type MockCall,
  type MockHost,
  type NativeBridge,
} from './types';

// A bridge for pages outside the shell: every call is recorded in the host's
// list and answered by the host, and the host fires the events.
export function mockBridge(host: MockHost): NativeBridge {
  async function invoke<T>(command: string, args?: InvokeArgs, options?: InvokeOptions) {
    const body = await encodeBody(args);
    const call: MockCall = { command, headers: sendableHeaders(options?.headers) };
    if (body.kind === 'json') call.args = JSON.parse(body.text) as unknown;
    else call.bytes = Array.from(new Uint8Array(body.bytes));
    host.calls.push(call);
    let answer;
    try {
      answer = await host.answer(call);
    } catch (error) {
      throw errorText(error);
    }
    if ('error' in answer) throw answer.error;
    if ('bytes' in answer) {
      const bytes = new Uint8Array(answer.bytes).buffer;
      return (options?.answerHeaders ? { bytes, headers: answer.headers ?? {} } : bytes) as T;
    }
    return answer.json as T;
  }

  return bridgeOver('mock', host, invoke);
}
