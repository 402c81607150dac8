// Timing of one upload: the phases it went through, and the wire time seen
// in its progress events, sent once as the "upload_perf" breadcrumb; a slow
// upload is also reported.
import { reportFailure } from '../telemetry/report';
import { sink } from '../telemetry/sink';

export type TimingTag = 'file_picker' | 'screenshot' | 'recording';

// Uploads quicker than this are never slow, whatever their throughput.
const kSlowTotal_ms = 10_000;
// Below one megabyte a second on the wire an upload of ten seconds counts as slow.
const kSlowThroughput_bytesPerSec = 1_000_000;

export interface TimingEnd {
  ok: boolean;
  source?: string;
  content_type?: string;
  error?: string;
}

export interface UploadTimer {
  phase(name: string, ms: number, extra?: unknown): void;
  // Times a step as the named phase.
  time<T>(name: string, step: () => Promise<T>, extra?: unknown): Promise<T>;
  progress(uploaded: number, total: number): void;
  // Only the first call sends anything.
  end(fields: TimingEnd): Record<string, unknown> | null;
}

export function createUploadTimer(
  tag: TimingTag,
  now: () => number = () => performance.now(),
): UploadTimer {
  const started = now();
  const phases: Array<{ name: string; ms: number; extra?: unknown }> = [];
  let firstProgressAt: number | null = null;
  let lastIncreaseAt: number | null = null;
  let uploaded = 0;
  let total = 0;
  let ended = false;

  const timer: UploadTimer = {
    phase(name, ms, extra) {
      phases.push({ name, ms: Math.round(ms), extra });
    },
    async time(name, step, extra) {
      const at = now();
      try {
        return await step();
      } finally {
        timer.phase(name, now() - at, extra);
      }
    },
    progress(sent, of) {
      const at = now();
      if (sent > 0 && firstProgressAt === null) firstProgressAt = at;
      if (sent > uploaded) {
        uploaded = sent;
        lastIncreaseAt = at;
      }
      if (of > 0) total = of;
    },
    end(fields) {
      if (ended) return null;
      ended = true;
      const total_ms = Math.round(now() - started);
      const measured = firstProgressAt !== null && lastIncreaseAt !== null;
      const wire_ms = measured ? Math.max(1, Math.round(lastIncreaseAt! - firstProgressAt!)) : 0;
      const bytesPerSec = measured ? Math.round(uploaded / (wire_ms / 1000)) : null;
      const data: Record<string, unknown> = {
        tag,
        total_ms,
        bytes_uploaded: uploaded,
        bytes_total: total,
        wire_ms,
        bytes_per_sec: bytesPerSec,
      };
      for (const p of phases) {
        data[`${p.name}_ms`] = p.ms;
        if (p.extra !== undefined) data[`${p.name}_extra`] = p.extra;
      }
      Object.assign(data, fields);
      sink().breadcrumb({ category: 'upload', message: 'upload_perf', level: 'info', data });
      // Where an upload's time went, on the program's output beside the
      // native side's lines.
      console.info(`[upload] upload_perf ${JSON.stringify(data)}`);
      const slowWire =
        total_ms >= kSlowTotal_ms &&
        (bytesPerSec === null || bytesPerSec < kSlowThroughput_bytesPerSec);
      const slowOutsideWire = !fields.ok && total_ms - wire_ms >= kSlowTotal_ms;
      if (slowWire || slowOutsideWire) {
        reportFailure(new Error(`upload_slow: ${total_ms}ms`), 'upload_perf_slow', data);
      }
      return data;
    },
  };
  return timer;
}
