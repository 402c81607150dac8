// The recording's way to the backend outside the storage upload: which
// transcript source a recording gets, how a failed chunk falls back, when
// compression is skipped, what the recovery record accepts, the keyframe
// body and the recording's title.
import { beforeEach, describe, expect, it } from 'vitest';
import type { MockAnswer, MockCall, MockHost } from '../native/types';
import { responseMetaHeaders } from '../native/backend';
import { recoveredFrom } from './pendingReview';
import { attachTranscriptSource, compressIfLarge, compressPreferenceKey } from './postProcessing';
import { keyframesBody } from './previews';
import { durationLabel } from './recordingUpload';
import { sizeText } from './recovery';

type Answer = MockAnswer | ((call: MockCall) => MockAnswer);
let answers: Record<string, Answer> = {};
const host: MockHost = {
  label: 'main',
  calls: [],
  answer: (call) => {
    const answer = answers[call.command];
    if (answer === undefined) return { json: null };
    return typeof answer === 'function' ? answer(call) : answer;
  },
  subscribe: () => () => {},
};
window.__zuvorMock = host;

const tokens = async () => 'token';
const argsOf = (command: string) =>
  host.calls.filter((c) => c.command === command).map((c) => c.args as Record<string, unknown>);
const backendCalls = () =>
  host.calls
    .filter((c) => c.command === 'http_backend_request_raw')
    .map((c) => {
      const meta = JSON.parse(c.headers['x-zuvor-http-meta']!) as { method: string; url: string };
      const url = new URL(meta.url);
      return { path: url.pathname, query: Object.fromEntries(url.searchParams) };
    });

function backendStatus(status: number): MockAnswer {
  const body = Array.from(new TextEncoder().encode(status === 200 ? '{}' : '{"error":{}}'));
  return {
    bytes: body,
    headers: responseMetaHeaders({ status, headers: [['content-type', 'application/json']] }),
  };
}

const chunks = [0, 1, 2].map((index) => ({
  index,
  path: `/tmp/zuvor-chunk-${index}.m4a`,
  start_ms: index * 600_000,
  end_ms: (index + 1) * 600_000,
}));

beforeEach(() => {
  host.calls.length = 0;
  localStorage.clear();
  answers = {
    extract_audio_from_recording: { json: '/tmp/zuvor-audio.m4a' },
    extract_audio_chunks_from_recording: { json: chunks },
    fs_read_bytes: { bytes: [1, 2, 3] },
    http_backend_request_raw: backendStatus(200),
  };
});

describe('transcript source', () => {
  it.each([
    ['exactly ten minutes goes whole', 600_000, 'audio'],
    ['one millisecond more goes in chunks', 600_001, 'transcript-chunk'],
  ])('%s', async (_name, durationMs, endpoint) => {
    const result = await attachTranscriptSource(tokens, 's1', '/rec.mp4', durationMs);
    expect(result.ok).toBe(true);
    expect(backendCalls()[0]!.path).toBe(`/api/shares/s1/${endpoint}`);
  });

  it('sends the chunks after a failed one as not final, falls back to the whole audio and deletes every chunk', async () => {
    answers.http_backend_request_raw = (call) => {
      const meta = JSON.parse(call.headers['x-zuvor-http-meta']!) as { url: string };
      return backendStatus(new URL(meta.url).searchParams.get('index') === '1' ? 400 : 200);
    };
    const result = await attachTranscriptSource(tokens, 's1', '/rec.mp4', 1_800_000);
    expect(result).toEqual({ ok: true, chunked: true });
    expect(backendCalls()).toEqual([
      {
        path: '/api/shares/s1/transcript-chunk',
        query: expect.objectContaining({ index: '0', final: '0' }),
      },
      {
        path: '/api/shares/s1/transcript-chunk',
        query: expect.objectContaining({ index: '1', final: '0' }),
      },
      {
        path: '/api/shares/s1/transcript-chunk',
        query: expect.objectContaining({ index: '2', final: '0' }),
      },
      { path: '/api/shares/s1/audio', query: {} },
    ]);
    const deleted = argsOf('discard_recording_file').map((a) => a.filePath);
    for (const chunk of chunks) expect(deleted).toContain(chunk.path);
    expect(deleted).toContain('/tmp/zuvor-audio.m4a');
  });

  it('says no for a recording without an audio track', async () => {
    answers.extract_audio_from_recording = { json: null };
    expect(await attachTranscriptSource(tokens, 's1', '/rec.mp4', 5_000)).toEqual({
      ok: false,
      chunked: false,
    });
    expect(backendCalls()).toEqual([]);
  });
});

describe('compression', () => {
  const file = { path: '/rec.mp4', sizeBytes: 900_000_000 };
  it.each([
    ['is offered a recording just under an hour', null, 3_599_999, false, true],
    ['skips a recording of an hour', null, 3_600_000, false, false],
    ['skips when the preference is "0"', '0', 60_000, false, false],
    ['skips a repaired file', null, 60_000, true, false],
  ])('%s', async (_name, pref, durationMs, repaired, offered) => {
    if (pref !== null) localStorage.setItem(compressPreferenceKey, pref);
    answers.compress_recording_if_large = {
      json: { path: '/rec-small.mp4', size_bytes: 1000, compressed: true },
    };
    const outcome = await compressIfLarge(file, durationMs, repaired);
    expect(argsOf('compress_recording_if_large').length).toBe(offered ? 1 : 0);
    expect(outcome.skipped).toBe(!offered);
  });
});

describe('recovery record', () => {
  const record = { path: '/rec.mp4', size_bytes: 10, started_at_ms: 1 };
  it.each([
    ['a complete record', record, true],
    ['a size given as text', { ...record, size_bytes: '10' }, false],
    ['no start time', { path: '/rec.mp4', size_bytes: 10 }, false],
    ['a segment list that is not a list', { ...record, native_video_segment_files: {} }, false],
    ['a null segment list', { ...record, native_video_segment_files: null }, true],
  ])('accepts %s: %s', (_name, value, accepted) => {
    expect(recoveredFrom(value) !== null).toBe(accepted);
  });

  it.each([
    [null, '-'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1_048_576, '5.0 MB'],
    [3 * 1_073_741_824, '3.00 GB'],
  ])('writes %s bytes as %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('titles and keyframes', () => {
  it.each([
    [400, '1s'],
    [59_400, '59s'],
    [59_600, '1:00'],
    [125_000, '2:05'],
  ])('names a recording of %s ms "%s"', (ms, label) => {
    expect(durationLabel(ms)).toBe(label);
  });

  it('writes the keyframe body part by part with CR LF lines', () => {
    const body = new TextDecoder().decode(
      keyframesBody([{ idx: 0, t_seconds: 1.5, bytes: new TextEncoder().encode('WEBP') }], 'b'),
    );
    expect(body).toBe(
      '--b\r\nContent-Disposition: form-data; name="manifest"\r\n' +
        'Content-Type: application/json\r\n\r\n' +
        '[{"idx":0,"t_seconds":1.5,"content_type":"image/webp"}]\r\n' +
        '--b\r\nContent-Disposition: form-data; name="frame_0"; filename="0.webp"\r\n' +
        'Content-Type: image/webp\r\n\r\nWEBP\r\n--b--\r\n',
    );
  });
});
