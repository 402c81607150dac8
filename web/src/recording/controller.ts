// The main page's screen recording controller: arms a recording, starts the
// recorder, stops it, hands the file to the upload and keeps the recorder
// controls and the tray in step. One per page; the small windows reach it
// through named events.
import type { ToastKind } from '../components/Toast';
import { api, type TokenProvider } from '../api';
import { MonitorPickerCancelled, pickDisplay, type VideoScope } from '../capture';
import { emit, invoke as nativeInvoke } from '../native';
import { listWindows, type WindowInfo, type ZuvoDefaults } from '../native/capture';
import { errorMessage, lifecycleBreadcrumb, reportFailure } from '../telemetry/report';
import { clearPendingReview, recordFromPrepared, writePendingReview } from './pendingReview';
import { takeArmedRecordSession } from '../auth/recordLinks';
import { readableFailure } from '../api/failureText';
import { CaptureStepError, uploadEvents } from '../upload';
import {
  kLiveTranscriptChunk_ms,
  kLiveVideoSegment_ms,
  kQuitGrace_ms,
  type ArmOptions,
  type AudioOptions,
  type NativeStopResult,
  type PreparedRecording,
  type RecorderArmedPayload,
  type RecorderPipelineStatus,
  type RecorderStartedPayload,
  type RecordingKind,
  type UploadOptions,
  type UploadResult,
} from './recordingTypes';

// Whether the backend answers, as the page's health check sees it.
export interface BackendReach {
  // What the last check found (true until a check failed).
  reachable(): boolean;
  // A check now: true when the backend answered.
  check(): Promise<boolean>;
  // Resolves once the backend answers again.
  whenReachable(signal?: AbortSignal): Promise<void>;
}

// The recorders besides the screen recorder that the recorder controls can
// switch to; one that is not there refuses the switch.
export interface OtherModes {
  audio: boolean;
  camera: boolean;
}

export interface ControllerDeps {
  // The signed-in user's token provider and id; null while signed out.
  tokens: () => TokenProvider | null;
  userId: () => string | null;
  uploadRecording: (
    prepared: PreparedRecording,
    options?: { tempId?: string },
  ) => Promise<UploadResult>;
  // A null text takes the current message away.
  toast: (text: string | null, kind?: ToastKind, duration_ms?: number) => void;
  // Without it every upload starts at once and a failure is final.
  backend?: BackendReach;
  modes?: OtherModes;
  now?: () => number;
}

export type ControllerPhase =
  'idle' | 'armed' | 'starting' | 'recording' | 'stopping' | 'uploading';

interface Armed {
  scope: VideoScope;
  options: ArmOptions;
  payload: RecorderArmedPayload;
}

interface Session {
  scope: VideoScope;
  withAudio: boolean;
  audioOptions: AudioOptions;
  uploadOptions: UploadOptions;
  kind: RecordingKind;
  draft: { shareId: string; liveTranscript: boolean } | null;
  startedAtMs: number;
}

// Long enough for the closing audio or camera recorder to give the panel
// back before the next mode takes it; a screen mode needs the longer wait
// because its arming asks the program for the displays first.
const kModeSwitchHideVideo_ms = 1500;
const kModeSwitchHideOther_ms = 350;
const kHotkeyMessage_ms = 3500;
// The user acts on it later: long enough to read twice.
const kWaitingMessage_ms = 7000;
const kAlreadyRecording = 'A recording is already in progress';
const kWindowGone = 'That window is no longer available. Pick the window again.';
const kModeSwitchRefused = 'Stop or cancel the current recording before switching modes.';
export const kSavedWhileOffline =
  "Recording saved. Zuvor can't reach its server, so it will upload as soon as it's back online.";
export const kModeUnavailable: Record<'audio' | 'camera', string> = {
  audio: "Audio-only recording isn't available yet. Keep Screen on to record.",
  camera: "Camera-only recording isn't available yet. Keep Screen on to record.",
};

export function scopeLabel(scope: VideoScope): string {
  if (scope.kind === 'fullscreen') return 'Fullscreen';
  if (scope.kind === 'region') return `Region ${scope.w}×${scope.h}`;
  return 'Window';
}

function fire(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

const section = (defaults: ZuvoDefaults | null, name: string) => defaults?.[name] ?? {};

// The recording's first state from the saved capture defaults (or, when
// they cannot be read, from the request alone).
export function initialState(
  defaults: ZuvoDefaults | null,
  request: {
    scope: VideoScope;
    withAudio: boolean;
    kind: RecordingKind;
    audioSupported: boolean;
    computerAudioSupported: boolean;
    skipArming: boolean;
  },
): { audioOptions: AudioOptions; cam: boolean; mainVisible: boolean } {
  if (!defaults) {
    return {
      audioOptions: {
        microphone: request.audioSupported && request.withAudio,
        computer: false,
        micDeviceId: null,
      },
      cam: false,
      mainVisible: true,
    };
  }
  const audio = section(defaults, 'audio.capture');
  const meetingAudio = request.kind === 'Meeting' && request.withAudio;
  const mainVisible =
    request.scope.kind === 'window'
      ? section(defaults, 'main.window').visible_on_start !== false
      : true;
  const microphone =
    request.audioSupported &&
    (request.skipArming ? request.withAudio : meetingAudio || audio.mic_on_start !== false);
  const computer =
    request.computerAudioSupported &&
    !request.skipArming &&
    (meetingAudio || audio.include_system_audio === true);
  const device = audio.mic_device_id;
  return {
    audioOptions: {
      microphone,
      computer,
      micDeviceId: typeof device === 'string' && device !== '' ? device : null,
    },
    cam: section(defaults, 'camera.overlay').visible_on_start === true,
    mainVisible,
  };
}

export class RecordingController {
  private deps: ControllerDeps;
  private armed: Armed | null = null;
  private session: Session | null = null;
  private phaseValue: ControllerPhase = 'idle';
  // The native stop and its preparation, awaited by a start that follows.
  private stopInFlight: Promise<unknown> | null = null;
  // Stop-then-upload: a second stop request joins the first.
  private stopAndUpload: Promise<void> | null = null;
  private starting = false;
  private hideSuppressedUntil = 0;
  private quitting: Promise<void> | null = null;
  private hotkeyRunning = false;
  private aiEnabled = false;
  private readonly endedWaiters = new Set<() => void>();
  // Told when a saved recording starts to wait for the backend.
  private readonly parkedWaiters = new Set<() => void>();

  constructor(deps: ControllerDeps) {
    this.deps = deps;
  }

  // The page's current user and message area; the controller itself
  // outlives them.
  configure(deps: Partial<ControllerDeps>): void {
    this.deps = { ...this.deps, ...deps };
  }

  get phase(): ControllerPhase {
    return this.phaseValue;
  }

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  private setPhase(phase: ControllerPhase): void {
    this.phaseValue = phase;
  }

  // A message of the recording flow in the main window.
  showMessage(text: string, kind: ToastKind, duration_ms?: number): void {
    this.deps.toast(text, kind, duration_ms);
  }

  // A recording of this page is starting or runs (a stopping one lets the
  // next start wait for it).
  private get recordingRuns(): boolean {
    return this.starting || this.phaseValue === 'recording';
  }

  // ---- arming ----

  // Arms a recording (the recorder controls then show Ready); with
  // `skipArming` the recording starts at once.
  async arm(
    requested: VideoScope,
    withAudio: boolean,
    options: ArmOptions = {},
    skipArming = false,
  ): Promise<void> {
    // One screen recording at a time: arming another would take the
    // running one's controls.
    if (this.recordingRuns) throw new Error(kAlreadyRecording);
    let scope = requested;
    if (scope.kind === 'fullscreen' && scope.display_id === undefined) {
      const picked = await pickDisplay('rec');
      if (picked === 'cancelled') throw new MonitorPickerCancelled();
      if (picked !== undefined) scope = { kind: 'fullscreen', display_id: picked };
    }
    if (scope.kind === 'window') {
      let list: WindowInfo[] | null = null;
      try {
        list = await listWindows();
      } catch (error) {
        reportFailure(error, 'recording_window_revalidate');
      }
      const id = scope.window_id;
      if (list && !list.some((w) => w.id === id)) throw new Error(kWindowGone);
    }
    const audioSupported = options.audioSupported !== false;
    let computerAudioSupported = false;
    const fromCaller = options.computerAudioSupported !== undefined;
    if (fromCaller) {
      computerAudioSupported = options.computerAudioSupported === true;
    } else {
      try {
        const caps = await nativeInvoke<{ computer_audio_supported?: unknown }>(
          'recording_capabilities',
        );
        computerAudioSupported = caps?.computer_audio_supported === true;
      } catch (error) {
        reportFailure(error, 'recording_capabilities_fetch');
      }
    }
    lifecycleBreadcrumb('recording_capabilities_resolved', {
      computerAudioSupported,
      skipArming,
      source: fromCaller ? 'caller' : 'query',
    });
    const kind = options.kind ?? 'Screen';
    let defaults: ZuvoDefaults | null = null;
    try {
      defaults = await nativeInvoke<ZuvoDefaults>('get_zuvo_defaults');
    } catch {
      defaults = null;
    }
    const initial = initialState(defaults, {
      scope,
      withAudio,
      kind,
      audioSupported,
      computerAudioSupported,
      skipArming,
    });
    await nativeInvoke('show_recorder_controls', { hideMain: !initial.mainVisible });
    if (scope.kind === 'window') {
      await nativeInvoke('focus_window_app', { windowId: scope.window_id }).catch(() => {});
    }
    const armOptions: ArmOptions = { ...options, kind, audioSupported, computerAudioSupported };
    if (skipArming) {
      await this.start(scope, initial.audioOptions, armOptions);
      return;
    }
    const payload: RecorderArmedPayload = {
      scope,
      scopeLabel: scopeLabel(scope),
      initialAudio: initial.audioOptions.microphone || initial.audioOptions.computer,
      initialAudioOptions: initial.audioOptions,
      audioSupported,
      computerAudioSupported,
      pauseSupported: true,
      initialCam: initial.cam,
      initialMainVisible: initial.mainVisible,
      aiEnabled: false,
    };
    this.armed = { scope, options: armOptions, payload };
    this.setPhase('armed');
    void emit('zuvor:recorder:armed', payload).catch(() => {});
    this.refreshAiState();
    if (initial.cam) this.showCameraForArmed(scope);
  }

  // The live captions offer needs the user's AI key (its status cache comes
  // with the AI availability work); until then the recorder reports none.
  private refreshAiState(): void {
    const enabled = this.aiEnabled;
    if (this.armed) this.armed.payload.aiEnabled = enabled;
    void emit('zuvor:recorder:ai-state', { aiEnabled: enabled }).catch(() => {});
  }

  // The camera overlay of an armed recording, undone when the user armed
  // something else meanwhile.
  private showCameraForArmed(scope: VideoScope): void {
    const armed = this.armed;
    void nativeInvoke('show_camera_overlay', { scope })
      .then(() => {
        if (this.armed !== armed) return nativeInvoke('hide_camera_overlay').then(() => {});
      })
      .catch((error: unknown) => reportFailure(error, 'camera_overlay_arm_show'));
  }

  // ---- start ----

  onStartClicked(detail: unknown): Promise<void> {
    const armed = this.armed;
    if (!armed || this.starting) return Promise.resolve();
    const d = (detail ?? {}) as { withAudio?: unknown; audioOptions?: Partial<AudioOptions> };
    const audio: AudioOptions | boolean = d.audioOptions
      ? {
          microphone: d.audioOptions.microphone === true,
          computer: d.audioOptions.computer === true,
          micDeviceId:
            typeof d.audioOptions.micDeviceId === 'string' ? d.audioOptions.micDeviceId : null,
        }
      : d.withAudio === true;
    return this.start(armed.scope, audio, armed.options).catch((error: unknown) => {
      const message = errorMessage(error);
      if (message === kAlreadyRecording) {
        lifecycleBreadcrumb('armed_start_already_recording');
      } else {
        reportFailure(error, 'armed_start');
      }
      this.deps.toast(`Start failed: ${readableFailure(message)}`, 'error');
    });
  }

  // Starts the recorder. Only one start runs at a time; a start waits for
  // a stop still saving the previous recording.
  async start(
    scope: VideoScope,
    audio: AudioOptions | boolean,
    options: ArmOptions,
  ): Promise<void> {
    // A running recording keeps its session: a second start is refused
    // before it touches anything.
    if (this.recordingRuns) throw new Error(kAlreadyRecording);
    this.starting = true;
    try {
      await this.startOnce(scope, audio, options);
    } finally {
      this.starting = false;
    }
  }

  private async startOnce(
    scope: VideoScope,
    audio: AudioOptions | boolean,
    options: ArmOptions,
  ): Promise<void> {
    this.armed = null;
    this.setPhase('starting');
    if (this.stopInFlight) {
      lifecycleBreadcrumb('start_waits_for_previous_stop');
      await this.stopInFlight.catch(() => {});
    }
    const audioOptions: AudioOptions =
      typeof audio === 'boolean'
        ? { microphone: audio, computer: false, micDeviceId: null }
        : audio;
    const withAudio = audioOptions.microphone || audioOptions.computer;
    const kind = options.kind ?? 'Screen';
    const session: Session = {
      scope,
      withAudio,
      audioOptions,
      uploadOptions: {
        title: options.title,
        description: options.description,
        meetingContext: options.meetingContext,
      },
      kind,
      draft: null,
      startedAtMs: 0,
    };
    this.session = session;
    try {
      if (audioOptions.microphone) {
        try {
          await nativeInvoke('check_permissions');
        } catch (error) {
          reportFailure(error, 'microphone_permission_check');
        }
      }
      await nativeInvoke('prepare_main_window_for_recording').catch((error: unknown) =>
        reportFailure(error, 'prepare_main_window_for_recording'),
      );
      await nativeInvoke('start_video_recording', {
        scope,
        withAudio,
        audioOptions: { ...audioOptions, segmentOnly: false },
      });
      await nativeInvoke('set_recording_state', { recording: true, kind });
    } catch (error) {
      await nativeInvoke('hide_recorder_controls', { restoreMain: true }).catch(() => {});
      await this.hideCameraOverlay();
      this.reset();
      throw error;
    }
    session.startedAtMs = this.now();
    this.setPhase('recording');
    await this.createDraft(session);
    const started: RecorderStartedPayload = {
      withAudio,
      audioOptions,
      pauseSupported: true,
      scope,
      scopeLabel: scopeLabel(scope),
      recordingKind: kind,
      startedAtMs: session.startedAtMs,
      segmentNative: false,
      liveVideoSegmentMs: kLiveVideoSegment_ms,
      liveTranscriptChunkMs: kLiveTranscriptChunk_ms,
    };
    void emit('zuvor:recorder:started', started).catch(() => {});
    this.refreshAiState();
    fire('zuvor:recorder-session-started');
  }

  private async createDraft(session: Session): Promise<void> {
    const tokens = this.deps.tokens();
    if (!tokens) return;
    try {
      const draft = await api.createRecordingDraft(
        tokens,
        {
          contentType: 'video/mp4',
          ...(session.uploadOptions.title ? { title: session.uploadOptions.title } : {}),
          ...(session.uploadOptions.description
            ? { description: session.uploadOptions.description }
            : {}),
          ...(session.uploadOptions.meetingContext
            ? { meetingContext: session.uploadOptions.meetingContext }
            : {}),
        },
        takeArmedRecordSession()?.token ?? null,
      );
      if (this.session !== session) return;
      session.draft = { shareId: draft.shareId, liveTranscript: false };
      await nativeInvoke('set_recording_share_id', { shareId: draft.shareId }).catch(
        (error: unknown) => reportFailure(error, 'set_recording_share_id_failed'),
      );
      const transcriptHelper = this.startLiveTranscript(session);
      this.startLiveSegments(session);
      this.sendPipelineStatus({
        shareId: draft.shareId,
        mode: 'full-upload',
        videoStatus: 'waiting',
        transcriptStatus: transcriptHelper ? 'waiting' : 'off',
        videoSegmentsUploaded: 0,
        transcriptChunksUploaded: 0,
        microphone: session.audioOptions.microphone,
        computerAudio: session.audioOptions.computer,
        liveVideoSegmentMs: kLiveVideoSegment_ms,
        liveTranscriptChunkMs: kLiveTranscriptChunk_ms,
        lastError: null,
        lastEvent: 'Preparing recording upload',
      });
      lifecycleBreadcrumb('recording_draft_created', {
        shareId: draft.shareId,
        liveTranscript: transcriptHelper,
        liveSegments: true,
        kind: session.kind,
      });
    } catch (error) {
      reportFailure(error, 'recording_draft_create');
      if (this.session === session) session.draft = null;
    }
  }

  // The live transcript helper (5 s microphone slices into the persistent
  // chunk queue) comes with the audio-only recorder's chunk sender; until
  // then a screen recording's transcript comes from its file after upload.
  private startLiveTranscript(session: Session): boolean {
    void session;
    return false;
  }

  // The live segment helper polls `drain_recording_video_segments`; the
  // recorder here never cuts live segments, so there is nothing to poll
  // until the persistent segment queue exists.
  private startLiveSegments(session: Session): void {
    void session;
  }

  private sendPipelineStatus(status: RecorderPipelineStatus): void {
    void emit('zuvor:recorder:pipeline-status', { ...status, updatedAtMs: this.now() }).catch(
      () => {},
    );
  }

  // ---- stop ----

  onStopClicked(): Promise<void> {
    if (this.stopAndUpload) return this.stopAndUpload;
    const run = this.runStopAndUpload();
    const flight = run.finally(() => {
      if (this.stopAndUpload === flight) this.stopAndUpload = null;
    });
    this.stopAndUpload = flight;
    return flight;
  }

  private async runStopAndUpload(): Promise<void> {
    let recording = false;
    try {
      recording = await nativeInvoke<boolean>('is_video_recording');
    } catch (error) {
      reportFailure(error, 'is_video_recording');
    }
    if (!recording) return;
    let prepared: PreparedRecording;
    try {
      prepared = await this.stopAndPrepare();
    } catch (error) {
      this.deps.toast(`Stop failed: ${readableFailure(errorMessage(error))}`, 'error');
      return;
    }
    // Stopped: a Stop from here on belongs to the next recording, even
    // while this one's upload waits for the backend.
    this.stopAndUpload = null;
    await this.upload(prepared);
  }

  // The native stop, the helpers' final work and the pending review record;
  // a start that comes meanwhile waits for all of it.
  private stopAndPrepare(): Promise<PreparedRecording> {
    const run = (async () => {
      const stopped = await this.stopNative();
      const prepared = this.finishHelpers(stopped);
      writePendingReview(this.deps.userId(), recordFromPrepared(prepared, this.now()));
      await this.endSession();
      return prepared;
    })();
    this.stopInFlight = run;
    void run
      .catch(() => {})
      .finally(() => {
        if (this.stopInFlight === run) this.stopInFlight = null;
      });
    return run;
  }

  private async stopNative(): Promise<NativeStopResult & { session: Session | null }> {
    const session = this.session;
    this.setPhase('stopping');
    try {
      const asked = performance.now();
      const stopped = await nativeInvoke<NativeStopResult>('stop_video_recording');
      console.info(
        `[recording] stopped in ${Math.round(performance.now() - asked)} ms: ` +
          `${stopped.size_bytes} bytes, ${stopped.duration_ms} ms`,
      );
      return { ...stopped, session };
    } catch (error) {
      await this.hideCameraOverlay();
      await nativeInvoke('hide_recorder_controls', { restoreMain: true }).catch(() => {});
      this.reset();
      await nativeInvoke('set_recording_state', { recording: false }).catch(() => {});
      this.sendSessionEnded();
      throw new CaptureStepError('stop_video', errorMessage(error));
    }
  }

  private finishHelpers(
    stopped: NativeStopResult & { session: Session | null },
  ): PreparedRecording {
    const session = stopped.session;
    const shareId = session?.draft?.shareId ?? null;
    if (stopped.video_defect) {
      reportFailure(
        new Error(`Recording finished with a damaged video track: ${stopped.video_defect}`),
        'recording_video_defect',
        { shareId, durationMs: stopped.duration_ms },
      );
      fire('zuvor:recording-video-defect', { message: stopped.video_defect, shareId });
    }
    return {
      path: stopped.path,
      sizeBytes: stopped.size_bytes,
      durationMs: stopped.duration_ms,
      withAudio: session?.withAudio ?? false,
      uploadOptions: session?.uploadOptions ?? {},
      cam: null,
      draftShareId: shareId,
      liveTranscript: session?.draft?.liveTranscript ?? false,
      computerAudio: session?.audioOptions.computer ?? false,
      nativeSegmentOnly: false,
      // No live segment reached the backend: the whole file is uploaded.
      nativeVideoSegments: false,
      nativeVideoSegmentsPartial: false,
      nativeVideoSegmentFiles: [],
    };
  }

  private async endSession(): Promise<void> {
    this.reset();
    await nativeInvoke('set_recording_state', { recording: false }).catch(() => {});
    await this.hideCameraOverlay();
    await nativeInvoke('hide_recorder_controls', { restoreMain: true }).catch(() => {});
    this.sendSessionEnded();
  }

  private async upload(prepared: PreparedRecording): Promise<void> {
    this.setPhase('uploading');
    await nativeInvoke('tray_set_uploading', { uploading: true }).catch(() => {});
    try {
      const result = await this.uploadWhenReachable(prepared);
      clearPendingReview(this.deps.userId());
      this.deps.toast(`Recording uploaded • ${Math.round(result.sizeBytes / 1024)} KB`, 'ok');
      fire('zuvor:share-created', { shareId: result.shareId });
      fire('zuvor:capture-complete');
    } catch (error) {
      await nativeInvoke('tray_set_uploading', { uploading: false }).catch(() => {});
      reportFailure(error, 'stop_upload_prepared_recording');
      this.deps.toast(`Upload failed: ${readableFailure(errorMessage(error))}`, 'error');
    } finally {
      if (this.phaseValue === 'uploading') this.setPhase('idle');
    }
  }

  // The upload, once the backend answers: a recording stopped while the
  // backend is out of reach (or that lost it on the way) is kept on disk
  // and its pending review record, and goes up when the backend is back.
  // Every attempt shows in the same pending entry.
  private async uploadWhenReachable(prepared: PreparedRecording): Promise<UploadResult> {
    const backend = this.deps.backend;
    if (!backend) return this.deps.uploadRecording(prepared);
    const entry = { tempId: undefined as string | undefined };
    const seen = (event: Event) => {
      entry.tempId ??= ((event as CustomEvent).detail as { tempId?: string } | null)?.tempId;
    };
    window.addEventListener(uploadEvents.starting, seen);
    try {
      if (!backend.reachable()) await this.waitForBackend(backend);
      for (;;) {
        try {
          return await this.deps.uploadRecording(prepared, { tempId: entry.tempId });
        } catch (error) {
          if (await backend.check().catch(() => true)) throw error;
          lifecycleBreadcrumb('recording_upload_lost_backend', { error: errorMessage(error) });
          await this.waitForBackend(backend);
        }
      }
    } finally {
      window.removeEventListener(uploadEvents.starting, seen);
    }
  }

  private async waitForBackend(backend: BackendReach): Promise<void> {
    lifecycleBreadcrumb('recording_upload_waits_for_backend');
    this.deps.toast(kSavedWhileOffline, 'info', kWaitingMessage_ms);
    for (const waiter of [...this.parkedWaiters]) waiter();
    await backend.whenReachable();
    lifecycleBreadcrumb('recording_upload_backend_back');
  }

  // ---- cancel, request-state, mode switch ----

  async onCancelClicked(): Promise<void> {
    if (this.phaseValue !== 'armed' && this.phaseValue !== 'idle') return;
    this.armed = null;
    this.setPhase('idle');
    await this.hideCameraOverlay();
    if (this.now() >= this.hideSuppressedUntil) {
      await nativeInvoke('hide_recorder_controls', { restoreMain: true }).catch(() => {});
    }
    this.sendSessionEnded();
  }

  onRequestState(): void {
    if (this.armed) void emit('zuvor:recorder:armed', this.armed.payload).catch(() => {});
  }

  async onSwitchMode(detail: unknown): Promise<void> {
    const mode = (detail as { mode?: unknown } | null)?.mode;
    if (typeof mode !== 'string') return;
    let recording = false;
    try {
      recording = await nativeInvoke<boolean>('is_video_recording');
    } catch {
      recording = false;
    }
    if (recording) {
      lifecycleBreadcrumb('mode_switch_ignored_recording', { mode });
      this.deps.toast(kModeSwitchRefused, 'error');
      return;
    }
    // A mode without its recorder would leave the controls with a Start
    // that nothing answers: the armed screen recording stays as it was.
    if ((mode === 'audio' || mode === 'camera') && this.deps.modes?.[mode] !== true) {
      lifecycleBreadcrumb('mode_switch_unavailable', { mode });
      this.deps.toast(kModeUnavailable[mode], 'error');
      const armed = this.armed;
      if (armed) {
        void emit('zuvor:recorder:armed', armed.payload).catch(() => {});
        // The controls hid the camera on their way out of screen mode.
        if (mode === 'camera') this.showCameraForArmed(armed.scope);
      }
      return;
    }
    this.hideSuppressedUntil =
      this.now() + (mode === 'video' ? kModeSwitchHideVideo_ms : kModeSwitchHideOther_ms);
    if (this.armed) {
      this.armed = null;
      this.setPhase('idle');
      await this.hideCameraOverlay();
    }
    fire('zuvor:switch-mode', { mode });
  }

  // ---- hotkey quick start, region updates ----

  async quickStart(withAudio: boolean): Promise<void> {
    if (this.hotkeyRunning) return;
    // A recording runs (this page's, or one the recorder still has after a
    // reload): the hotkey leaves it, its controls and its draft alone.
    if (this.recordingRuns || (await this.recorderRuns())) {
      lifecycleBreadcrumb('hotkey_quick_start_ignored_recording', { withAudio });
      this.deps.toast(kAlreadyRecording, 'info', kHotkeyMessage_ms);
      return;
    }
    if (this.hotkeyRunning) return;
    this.hotkeyRunning = true;
    this.deps.toast(withAudio ? 'Recording started (mic on)' : 'Recording started', 'info');
    try {
      await this.arm({ kind: 'fullscreen' }, withAudio, { audioSupported: true }, true);
      fire('zuvor:capture-complete');
    } catch (error) {
      if (error instanceof MonitorPickerCancelled) {
        this.deps.toast(null);
      } else {
        reportFailure(error, 'hotkey_capture', {
          leafId: withAudio ? 'tray:rec:fullscreen+audio' : 'tray:rec:fullscreen',
        });
        this.deps.toast(
          `Failed: ${readableFailure(errorMessage(error))}`,
          'error',
          kHotkeyMessage_ms,
        );
      }
    } finally {
      this.hotkeyRunning = false;
    }
  }

  onRegionUpdated(detail: unknown): void {
    const armed = this.armed;
    if (!armed || armed.scope.kind !== 'region') return;
    const r = (detail ?? {}) as Record<string, unknown>;
    const [x, y, w, h] = [r.x, r.y, r.w, r.h];
    if (![x, y, w, h].every((v) => typeof v === 'number' && Number.isFinite(v))) return;
    const scope: VideoScope = {
      kind: 'region',
      x: x as number,
      y: y as number,
      w: w as number,
      h: h as number,
    };
    armed.scope = scope;
    armed.payload = { ...armed.payload, scope, scopeLabel: scopeLabel(scope) };
    void emit('zuvor:recorder:armed', armed.payload).catch(() => {});
  }

  private async recorderRuns(): Promise<boolean> {
    try {
      return (await nativeInvoke<boolean>('is_video_recording')) === true;
    } catch {
      return false;
    }
  }

  // ---- quit ----

  // Any recorder's "zuvor:recorder-session-ended".
  onSessionEnded(): void {
    for (const waiter of [...this.endedWaiters]) waiter();
  }

  onQuitStopAndSave(): Promise<void> {
    this.quitting ??= this.quitStopAndSave().finally(() => {
      this.quitting = null;
    });
    return this.quitting;
  }

  private async quitStopAndSave(): Promise<void> {
    let recording = false;
    try {
      recording = await nativeInvoke<boolean>('is_video_recording');
    } catch {
      recording = false;
    }
    if (recording) {
      // Saved is enough to quit: an upload waiting for the backend is
      // offered again by the recovery banner at the next start.
      let parked = () => {};
      const waiting = new Promise<void>((resolve) => {
        parked = resolve;
        this.parkedWaiters.add(parked);
      });
      await Promise.race([
        this.onStopClicked().catch((error: unknown) => reportFailure(error, 'quit_stop_and_save')),
        waiting,
      ]);
      this.parkedWaiters.delete(parked);
    } else {
      // Another recorder (audio or camera) may be running: it ends its
      // session when it has saved.
      let timer: ReturnType<typeof setTimeout> | undefined;
      let onEnded = () => {};
      const ended = new Promise<boolean>((resolve) => {
        onEnded = () => resolve(true);
        this.endedWaiters.add(onEnded);
        timer = setTimeout(() => resolve(false), kQuitGrace_ms);
      });
      void emit('zuvor:recorder:stop-clicked').catch(() => {});
      void emit('zuvor:camera-tile:record-stop').catch(() => {});
      const finished = await ended;
      clearTimeout(timer);
      this.endedWaiters.delete(onEnded);
      if (!finished) {
        reportFailure(
          new Error('recorder did not finish within the quit grace period'),
          'quit_stop_and_save_timeout',
        );
      }
    }
    await nativeInvoke('exit_after_recording_save').catch((error: unknown) =>
      reportFailure(error, 'exit_after_recording_save'),
    );
  }

  // ---- shared steps ----

  private async hideCameraOverlay(): Promise<void> {
    await nativeInvoke('hide_camera_overlay').catch(() => {});
  }

  private sendSessionEnded(): void {
    void emit('zuvor:recorder-session-ended').catch(() => {});
    fire('zuvor:recorder-session-ended');
  }

  private reset(): void {
    this.armed = null;
    this.session = null;
    this.setPhase('idle');
  }
}

// The page's one controller: a recording outlives every component.
let pageController: RecordingController | null = null;

export function recordingController(): RecordingController {
  pageController ??= new RecordingController({
    tokens: () => null,
    userId: () => null,
    uploadRecording: () => Promise.reject(new Error('Not signed in')),
    toast: () => {},
  });
  return pageController;
}
