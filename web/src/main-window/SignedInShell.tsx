// The program once a user is signed in: background work, the listeners for
// the tray and the post-capture panel, the storage gate, the frame and the
// routes with their on-demand pages.
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Navigate, Route, Routes, useLocation, useNavigate } from 'react-router';
import { api, ApiError, invalidateCaches } from '../api';
import { zuvoLinkShareId } from '../auth/deepLinks';
import { LoadingScreen } from '../components/LoadingScreen';
import { TimezoneProvider } from '../components/TimezoneProvider';
import { emit, invoke, listen, type EventHandler } from '../native';
import { getVersion } from '../native/app';
import { deepLinkEvent } from '../native/deep-link';
import type { PreferencesChange } from '../records/schemas';
import { ReportProblemDialog, type ProblemReport } from '../report-problem/ReportProblemDialog';
import { errorMessage, lifecycleBreadcrumb, reportFailure } from '../telemetry/report';
import { useTheme } from '../theme/themeContext';
import { lastCrashEventId } from './crashEvent';
import { AccountMenu } from './AccountMenu';
import { Frame, NavButtons, VersionPill } from './Frame';
import { openShareInLibrary, openShareRequest } from './openShare';
import { OpenShareAnswer } from './OpenShareAnswer';
import { ProcessingCard } from './ProcessingCard';
import { useSession } from './session';
import { useSignedInUser } from './signedInUser';
import { StorageGate } from './StorageGate';
import { PendingUploads } from '../upload/PendingUploads';

const LibraryPage = lazy(() => import('./pages/LibraryPage'));
const SettingsPage = lazy(() => import('./pages/SettingsPage'));
const AdminPage = lazy(() => import('./pages/AdminPage'));
const ReleasesPage = lazy(() => import('./pages/ReleasesPage'));
const ConnectPage = lazy(() => import('../storage/ConnectPage'));
const OnboardingPage = lazy(() => import('../storage/OnboardingPage'));

function OnDemand({ children }: { children: ReactNode }) {
  return <Suspense fallback={<LoadingScreen label="Loading…" />}>{children}</Suspense>;
}

// A native event listened to for as long as the component is mounted.
function useNativeEvent<T>(event: string, handler: EventHandler<T>) {
  useEffect(() => {
    const stop = listen<T>(event, handler);
    return () => void stop.then((unlisten) => unlisten()).catch(() => {});
  }, [event, handler]);
}

function useWindowEvent(event: string, handler: (e: Event) => void) {
  useEffect(() => {
    window.addEventListener(event, handler);
    return () => window.removeEventListener(event, handler);
  }, [event, handler]);
}

function Listeners() {
  const session = useSession();
  const navigate = useNavigate();

  useNativeEvent(
    'tray:open-settings',
    useCallback(() => navigate('/settings'), [navigate]),
  );
  useNativeEvent(
    'tray:open-shortcuts',
    useCallback(() => navigate('/settings?tab=shortcuts'), [navigate]),
  );
  useNativeEvent(
    'tray:sign-out',
    useCallback(() => {
      void session
        .signOutActive()
        .then(() => session.signOutService())
        .catch(() => {});
    }, [session]),
  );
  useNativeEvent(
    'zuvor:open-share-in-main',
    useCallback(
      ({ payload }: { payload: unknown }) => {
        const request = openShareRequest(payload, Date.now());
        if (!request) return;
        lifecycleBreadcrumb('hud_open_share_received', {
          shareId: request.shareId,
          action: request.action,
          requestId: request.requestId ?? null,
          hasPreviewUrl: request.previewUrl !== undefined,
        });
        openShareInLibrary(request, navigate);
      },
      [navigate],
    ),
  );
  useWindowEvent(
    'zuvor:open-share-detail-opened',
    useCallback((e: Event) => {
      void emit('zuvor:open-share-in-main-ack', (e as CustomEvent).detail ?? {}).catch(() => {});
    }, []),
  );
  useNativeEvent(
    'zuvor:discard-share-from-hud',
    useCallback(
      ({ payload }: { payload: unknown }) => {
        const { shareId, viewerUrl, requestId } = (payload ?? {}) as Record<string, unknown>;
        if (typeof shareId !== 'string' || shareId === '') return;
        const answer = (result: Record<string, unknown>) => {
          if (typeof requestId === 'string') {
            void emit('zuvor:discard-share-from-hud-result', { requestId, ...result }).catch(
              () => {},
            );
          }
        };
        api.deleteShare(session.tokens, shareId).then(
          async () => {
            if (typeof viewerUrl === 'string' && viewerUrl !== '') {
              await invoke('tray_forget_zuvo', { viewerUrl }).catch(() => {});
            }
            window.dispatchEvent(new CustomEvent('zuvor:share-discarded', { detail: { shareId } }));
            window.dispatchEvent(new CustomEvent('zuvor:capture-complete'));
            answer({ ok: true });
          },
          (error: unknown) => {
            reportFailure(error, 'hud_discard_share', { shareId });
            answer({ ok: false, error: errorMessage(error) });
          },
        );
      },
      [session.tokens],
    ),
  );
  useNativeEvent(
    deepLinkEvent,
    useCallback(
      ({ payload }: { payload: unknown }) => {
        const url = (payload as { url?: unknown } | null)?.url;
        const shareId = typeof url === 'string' ? zuvoLinkShareId(url) : null;
        if (!shareId) return;
        lifecycleBreadcrumb('deeplink_open_zuvo', { shareId });
        openShareInLibrary({ shareId, action: 'detail', createdAt: Date.now() }, navigate);
      },
      [navigate],
    ),
  );
  return null;
}

// Keeps the signed-in profile fresh whenever the user comes back to the
// window. Keyed by the account only: the sync itself drops the cached
// record, and following the record would sync again without end.
function ProfileSync() {
  const session = useSession();
  const latest = useRef(session);
  useEffect(() => {
    latest.current = session;
  }, [session]);
  const { activeId } = session;
  useEffect(() => {
    if (activeId === null) return;
    const sync = () =>
      void latest.current.syncActiveProfile().then(
        () => invalidateCaches(['me', 'settings']),
        () => {},
      );
    const visible = () => document.visibilityState === 'visible' && sync();
    sync();
    window.addEventListener('focus', sync);
    document.addEventListener('visibilitychange', visible);
    return () => {
      window.removeEventListener('focus', sync);
      document.removeEventListener('visibilitychange', visible);
    };
  }, [activeId]);
  return null;
}

function ThemeFromPreferences() {
  const { tokens } = useSession();
  const { setTheme, markPreferencesLoaded } = useTheme();
  useEffect(() => {
    let live = true;
    api
      .getPreferences(tokens)
      .then(
        (prefs) => live && prefs?.theme && setTheme(prefs.theme),
        () => {},
      )
      .finally(() => live && markPreferencesLoaded());
    return () => {
      live = false;
    };
  }, [tokens, setTheme, markPreferencesLoaded]);
  return null;
}

function isQuietFeedbackFailure(error: unknown): boolean {
  return error instanceof ApiError || errorMessage(error).startsWith('POST /api/feedback failed:');
}

function MainFrame({ children }: { children: ReactNode }) {
  const { tokens } = useSession();
  const user = useSignedInUser();
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const [version, setVersion] = useState<string | null>(null);
  const [reporting, setReporting] = useState(false);
  useEffect(() => {
    getVersion().then(setVersion, () => {});
  }, []);
  const submit = async (report: ProblemReport) => {
    const answer = (await api.submitFeedback(tokens, {
      ...report,
      diagnostics: {
        appVersion: version,
        platform: navigator.userAgent,
        surface: 'desktop',
        route: pathname,
        sentryEventId: lastCrashEventId() ?? undefined,
      },
    })) as { requestId?: unknown } | undefined;
    return { requestId: String(answer?.requestId ?? report.clientRequestId) };
  };
  return (
    <>
      <Frame
        homePath="/"
        left={
          <VersionPill
            version={version}
            unseen={0}
            updateVersion={null}
            active={pathname === '/releases' || pathname.startsWith('/releases/')}
            onOpen={() => navigate('/releases')}
          />
        }
        right={
          <NavButtons
            libraryPath="/"
            settingsPath="/settings"
            adminPath={user?.role === 'admin' ? '/admin' : undefined}
            onReport={() => setReporting(true)}
            unread={0}
            onToggleInbox={() => {}}
          />
        }
        user={<AccountMenu email={user?.email ?? null} avatarUrl={user?.avatarUrl ?? null} />}
      >
        {children}
      </Frame>
      <ReportProblemDialog
        open={reporting}
        onClose={() => setReporting(false)}
        onSubmit={submit}
        onSubmitError={(error) => {
          if (!isQuietFeedbackFailure(error)) reportFailure(error, 'report_problem_submit_failed');
        }}
      />
    </>
  );
}

// The pending uploads' store, the bridge that feeds it and the taskbar live
// above the gates (PageMachinery); the shell shows the cards of the uploads
// that the page shows no card of (the library's grid has its own).
export function SignedInShell() {
  const session = useSession();
  const user = useSignedInUser();
  const loadZone = useCallback(async () => user?.preferredTimezone ?? null, [user]);
  const saveZone = useCallback(
    async (zone: string) => {
      // The preferences record of the client does not list the zone yet.
      const change: Record<string, unknown> = { preferredTimezone: zone };
      await api.updatePreferences(session.tokens, change as PreferencesChange);
      invalidateCaches(['me', 'settings']);
    },
    [session.tokens],
  );
  return (
    <>
      <ProfileSync />
      <Listeners />
      <TimezoneProvider load={loadZone} save={saveZone}>
        <ThemeFromPreferences />
        <StorageGate
          onboarding={
            <OnDemand>
              <OnboardingPage />
            </OnDemand>
          }
        >
          <MainFrame>
            <OnDemand>
              <Routes>
                <Route path="/" element={<LibraryPage />} />
                <Route path="/shared" element={<Navigate to="/?owner=shared" replace />} />
                <Route path="/connect" element={<ConnectPage />} />
                <Route path="/settings" element={<SettingsPage />} />
                <Route path="/admin" element={<AdminPage />} />
                <Route path="/releases" element={<ReleasesPage />} />
                <Route path="*" element={<Navigate to="/" replace />} />
              </Routes>
            </OnDemand>
          </MainFrame>
        </StorageGate>
        <ProcessingCard />
        <PendingUploads />
        <OpenShareAnswer tokens={session.tokens} />
      </TimezoneProvider>
    </>
  );
}
