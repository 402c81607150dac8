// The steps every upload takes, in order: announce it, follow its progress,
// create (or restart) the share, send the bytes to the storage target the
// backend handed out, complete the share, and tell the tray. The file,
// path, image and recording uploads are written over these.
import { api, type ApiClient, type TokenProvider } from '../api';
import { takeArmedRecordSession } from '../auth/recordLinks';
import { invoke, listen } from '../native';
import {
  uploadTargetSchema,
  type ShareCreationRequest,
  type UploadTarget,
} from '../records/schemas';
import { errorMessage } from '../telemetry/report';
import {
  fire,
  nativeProgressEvent,
  newTempId,
  uploadEvents,
  type UploadPhase,
  type UploadStartingDetail,
} from './events';
import { forgetRetry, registerRetry, type UploadResult } from './retry';

// How much of a failed storage answer the error keeps.
const kFailedBody_chars = 300;
// How much of a storage answer without a file id the error keeps.
const kNoFileIdBody_chars = 200;

// A failure of one named step ("create_share: 500: …").
export class CaptureStepError extends Error {
  constructor(
    readonly step: string,
    readonly detail: string,
    options?: { cause?: unknown },
  ) {
    super(`${step}: ${detail}`, options);
    this.name = 'CaptureStepError';
  }
}

// Runs a backend-facing step; with `stepName` its failure is named after it.
async function step<T>(stepName: string | undefined, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    if (stepName === undefined || error instanceof CaptureStepError) throw error;
    throw new CaptureStepError(stepName, errorMessage(error), { cause: error });
  }
}

export interface UploadDeps {
  tokens: TokenProvider;
  client?: ApiClient;
}

// What one upload remembers across its retries.
export interface UploadState {
  readonly tempId: string;
  // The share created (or the draft given): a retry continues it.
  shareId: string | null;
  // Whether failures carry the step names "create_share", "storage_put"
  // and "complete_share" (image, recording and audio uploads).
  readonly namedSteps: boolean;
  // The picture drawn for the share once it is complete (a waveform, a
  // document's first page), which the post-capture panel shows.
  previewUrl?: string;
}

export function newUploadState(options: {
  draftShareId?: string;
  namedSteps: boolean;
  // An earlier attempt's id: its pending entry shows this attempt.
  tempId?: string;
}): UploadState {
  return {
    tempId: options.tempId ?? newTempId(),
    shareId: options.draftShareId ?? null,
    namedSteps: options.namedSteps,
  };
}

const setPhase = (state: UploadState, phase: UploadPhase) =>
  fire(uploadEvents.phase, { tempId: state.tempId, phase });

// Step 1: the pending entry appears; the retry function is kept until the
// upload succeeds.
export function announce(
  state: UploadState,
  detail: Omit<UploadStartingDetail, 'tempId'>,
  retry?: () => Promise<UploadResult>,
): void {
  fire(uploadEvents.starting, { ...detail, tempId: state.tempId });
  if (retry) registerRetry(state.tempId, retry);
}

// Step 2: the native progress events, re-sent tagged with this upload's id.
// An event of another upload is ignored; one without an id counts for every
// upload running.
export async function followProgress(
  state: UploadState,
  onProgress?: (uploaded: number, total: number) => void,
): Promise<() => void> {
  const stop = await listen<Record<string, unknown> | null>(nativeProgressEvent, ({ payload }) => {
    const id = payload?.temp_id ?? payload?.tempId;
    if (id !== undefined && id !== null && id !== state.tempId) return;
    const uploaded = Number(payload?.uploaded ?? 0);
    const total = Number(payload?.total ?? 0);
    fire(uploadEvents.progress, { tempId: state.tempId, uploaded, total });
    onProgress?.(uploaded, total);
  });
  return stop;
}

export type CreateRequest = ShareCreationRequest;

// Step 3: a share and where its bytes go. A remembered share (a draft, or
// the share of an earlier attempt) is restarted instead of created again.
export async function createOrStart(
  deps: UploadDeps,
  state: UploadState,
  request: CreateRequest,
): Promise<UploadTarget> {
  const client = deps.client ?? api;
  setPhase(state, 'creating');
  const target = await step(state.namedSteps ? 'create_share' : undefined, async () => {
    if (state.shareId !== null) {
      // The meeting context belongs to the creation only.
      const start: Record<string, unknown> = { ...request };
      delete start.meetingContext;
      const answer = (await client.startShareUpload(deps.tokens, state.shareId, start)) as {
        upload?: unknown;
      } | null;
      return uploadTargetSchema.parse(answer?.upload);
    }
    const session = takeArmedRecordSession();
    const answer = await client.createShare(deps.tokens, request, session?.token ?? null);
    state.shareId = answer.shareId;
    return answer.upload;
  });
  const shareId = state.shareId!;
  fire(uploadEvents.zuvoCreated, { tempId: state.tempId, shareId });
  fire(uploadEvents.shareCreated, { tempId: state.tempId, shareId });
  return target;
}

// Bytes held by the page go to a temporary file the native side sends from.
export async function writeTempFile(bytes: Uint8Array, extension: string): Promise<string> {
  return invoke<string>('write_upload_temp_file', bytes, {
    headers: { 'x-zuvor-extension': extension },
  });
}

export function deleteTempFile(filePath: string): Promise<void> {
  return invoke('delete_upload_temp_file', { filePath }).then(
    () => {},
    () => {},
  );
}

interface StorageAnswer {
  status: number;
  body: string;
}

// The stored file's reference from the storage's final answer.
export function storageRefOf(target: UploadTarget, answer: StorageAnswer): string {
  const body = typeof answer.body === 'string' ? answer.body : String(answer.body ?? '');
  if (answer.status < 200 || answer.status > 299) {
    throw new Error(`HTTP ${answer.status}: ${body.slice(0, kFailedBody_chars)}`);
  }
  if (target.kind === 'presigned-put') return target.storageRef;
  let id: unknown;
  try {
    id = (JSON.parse(body) as { id?: unknown } | null)?.id;
  } catch {
    id = undefined;
  }
  if (typeof id !== 'string' || id === '') {
    throw new Error(`no file id: ${body.slice(0, kNoFileIdBody_chars)}`);
  }
  return id;
}

// Step 4: the file at `filePath` to the target. `contentType` is what a
// resumable session is told (the only header it gets); a presigned target
// gets exactly the headers it came with.
export async function sendToStorage(
  state: UploadState,
  target: UploadTarget,
  filePath: string,
  contentType: string,
): Promise<string> {
  setPhase(state, 'uploading');
  return step(state.namedSteps ? 'storage_put' : undefined, async () => {
    const resumable = target.kind === 'resumable';
    const answer = await invoke<StorageAnswer>('upload_file_to_storage', {
      url: resumable ? target.sessionUri : target.url,
      filePath,
      headers: resumable ? { 'content-type': contentType } : target.headers,
      tempId: state.tempId,
      resumable,
    });
    return storageRefOf(target, answer);
  });
}

// Step 5: the share is complete; its viewer address comes back.
export async function finalize(
  deps: UploadDeps,
  state: UploadState,
  storageRef: string,
): Promise<string> {
  const client = deps.client ?? api;
  setPhase(state, 'finalizing');
  return step(state.namedSteps ? 'complete_share' : undefined, async () => {
    const answer = (await client.completeShare(deps.tokens, state.shareId!, storageRef)) as {
      viewerUrl?: unknown;
    } | null;
    if (typeof answer?.viewerUrl === 'string' && answer.viewerUrl !== '') return answer.viewerUrl;
    // An older backend answers only the reference: the share record has it.
    const record = await client.getShare(deps.tokens, state.shareId!);
    const viewerUrl = (record as { viewerUrl?: unknown } | null)?.viewerUrl;
    if (typeof viewerUrl !== 'string' || viewerUrl === '') throw new Error('no viewer URL');
    return viewerUrl;
  });
}

// Step 6's common end: the tray lists the new item, the entry goes on to
// "processing", and there is nothing left to retry.
export async function finish(
  state: UploadState,
  tray: { viewerUrl: string; label: string },
): Promise<void> {
  await invoke('tray_record_zuvo', { viewerUrl: tray.viewerUrl, label: tray.label }).catch(
    () => {},
  );
  setPhase(state, 'processing');
  forgetRetry(state.tempId);
}

// Runs one attempt with the progress listener in place; a failure is
// announced (the entry shows it) and passed on, its retry function kept.
export async function runAttempt<T>(
  state: UploadState,
  attempt: () => Promise<T>,
  onProgress?: (uploaded: number, total: number) => void,
): Promise<T> {
  let stop: (() => void) | null = null;
  try {
    stop = await followProgress(state, onProgress);
    return await attempt();
  } catch (error) {
    fire(uploadEvents.failed, { tempId: state.tempId, error: errorMessage(error) });
    throw error;
  } finally {
    stop?.();
  }
}
