// The main page's creation context: every request for a capture (hotkey,
// tray, launcher, New Zuvo menu, recorder controls) arrives here as a window
// event, and the context runs the matching flow one at a time.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import {
  captureRegion,
  captureScreenshot,
  captureWindow,
  getHotkeys,
  getZuvoDefaults,
  isVideoRecording,
  setRecordingState,
  type Region,
  type WindowInfo,
} from '../native/capture';
import { readableFailure } from '../api/failureText';
import { errorMessage, reportFailure } from '../telemetry/report';
import {
  acceleratorsOf,
  leafEvent,
  mapLegacyId,
  quickStartIds,
  stopRecordingActionId,
  unavailableText,
  videoPreset,
  type LeafId,
  type VideoCaptureDefaults,
} from './catalogue';
import type {
  CaptureCaps,
  CaptureFlows,
  CaptureHandlers,
  CaptureMode,
  CaptureScope,
  CreatedZuvo,
  CreationContextValue,
  ScreenshotSource,
  TargetPurpose,
  VideoScope,
} from './creationTypes';
import { NewZuvoMenu } from './NewZuvoMenu';
import { useLatest } from './useLatest';
import { MonitorPickerCancelled, pickDisplay, RegionSelector, WindowPicker } from './selectors';
import { Toast, type ToastKind, type ToastMessage } from '../components/Toast';

declare global {
  interface Window {
    __zuvorHotkeyCapture?: (id?: string) => void;
  }
}

// Long enough to read a short line, short enough not to sit over the next one.
const kToast_ms = 3000;
const kHotkeyMessage_ms = 3500;
const kBusyMessage = 'Zuvor is still finishing the current capture. Try again in a moment.';
const kSwitchRefused = 'Stop or cancel the current recording before switching modes.';

const prefKeys = { mode: 'ss.mode', scope: 'ss.scope', audio: 'ss.audio' } as const;

function readPrefs(): { mode: CaptureMode; scope: CaptureScope; audio: boolean } {
  const get = (key: string) => {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  };
  const mode = get(prefKeys.mode);
  const scope = get(prefKeys.scope);
  return {
    mode: mode === 'video' || mode === 'audio' ? mode : 'screenshot',
    scope: scope === 'window' || scope === 'region' ? scope : 'fullscreen',
    audio: get(prefKeys.audio) === 'true',
  };
}

function writePref(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full or refused store keeps the choice for this session only.
  }
}

export function kilobytes(bytes: number): string {
  return `${Math.round(bytes / 1024)} KB`;
}

const CreationContext = createContext<CreationContextValue | null>(null);

export function useZuvoCreation(): CreationContextValue {
  const value = useContext(CreationContext);
  if (!value) throw new Error('useZuvoCreation must be used inside a CaptureCreationProvider');
  return value;
}

export function useOptionalZuvoCreation(): CreationContextValue | null {
  return useContext(CreationContext);
}

function fire(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export interface CaptureCreationProviderProps {
  flows?: CaptureFlows;
  // Why no capture can start now (the backend is out of reach, nobody is
  // signed in): every entry point says so instead. A stop still goes
  // through.
  unavailable?: string | null;
  children?: ReactNode;
}

export function CaptureCreationProvider({
  flows = {},
  unavailable = null,
  children,
}: CaptureCreationProviderProps) {
  const flowsRef = useLatest(flows);
  const unavailableRef = useLatest(unavailable);

  const [prefs, setPrefs] = useState(readPrefs);
  const prefsRef = useLatest(prefs);
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const [recording, setRecording] = useState(false);
  const recordingRef = useLatest(recording);
  const [target, setTarget] = useState<TargetPurpose | null>(null);
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [menuOpen, setMenuOpen] = useState(false);
  const [accelerators, setAccelerators] = useState<Map<string, string>>(() => new Map());
  const [cameraOverlayVisible, setCameraOverlayVisible] = useState(
    () => flows.cameraOverlay?.isVisible() ?? false,
  );
  const subscribers = useRef(new Set<(shareId: string) => void>());
  const hotkeyCaptureRunning = useRef(false);

  const setBusy = (value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  };

  const show = useCallback((text: string, kind: ToastKind, duration_ms = kToast_ms) => {
    clearTimeout(toastTimer.current);
    setToast({ text, kind });
    toastTimer.current = setTimeout(() => setToast(null), duration_ms);
  }, []);
  useEffect(() => () => clearTimeout(toastTimer.current), []);

  // True (after saying why) when no capture can start now.
  const refused = useCallback(() => {
    const why = unavailableRef.current;
    if (!why) return false;
    show(why, 'error', kHotkeyMessage_ms);
    return true;
  }, [show, unavailableRef]);

  const updatePrefs = useCallback((change: Partial<typeof prefs>) => {
    setPrefs((current) => {
      const next = { ...current, ...change };
      writePref(prefKeys.mode, next.mode);
      writePref(prefKeys.scope, next.scope);
      writePref(prefKeys.audio, String(next.audio));
      return next;
    });
  }, []);

  const created = useCallback(
    (bytes: number, zuvo: CreatedZuvo | void) => {
      show(`${zuvo?.label ?? 'Captured'} • ${kilobytes(bytes)}`, 'ok');
      if (zuvo?.shareId) for (const callback of subscribers.current) callback(zuvo.shareId);
    },
    [show],
  );

  // Takes the image, sends it on, says how it went.
  const screenshot = useCallback(
    async (source: ScreenshotSource, take: () => Promise<Uint8Array>, window?: WindowInfo) => {
      setBusy(true);
      try {
        const bytes = await take();
        const zuvo = await flowsRef.current.uploadImage?.(bytes, source, window);
        created(bytes.byteLength, zuvo);
        fire('zuvor:capture-complete');
      } catch (error) {
        if (error instanceof MonitorPickerCancelled) return;
        show(`Capture failed: ${readableFailure(errorMessage(error))}`, 'error');
      } finally {
        setBusy(false);
      }
    },
    [created, flowsRef, show],
  );

  const startVideo = useCallback(
    async (scope: VideoScope, withAudio: boolean) => {
      const start = flowsRef.current.startVideoRecording;
      if (!start) return;
      try {
        await start(scope, withAudio);
      } catch (error) {
        show(readableFailure(errorMessage(error)), 'error');
      }
    },
    [flowsRef, show],
  );

  // An action whose flow this page does not have says so.
  const notBuilt = useCallback((id: LeafId) => show(unavailableText(id), 'error'), [show]);
  const openFlow = useCallback(
    (
      name: 'openCameraRecorder' | 'openPhotoDialog' | 'importFile' | 'createFromClipboard',
      id: LeafId,
    ) => {
      const open = flowsRef.current[name];
      if (open) open();
      else notBuilt(id);
    },
    [flowsRef, notBuilt],
  );

  const handlers = useMemo<CaptureHandlers>(() => {
    const quickStartRecording = (withAudio: boolean) => {
      if (busyRef.current || recordingRef.current) return;
      updatePrefs({ mode: 'video', scope: 'fullscreen', audio: withAudio });
      void startVideo({ kind: 'fullscreen' }, withAudio);
    };
    return {
      quickFullscreenScreenshot: () => {
        if (busyRef.current) return show(kBusyMessage, 'info');
        updatePrefs({ mode: 'screenshot', scope: 'fullscreen' });
        void screenshot('full_screen', async () => {
          const display = await pickDisplay('shot');
          if (display === 'cancelled') throw new MonitorPickerCancelled();
          return captureScreenshot(display);
        });
      },
      onScreenshotWindow: () => {
        updatePrefs({ mode: 'screenshot', scope: 'window' });
        setTarget('window-for-screenshot');
      },
      onScreenshotRegion: () => {
        updatePrefs({ mode: 'screenshot', scope: 'region' });
        setTarget('region-for-screenshot');
      },
      quickStartRecording,
      quickStartMeetingWindow: () => {
        const { openMeetingChooser, startMeetingRecording } = flowsRef.current;
        // A picked window is only worth asking for when it can be recorded.
        if (!openMeetingChooser && !startMeetingRecording) return notBuilt('meeting.capture');
        updatePrefs({ mode: 'video', scope: 'window', audio: true });
        if (openMeetingChooser) openMeetingChooser();
        else setTarget('window-for-meeting');
      },
      onVideoWindow: (withAudio) => {
        updatePrefs({ mode: 'video', scope: 'window', audio: withAudio });
        setTarget('window-for-video');
      },
      onVideoRegion: (withAudio) => {
        updatePrefs({ mode: 'video', scope: 'region', audio: withAudio });
        setTarget('region-for-video');
      },
      quickStartVoice: () => {
        if (busyRef.current || recordingRef.current) return;
        const open = flowsRef.current.openAudioRecorder;
        if (!open) return notBuilt('audio.capture');
        updatePrefs({ mode: 'audio' });
        open();
      },
      startCameraCapture: () => openFlow('openCameraRecorder', 'video.camera'),
      startCameraPhoto: () => openFlow('openPhotoDialog', 'image.camera'),
      onImportFile: () => openFlow('importFile', 'import'),
      createFromClipboard: () => openFlow('createFromClipboard', 'clipboard.create'),
      toggleCameraOverlay: () => {
        const overlay = flowsRef.current.cameraOverlay;
        if (!overlay) return;
        setCameraOverlayVisible((visible) => {
          if (visible) overlay.hide();
          else overlay.show();
          return !visible;
        });
      },
    };
  }, [flowsRef, openFlow, recordingRef, screenshot, show, startVideo, notBuilt, updatePrefs]);
  const handlersRef = useLatest(handlers);

  const runPreset = useCallback(
    (preset: string) => {
      const h = handlersRef.current;
      const audio = prefsRef.current.audio;
      switch (preset) {
        case 'tray:shot:window':
          return h.onScreenshotWindow();
        case 'tray:shot:region':
          return h.onScreenshotRegion();
        case 'tray:rec:window':
          return h.onVideoWindow(audio);
        case 'tray:rec:region':
          return h.onVideoRegion(audio);
        case 'tray:rec:fullscreen':
        case 'tray:rec:fullscreen+audio':
          return h.quickStartRecording(preset.endsWith('+audio'));
      }
    },
    [handlersRef, prefsRef],
  );

  // The window events every entry point ends in.
  useEffect(() => {
    const h = () => handlersRef.current;
    const table: Record<string, (detail: unknown) => void> = {
      'zuvor:capture-image': (detail) => {
        const geometry = (detail as { geometry?: unknown } | null)?.geometry;
        if (geometry === 'window') runPreset('tray:shot:window');
        else if (geometry === 'region') runPreset('tray:shot:region');
      },
      'zuvor:start-video-capture': (detail) =>
        runPreset(videoPreset((detail ?? {}) as { source?: unknown; mic_device_id?: unknown })),
      'zuvor:tray-preset': (detail) => {
        if (typeof detail === 'string') runPreset(detail);
      },
      'zuvor:start-audio-capture': () => {
        const open = flowsRef.current.openAudioRecorder;
        if (!open) return notBuilt('audio.capture');
        updatePrefs({ mode: 'audio' });
        open();
      },
      'zuvor:start-meeting-capture': () => h().quickStartMeetingWindow(),
      'zuvor:start-camera-capture': () => h().startCameraCapture(),
      'zuvor:start-camera-photo': () => h().startCameraPhoto(),
      'zuvor:import-file': () => h().onImportFile(),
      'zuvor:create-from-clipboard': () => h().createFromClipboard(),
      'zuvor:open-new-zuvo': () => setMenuOpen(true),
      'zuvor:switch-mode': (detail) => {
        if (recordingRef.current || busyRef.current) return show(kSwitchRefused, 'error');
        flowsRef.current.closeRecorders?.();
        const mode = (detail as { mode?: unknown } | null)?.mode;
        if (mode === 'audio') fire('zuvor:start-audio-capture');
        else if (mode === 'camera') fire('zuvor:start-camera-capture');
        else if (mode === 'video') {
          fire('zuvor:start-video-capture', { source: 'full_screen', mic_device_id: null });
        }
      },
      'zuvor:recorder-session-started': () => setRecording(true),
      'zuvor:recorder-session-ended': () => setRecording(false),
    };
    // The recorders' own session events always pass; every other one asks
    // for a capture.
    const always = new Set(['zuvor:recorder-session-started', 'zuvor:recorder-session-ended']);
    const listeners = Object.entries(table).map(([name, run]) => {
      const listener = (event: Event) => {
        if (!always.has(name) && refused()) return;
        run((event as CustomEvent).detail);
      };
      window.addEventListener(name, listener);
      return [name, listener] as const;
    });
    return () => {
      for (const [name, listener] of listeners) window.removeEventListener(name, listener);
    };
  }, [flowsRef, handlersRef, recordingRef, refused, runPreset, show, notBuilt, updatePrefs]);

  // The hotkey entry: the program calls it with an action id.
  useEffect(() => {
    const leafDispatch = async (id: string) => {
      let defaults: VideoCaptureDefaults = {};
      if (id === 'video.capture') {
        try {
          const all = await getZuvoDefaults();
          defaults = (all['video.capture'] ?? {}) as VideoCaptureDefaults;
        } catch {
          // Missing defaults mean a full-screen recording.
        }
      }
      const event = leafEvent(id, { source: 'full_screen', ...defaults });
      if (!event) {
        reportFailure(new Error('unknown menu leaf'), 'leaf_dispatch', { id, trigger: 'hotkey' });
        return;
      }
      fire(event.name, event.detail);
    };
    const fullScreen = async () => {
      if (hotkeyCaptureRunning.current) return;
      hotkeyCaptureRunning.current = true;
      show('Capturing…', 'info', 60_000);
      try {
        const display = await pickDisplay('shot');
        if (display === 'cancelled') throw new MonitorPickerCancelled();
        const bytes = await captureScreenshot(display);
        await flowsRef.current.uploadImage?.(bytes, 'full_screen');
        show(`Captured • ${kilobytes(bytes.byteLength)}`, 'ok', kHotkeyMessage_ms);
        fire('zuvor:capture-complete');
      } catch (error) {
        if (error instanceof MonitorPickerCancelled) {
          clearTimeout(toastTimer.current);
          setToast(null);
        } else {
          reportFailure(error, 'hotkey_capture', { leafId: 'image.capture.full_screen' });
          show(`Failed: ${readableFailure(errorMessage(error))}`, 'error', kHotkeyMessage_ms);
        }
      } finally {
        hotkeyCaptureRunning.current = false;
      }
    };
    window.__zuvorHotkeyCapture = (raw = 'image.capture.full_screen') => {
      if (mapLegacyId(raw) !== stopRecordingActionId && refused()) return;
      if (quickStartIds.has(raw)) {
        // The hotkey's recording starts at once, without the armed step.
        const quick = flowsRef.current.quickStartRecording;
        if (quick) void quick(raw.endsWith('+audio'));
        else handlersRef.current.quickStartRecording(raw.endsWith('+audio'));
        return;
      }
      const id = mapLegacyId(raw);
      if (id === stopRecordingActionId) return void leafDispatch(id);
      if (id === 'image.capture.full_screen') return void fullScreen();
      void leafDispatch(id);
    };
    return () => {
      delete window.__zuvorHotkeyCapture;
    };
  }, [flowsRef, handlersRef, refused, show]);

  // The recording flag, mirrored to the program (tray, quit guard).
  useEffect(() => {
    let live = true;
    isVideoRecording()
      .then((value) => {
        if (live && value) setRecording(true);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    void setRecordingState(recording).catch(() => {});
  }, [recording]);

  // Accelerator labels: at mount, when the bindings change, on focus.
  useEffect(() => {
    let live = true;
    const load = () =>
      void getHotkeys()
        .then((statuses) => {
          if (live) setAccelerators(acceleratorsOf(statuses));
        })
        .catch(() => {});
    load();
    window.addEventListener('zuvor:hotkeys-changed', load);
    window.addEventListener('focus', load);
    return () => {
      live = false;
      window.removeEventListener('zuvor:hotkeys-changed', load);
      window.removeEventListener('focus', load);
    };
  }, []);

  // Ctrl+Shift+K (or the command key) outside text entry opens the menu.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || !event.shiftKey) return;
      if (event.code !== 'KeyK' && event.key.toLowerCase() !== 'k') return;
      const el = event.target as HTMLElement | null;
      if (el && (el.closest('input, textarea') || el.isContentEditable)) return;
      event.preventDefault();
      if (refused()) return;
      setMenuOpen(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [refused]);

  const onWindowPicked = useCallback(
    (purpose: TargetPurpose, window: WindowInfo) => {
      setTarget(null);
      const audio = prefsRef.current.audio;
      if (purpose === 'window-for-screenshot') {
        void screenshot('window', () => captureWindow(window.id), window);
      } else if (purpose === 'window-for-video') {
        void startVideo({ kind: 'window', window_id: window.id }, audio);
      } else if (purpose === 'window-for-meeting') {
        const start = flowsRef.current.startMeetingRecording;
        if (start)
          start(window).catch((error: unknown) =>
            show(readableFailure(errorMessage(error)), 'error'),
          );
      }
    },
    [flowsRef, prefsRef, screenshot, show, startVideo],
  );

  const onRegionSelected = useCallback(
    (purpose: TargetPurpose, region: Region) => {
      if (purpose === 'region-for-screenshot') {
        // The image is cut from the still the selection showed: the
        // selection (and its still) closes once the image is taken.
        const taken = captureRegion(region);
        void taken
          .catch(() => {})
          .finally(() => setTarget((current) => (current === purpose ? null : current)));
        void screenshot('region', () => taken);
      } else {
        setTarget(null);
        void startVideo({ kind: 'region', ...region }, prefsRef.current.audio);
      }
    },
    [prefsRef, screenshot, startVideo],
  );

  const f = flows;
  const bridged = true;
  const media = f.hasMediaDevices ?? Boolean(globalThis.navigator?.mediaDevices?.getUserMedia);
  const caps: CaptureCaps = {
    canScreenshot: bridged,
    canScreenshotWindow: bridged,
    canScreenshotRegion: bridged,
    canVideoRecord: Boolean(f.startVideoRecording),
    canVideoWindow: Boolean(f.startVideoRecording),
    canVideoRegion: Boolean(f.startVideoRecording),
    canMeetingCapture: Boolean(f.openMeetingChooser ?? f.startMeetingRecording),
    canScreenAudio: Boolean(f.startVideoRecording),
    canCameraPhoto: media && Boolean(f.openPhotoDialog),
    canCameraVideo: media && Boolean(f.openCameraRecorder),
    canVoiceNote: media && Boolean(f.openAudioRecorder),
    canImportFile: Boolean(f.importFile),
    canCreateFromClipboard: Boolean(f.createFromClipboard),
  };

  const value: CreationContextValue = {
    caps,
    handlers,
    onZuvoCreated: (callback) => {
      subscribers.current.add(callback);
      return () => subscribers.current.delete(callback);
    },
    cameraOverlayVisible,
    supportsCameraOverlay: Boolean(f.cameraOverlay),
    menuOpen,
    setMenuOpen,
    accelerators,
  };

  return (
    <CreationContext.Provider value={value}>
      <div data-zuvor-part="creation" data-busy={busy} data-recording={recording} hidden />
      {children}
      {menuOpen && !unavailable && <NewZuvoMenu />}
      {target === 'window-for-screenshot' ||
      target === 'window-for-video' ||
      target === 'window-for-meeting' ? (
        <WindowPicker
          key={target}
          purpose={target === 'window-for-meeting' ? 'meeting' : 'capture'}
          onPick={(window) => onWindowPicked(target, window)}
          onCancel={() => setTarget(null)}
        />
      ) : target ? (
        <RegionSelector
          key={target}
          keepOverlayAfterSelect={target === 'region-for-video'}
          onSelect={(region) => onRegionSelected(target, region)}
          onCancel={() => setTarget(null)}
        />
      ) : null}
      {toast && <Toast part="capture-toast" toast={toast} />}
    </CreationContext.Provider>
  );
}
