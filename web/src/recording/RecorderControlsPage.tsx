// The recorder controls: the small floating panel that arms, starts,
// pauses, stops and cancels every recording kind and toggles its sources.
// It records nothing itself: it sends events to the recorders and mirrors
// what they announce.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useWindowShape } from '../components/windowShape';
import { emit, invoke, listen } from '../native';
import type { ZuvoDefaults } from '../native/capture';
import { currentWindow, logicalSize, physicalPosition } from '../native/window';
import { whileVisible } from '../helpers/visibleInterval';
import { Logo } from '../theme/Logo';
import {
  cameraRecords,
  captionsAvailable,
  captionsShown,
  clock,
  computerAudioUsable,
  configure,
  elapsed,
  initialControls,
  kWindowWidth_px,
  onArmed,
  onPipelineStatus,
  onSessionEnded,
  onStarted,
  screenMode,
  startDisabled,
  stateWord,
  touch,
  windowHeight,
  type Controls,
  type ControlsMode,
  type ControlsState,
  type Touchable,
} from './controlsModel';
import { popoverRoom, type PopoverRoom } from './popoverRoom';
import type { RecorderPipelineStatus } from './recordingTypes';
import './recorder-controls.css';

// A panel shown without any recorder answering cleans itself up after this.
const kSelfCancel_ms = 600;
// The clock redraws four times a second so that a second never lags.
const kTick_ms = 250;
// The recording dot blinks: bright and dim for this long each. A repaint at
// each change, where an endless animation had the web process composite
// (and the program present) a frame at the display's rate for the whole
// take.
const kPulseHalf_ms = 750;
// The pointer is tested this often for click-through (about 30 a second,
// the rate at which a lag becomes visible).
const kClickThroughPoll_ms = 33;
// Movement before a press on the panel becomes a drag.
const kDragThreshold_px = 4;
// The camera's shape until it reports its own.
const kDefaultCameraAspect = 16 / 9;
// The microphone list stays open this long after the pointer leaves the
// button, so that it can cross the gap to the list (and the window's edge,
// where the window does not take the pointer).
const kMicMenuLinger_ms = 300;

// The dim half of the recording dot's blink, on the wall clock.
function pulseDim(at_ms: number): boolean {
  return Math.floor(at_ms / kPulseHalf_ms) % 2 === 1;
}

interface AudioInput {
  id: string;
  label: string;
  is_default: boolean;
}

async function readDefaults(): Promise<ZuvoDefaults> {
  return (await invoke<ZuvoDefaults>('get_zuvo_defaults')) ?? {};
}

// Read-modify-write of one field of the capture defaults.
async function saveDefault(section: string, field: string, value: unknown): Promise<void> {
  try {
    const defaults = await readDefaults();
    await invoke('set_zuvo_defaults', {
      defaults: { ...defaults, [section]: { ...(defaults[section] ?? {}), [field]: value } },
    });
  } catch (error) {
    console.warn('[recorder-controls] saving the capture defaults failed', error);
  }
}

const send = (event: string, payload?: unknown) => void emit(event, payload).catch(() => {});

function Toggle({
  label,
  on,
  disabled,
  title,
  onClick,
  icon,
  children,
  onHover,
}: {
  label: string;
  on: boolean;
  disabled?: boolean;
  title?: string;
  onClick: () => void;
  icon: ReactNode;
  children?: ReactNode;
  onHover?: (hover: boolean) => void;
}) {
  return (
    <div
      className="zrc-toggle-wrap"
      onMouseEnter={() => onHover?.(true)}
      onMouseLeave={() => onHover?.(false)}
    >
      <button
        type="button"
        className="zrc-toggle"
        data-on={on}
        aria-pressed={on}
        disabled={disabled}
        title={title}
        onClick={onClick}
      >
        <span className="zrc-toggle-icon" aria-hidden>
          {icon}
        </span>
        {label}
      </button>
      {children}
    </div>
  );
}

const icons = {
  screen: (
    <svg viewBox="0 0 16 16" width="15" height="15">
      <rect x="1.5" y="2.5" width="13" height="9" rx="1.5" fill="none" stroke="currentColor" />
      <path d="M5.5 14h5" stroke="currentColor" />
    </svg>
  ),
  mic: (
    <svg viewBox="0 0 16 16" width="15" height="15">
      <rect x="5.5" y="1.5" width="5" height="8.5" rx="2.5" fill="none" stroke="currentColor" />
      <path d="M3 8a5 5 0 0 0 10 0M8 13v2" fill="none" stroke="currentColor" />
    </svg>
  ),
  speaker: (
    <svg viewBox="0 0 16 16" width="15" height="15">
      <path d="M2 6h3l4-3v10L5 10H2z" fill="none" stroke="currentColor" />
      <path d="M11 5.5a3.5 3.5 0 0 1 0 5" fill="none" stroke="currentColor" />
    </svg>
  ),
  camera: (
    <svg viewBox="0 0 16 16" width="15" height="15">
      <rect x="1.5" y="4" width="9" height="8" rx="1.5" fill="none" stroke="currentColor" />
      <path d="M10.5 7l4-2.5v7l-4-2.5" fill="none" stroke="currentColor" />
    </svg>
  ),
  captions: (
    <svg viewBox="0 0 16 16" width="15" height="15">
      <rect x="1.5" y="3" width="13" height="10" rx="1.5" fill="none" stroke="currentColor" />
      <path d="M4.5 9.5h3M9 9.5h2.5M4.5 7h7" stroke="currentColor" />
    </svg>
  ),
  eye: (
    <svg viewBox="0 0 16 16" width="15" height="15">
      <path d="M1 8s2.5-5 7-5 7 5 7 5-2.5 5-7 5-7-5-7-5z" fill="none" stroke="currentColor" />
      <circle cx="8" cy="8" r="2" fill="none" stroke="currentColor" />
    </svg>
  ),
};

export function RecorderControlsPage() {
  useWindowShape();
  const [c, setControls] = useState<Controls>(initialControls);
  const latest = useRef(c);
  const update = useCallback((change: (current: Controls) => Controls) => {
    latest.current = change(latest.current);
    setControls(latest.current);
  }, []);
  const [now, setNow] = useState(() => Date.now());
  const [inputs, setInputs] = useState<AudioInput[]>([]);
  const [micMenu, setMicMenu] = useState(false);
  const micMenuClose = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const micPopover = useRef<HTMLDivElement | null>(null);
  const [room] = useState<PopoverRoom>(() => popoverRoom());
  const visibilityRequest = useRef(0);
  const panel = useRef<HTMLDivElement | null>(null);

  const hoverMic = useCallback((hover: boolean) => {
    clearTimeout(micMenuClose.current);
    if (hover) setMicMenu(true);
    else micMenuClose.current = setTimeout(() => setMicMenu(false), kMicMenuLinger_ms);
  }, []);
  useEffect(() => () => clearTimeout(micMenuClose.current), []);

  // The microphone list opens above the bar: the window grows upwards
  // while it is open, by what the list lacks, as its content changes.
  useLayoutEffect(() => {
    const popover = micMenu ? micPopover.current : null;
    room.fit(popover);
    if (!popover || typeof ResizeObserver !== 'function') return;
    const sizes = new ResizeObserver(() => room.fit(popover));
    sizes.observe(popover);
    return () => sizes.disconnect();
  }, [micMenu, room]);

  const refreshMainVisibility = useCallback(() => {
    void invoke<boolean>('is_main_window_visible_for_recording')
      .then((visible) => {
        if (typeof visible === 'boolean' && !latest.current.touched.has('main')) {
          update((s) => ({ ...s, mainVisible: visible }));
        }
      })
      .catch(() => {});
  }, [update]);

  const checkRecording = useCallback(() => {
    return invoke<boolean>('is_video_recording')
      .then((recording) => {
        if (recording && latest.current.state === 'starting') {
          update((s) => ({ ...s, state: 'recording', startedAtMs: s.startedAtMs ?? Date.now() }));
        }
        return recording === true;
      })
      .catch(() => false);
  }, [update]);

  // The announcements, registered before the first state request.
  useEffect(() => {
    const table: Record<string, (payload: unknown) => void> = {
      'zuvor:recorder-controls:configure': (p) => {
        const raw = (p as { mode?: unknown } | null)?.mode;
        const mode: ControlsMode = raw === 'audio' || raw === 'camera' ? raw : 'video';
        // The program sets the window back to its designed size and place.
        room.reset();
        update((s) => configure(s, mode, true));
        if (mode === 'camera') {
          void readDefaults()
            .then((d) => d['audio.capture']?.mic_on_start !== false)
            .catch(() => true)
            .then((mic) => update((s) => (s.touched.has('mic') ? s : { ...s, mic })));
        } else if (mode === 'video') {
          void invoke<boolean>('is_camera_overlay_visible')
            .then((visible) =>
              update((s) => (s.touched.has('cam') ? s : { ...s, cam: visible === true })),
            )
            .catch(() => {});
        }
      },
      'zuvor:recorder:armed': (p) => {
        update((s) => onArmed(s, (p ?? {}) as Record<string, unknown>));
        if (!latest.current.audioOnly) refreshMainVisibility();
      },
      'zuvor:recorder:started': (p) => {
        update((s) => onStarted(s, (p ?? {}) as Record<string, unknown>, Date.now()));
        if (!latest.current.audioOnly) refreshMainVisibility();
      },
      'zuvor:recorder:state': (p) => {
        const state = (p as { state?: unknown } | null)?.state;
        if (typeof state === 'string' && state in stateWord) {
          update((s) => ({ ...s, state: state as ControlsState }));
        }
      },
      'zuvor:recorder-session-ended': () => update(onSessionEnded),
      'zuvor:recorder:pipeline-status': (p) =>
        update((s) => onPipelineStatus(s, (p ?? {}) as RecorderPipelineStatus)),
      'zuvor:recorder:cam-state': (p) => {
        const visible = (p as { visible?: unknown } | null)?.visible;
        if (typeof visible === 'boolean') {
          update((s) => (screenMode(s) ? { ...s, cam: visible } : s));
        }
      },
      'zuvor:main-window-visibility': (p) => {
        const visible = (p as { visible?: unknown } | null)?.visible;
        if (typeof visible === 'boolean') update((s) => ({ ...s, mainVisible: visible }));
      },
      'zuvor:recorder:ai-state': (p) => {
        const enabled = (p as { aiEnabled?: unknown } | null)?.aiEnabled;
        if (typeof enabled === 'boolean') update((s) => ({ ...s, aiEnabled: enabled }));
      },
      'zuvor:audio:ai-changed': (p) => {
        const a = (p ?? {}) as { aiAvailable?: unknown; aiEnabled?: unknown };
        update((s) => ({
          ...s,
          aiAvailable: typeof a.aiAvailable === 'boolean' ? a.aiAvailable : s.aiAvailable,
          aiEnabled: typeof a.aiEnabled === 'boolean' ? a.aiEnabled : s.aiEnabled,
        }));
      },
    };
    let live = true;
    let selfCancel: ReturnType<typeof setTimeout> | undefined;
    // A panel loaded while hidden (the permanent window at start-up) was
    // never shown by a recorder: a cancel from it would end whatever the
    // main page begins meanwhile (a region selection, controls it shows).
    const loadedHidden = document.visibilityState !== 'visible';
    const stops = Object.entries(table).map(([event, run]) =>
      listen(event, ({ payload }) => run(payload)),
    );
    void Promise.all(stops).then(async () => {
      if (!live) return;
      send('zuvor:recorder:request-state');
      if (!(await checkRecording()) && live) {
        selfCancel = setTimeout(() => {
          const s = latest.current;
          if (loadedHidden) return;
          if (s.state === 'starting' && !s.audioOnly) send('zuvor:recorder:cancel-clicked');
        }, kSelfCancel_ms);
      }
    });
    const again = () => {
      void checkRecording();
      send('zuvor:recorder:request-state');
    };
    const onVisible = () => document.visibilityState === 'visible' && again();
    window.addEventListener('focus', again);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      live = false;
      clearTimeout(selfCancel);
      window.removeEventListener('focus', again);
      document.removeEventListener('visibilitychange', onVisible);
      for (const stop of stops) void stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [checkRecording, refreshMainVisibility, room, update]);

  // The microphones to choose from while armed.
  const armedWithAudio = c.state === 'armed' && c.audioSupported;
  useEffect(() => {
    if (!armedWithAudio) return;
    let live = true;
    invoke<AudioInput[]>('list_recording_audio_inputs')
      .then((list) => live && setInputs(Array.isArray(list) ? list : []))
      .catch(() => live && setInputs([]));
    return () => {
      live = false;
    };
  }, [armedWithAudio]);

  // The clock and the dot's blink while recording or paused: a render only
  // when the shown second or the blink changes.
  const running = c.state === 'recording' || c.state === 'paused';
  useEffect(() => {
    if (!running) return;
    const shown = (at: number) =>
      `${Math.floor(elapsed(latest.current, at) / 1000)}:${pulseDim(at)}`;
    const timer = setInterval(() => {
      const at = Date.now();
      setNow((previous) => (shown(previous) === shown(at) ? previous : at));
    }, kTick_ms);
    return () => clearInterval(timer);
  }, [running]);

  // The window follows the panel's height.
  const height = windowHeight({
    cameraTile: cameraRecords(c),
    cameraAspect: kDefaultCameraAspect,
    transcript: captionsShown(c),
  });
  useEffect(() => {
    void currentWindow()
      .setSize(logicalSize(kWindowWidth_px, height))
      .catch(() => {});
  }, [height]);

  // Clicks on the transparent margins fall through to what lies behind.
  useEffect(() => {
    const win = currentWindow();
    let ignoring: boolean | null = null;
    let busy = false;
    const stopPolling = whileVisible(kClickThroughPoll_ms, () => {
      if (busy) return;
      busy = true;
      void Promise.all([win.cursorPosition(), win.outerPosition(), win.scaleFactor()])
        .then(([cursor, origin, scale]) => {
          const x = (cursor.x - origin.x) / scale;
          const y = (cursor.y - origin.y) / scale;
          // Outside the page as it is laid out now, the pointer says nothing
          // of its margins: while the window grows upwards for the
          // microphone list it has moved before the page has its new
          // height, and letting clicks through then would keep from it the
          // pointer's way back in, so that the list closed under it.
          if (x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) return;
          const under = document.elementFromPoint(x, y);
          const ignore = !under?.closest('[data-interactive]');
          if (ignore !== ignoring) {
            ignoring = ignore;
            return win.setIgnoreCursorEvents(ignore);
          }
        })
        .catch(() => {})
        .finally(() => {
          busy = false;
        });
    });
    const onHidden = () => {
      if (document.visibilityState === 'hidden' && ignoring) {
        ignoring = false;
        void win.setIgnoreCursorEvents(false).catch(() => {});
      }
    };
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      stopPolling();
      document.removeEventListener('visibilitychange', onHidden);
    };
  }, []);

  // A press on the panel (not on a control) drags the window.
  const onPointerDown = (event: React.PointerEvent) => {
    if ((event.target as HTMLElement).closest('button, [role="menu"], select')) return;
    const win = currentWindow();
    const start = { x: event.screenX, y: event.screenY };
    let origin: { x: number; y: number } | null = null;
    let scale = 1;
    let dragging = false;
    void Promise.all([win.outerPosition(), win.scaleFactor()])
      .then(([position, factor]) => {
        origin = position;
        scale = factor;
      })
      .catch(() => {});
    const move = (e: PointerEvent) => {
      const dx = e.screenX - start.x;
      const dy = e.screenY - start.y;
      if (!dragging && Math.hypot(dx, dy) < kDragThreshold_px) return;
      dragging = true;
      if (origin) {
        const x = Math.round(origin.x + dx * scale);
        const y = Math.round(origin.y + dy * scale);
        room.movedTo(x, y);
        void win.setPosition(physicalPosition(x, y)).catch(() => {});
      }
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  // ---- actions ----

  const start = () => {
    const s = latest.current;
    if (s.state !== 'armed' || startDisabled(s)) return;
    update((x) => ({ ...x, startPending: true, state: 'starting' }));
    if (cameraRecords(s)) {
      update((x) => ({ ...x, state: 'recording', startedAtMs: Date.now() }));
      send('zuvor:camera-tile:record-start');
      return;
    }
    const microphone = s.mic && s.audioSupported;
    const computer = s.computer && s.computerAudioSupported;
    send('zuvor:recorder:start-clicked', {
      withAudio: microphone || computer,
      audioOptions: { microphone, computer, micDeviceId: s.micDeviceId },
    });
  };

  const pause = async () => {
    const s = latest.current;
    try {
      if (cameraRecords(s)) send('zuvor:camera-tile:record-pause');
      else if (s.audioOnly) send('zuvor:audio:pause-clicked');
      else if (s.pauseSupported) await invoke('pause_video_recording');
      else return;
      update((x) => ({ ...x, state: 'paused', pauseStartedAtMs: Date.now() }));
    } catch (error) {
      console.warn('[recorder-controls] pause failed', error);
    }
  };

  const resume = async () => {
    const s = latest.current;
    try {
      if (cameraRecords(s)) send('zuvor:camera-tile:record-resume');
      else if (s.audioOnly) send('zuvor:audio:resume-clicked');
      else if (s.pauseSupported) await invoke('resume_video_recording');
      else return;
      update((x) => ({
        ...x,
        state: 'recording',
        pausedTotalMs:
          x.pausedTotalMs + (x.pauseStartedAtMs === null ? 0 : Date.now() - x.pauseStartedAtMs),
        pauseStartedAtMs: null,
      }));
    } catch (error) {
      console.warn('[recorder-controls] resume failed', error);
    }
  };

  const stop = () => {
    const s = latest.current;
    if (s.state !== 'recording' && s.state !== 'paused') return;
    update((x) => ({ ...x, state: 'stopping' }));
    send(cameraRecords(s) ? 'zuvor:camera-tile:record-stop' : 'zuvor:recorder:stop-clicked');
  };

  const cancel = () => {
    send(
      cameraRecords(latest.current)
        ? 'zuvor:camera-tile:record-cancel'
        : 'zuvor:recorder:cancel-clicked',
    );
  };

  const toggle = (field: Touchable, change: Partial<Controls>) =>
    update((s) => touch(s, field, change));

  const toggleScreen = () => {
    const s = latest.current;
    if (screenMode(s)) {
      void invoke('hide_camera_overlay').catch(() => {});
      send('zuvor:switch-mode', { mode: s.cam ? 'camera' : 'audio' });
    } else {
      send('zuvor:switch-mode', { mode: 'video' });
    }
  };

  const toggleMic = () => {
    const mic = !latest.current.mic;
    toggle('mic', { mic });
    void saveDefault('audio.capture', 'mic_on_start', mic);
  };

  const chooseMic = (id: string | null) => {
    toggle('device', { micDeviceId: id });
    setMicMenu(false);
    void saveDefault('audio.capture', 'mic_device_id', id);
  };

  const toggleComputer = () => {
    const computer = !latest.current.computer;
    toggle('computer', { computer });
    void saveDefault('audio.capture', 'include_system_audio', computer);
  };

  const toggleCam = async () => {
    const s = latest.current;
    const cam = !s.cam;
    if (s.mode === 'camera') {
      toggle('cam', { cam });
      if (!cam && s.state === 'armed') send('zuvor:switch-mode', { mode: 'audio' });
      return;
    }
    toggle('cam', { cam });
    if (s.mode === 'audio') return;
    void saveDefault('camera.overlay', 'visible_on_start', cam);
    try {
      if (cam) await invoke('show_camera_overlay', { scope: s.scope });
      else await invoke('hide_camera_overlay');
    } catch (error) {
      if (cam) {
        toggle('cam', { cam: false });
        send('zuvor:camera-overlay:permission-denied');
      }
      console.warn('[recorder-controls] camera overlay failed', error);
    }
  };

  const toggleMain = async () => {
    const s = latest.current;
    const previous = s.mainVisible;
    const wanted = !previous;
    const request = ++visibilityRequest.current;
    toggle('main', { mainVisible: wanted });
    try {
      const answer = await invoke<boolean>('set_main_window_visible', { visible: wanted });
      if (request !== visibilityRequest.current) return;
      const visible = typeof answer === 'boolean' ? answer : wanted;
      update((x) => ({ ...x, mainVisible: visible }));
      if (s.scope?.kind === 'window') void saveDefault('main.window', 'visible_on_start', visible);
    } catch {
      if (request === visibilityRequest.current) update((x) => ({ ...x, mainVisible: previous }));
    }
  };

  // ---- view ----

  const armed = c.state === 'armed';
  const recordingNow = c.state === 'recording' || c.state === 'paused';
  const pauseDisabled = !recordingNow || (!cameraRecords(c) && !c.pauseSupported);
  const dot = c.state === 'recording' ? 'recording' : c.state === 'paused' ? 'paused' : 'idle';
  const dim = c.state === 'recording' && pulseDim(now);
  const micLine = !c.audioSupported
    ? 'Microphone recording is not supported on this platform yet.'
    : !armed
      ? 'Locked for this recording.'
      : c.mic
        ? 'Used when recording starts.'
        : 'Off now. Pick the mic to use when you turn it on.';
  const savedMissing = c.micDeviceId !== null && !inputs.some((i) => i.id === c.micDeviceId);

  return (
    <div
      className="zrc-page"
      data-zuvor-page="recorder-controls"
      data-state={c.state}
      data-mode={c.mode}
    >
      <div
        className="zrc-panel"
        data-window-shape
        ref={panel}
        data-interactive
        onPointerDown={onPointerDown}
        role="toolbar"
        aria-label="Recorder controls"
      >
        <div className="zrc-header">
          <Logo variant="wordmark" size={18} alt="Zuvor" />
          <span className="zrc-status">
            <span className="zrc-dot" data-dot={dot} data-dim={dim} aria-hidden />
            <span data-zuvor-part="state-word">{stateWord[c.state]}</span>
          </span>
          <span className="zrc-clock" data-zuvor-part="clock">
            {clock(elapsed(c, Math.max(now, c.startedAtMs ?? 0)))}
          </span>
          <span className="zrc-actions">
            {armed || c.state === 'starting' ? (
              <>
                <button
                  type="button"
                  className="zrc-start"
                  aria-label="Start recording"
                  title={
                    startDisabled(c)
                      ? 'Turn on the mic, computer audio, or camera to record'
                      : 'Start recording'
                  }
                  disabled={!armed || startDisabled(c)}
                  onClick={start}
                />
                <button
                  type="button"
                  className="zrc-button"
                  title="Cancel and close"
                  onClick={cancel}
                >
                  Cancel and close
                </button>
              </>
            ) : (
              <>
                <button
                  type="button"
                  className="zrc-button"
                  title={c.state === 'paused' ? 'Resume recording' : 'Pause recording'}
                  disabled={pauseDisabled}
                  onClick={() => void (c.state === 'paused' ? resume() : pause())}
                >
                  {c.state === 'paused' ? 'Resume' : 'Pause'}
                </button>
                <button
                  type="button"
                  className="zrc-button zrc-stop"
                  title={c.state === 'stopping' ? 'Uploading…' : 'Stop and upload'}
                  disabled={c.state === 'stopping'}
                  onClick={stop}
                >
                  Stop
                </button>
              </>
            )}
          </span>
        </div>
        <div className="zrc-grid">
          <Toggle
            label="Screen"
            icon={icons.screen}
            on={screenMode(c)}
            disabled={!armed}
            onClick={toggleScreen}
          />
          <Toggle
            label="Microphone"
            icon={icons.mic}
            on={c.mic && c.audioSupported}
            disabled={!armed || !c.audioSupported}
            onClick={toggleMic}
            onHover={hoverMic}
          >
            {micMenu && (
              <div
                ref={micPopover}
                className="zrc-popover"
                data-window-shape
                role="menu"
                aria-label="Microphone"
              >
                <div className="zrc-popover-title">Microphone</div>
                <button
                  type="button"
                  role="menuitemradio"
                  aria-checked={c.micDeviceId === null}
                  disabled={!armed}
                  onClick={() => chooseMic(null)}
                >
                  System default mic
                </button>
                {savedMissing && (
                  <button type="button" role="menuitemradio" aria-checked disabled>
                    Missing saved mic
                  </button>
                )}
                {inputs.map((input) => (
                  <button
                    key={input.id}
                    type="button"
                    role="menuitemradio"
                    aria-checked={c.micDeviceId === input.id}
                    disabled={!armed}
                    onClick={() => chooseMic(input.id)}
                  >
                    {input.label}
                    {input.is_default ? ' (default)' : ''}
                  </button>
                ))}
                <div className="zrc-popover-line">{micLine}</div>
              </div>
            )}
          </Toggle>
          <Toggle
            label="Computer Audio"
            icon={icons.speaker}
            on={c.computer && computerAudioUsable(c)}
            disabled={!armed || !computerAudioUsable(c)}
            title={
              cameraRecords(c)
                ? 'Turn Screen on, or turn Webcam off, to capture computer audio.'
                : undefined
            }
            onClick={toggleComputer}
          />
          <Toggle label="Webcam" icon={icons.camera} on={c.cam} onClick={() => void toggleCam()} />
          <Toggle
            label="Captions"
            icon={icons.captions}
            on={captionsShown(c)}
            disabled={!captionsAvailable(c)}
            onClick={() => update((s) => ({ ...s, captions: !captionsShown(s) }))}
          />
          <Toggle
            label={c.mainVisible ? 'Hide Zuvor' : 'Show Zuvor'}
            icon={icons.eye}
            on={!c.mainVisible}
            disabled={!screenMode(c)}
            title={
              screenMode(c) ? undefined : 'Hide Zuvor only applies while recording the screen.'
            }
            onClick={() => void toggleMain()}
          />
        </div>
        {captionsShown(c) && (
          <div className="zrc-transcript" data-zuvor-part="transcript">
            {recordingNow ? 'Listening…' : 'Transcript will appear here.'}
          </div>
        )}
      </div>
    </div>
  );
}
