// A page of the test build only: the page modules the browser tests drive
// directly, started as the main surface starts them, on window.__harness.
import * as Sentry from '@sentry/browser';
import { createRoot } from 'react-dom/client';
import { api, ApiError } from '../../../src/api';
import { getAccessToken } from '../../../src/auth/pageAccounts';
import { ShareButton } from '../../../src/components/ShareButton';
import { ImageViewer } from '../../../src/image-editor/ImageViewer';
import { startCrashReporting } from '../../../src/telemetry/crashReporting';
import { reportFailure } from '../../../src/telemetry/report';
import { Logo } from '../../../src/theme/Logo';
import { audioHarness } from './audio';
import { reactionsHarness } from './reactions';
import { shellHarness } from './shell';
import '../../../src/theme/fonts.css';
import '../../../src/theme/tokens.css';

let token: string | null = null;
const tokens = async () => token;

async function outcome<T>(work: () => Promise<T>) {
  try {
    return { ok: true as const, value: await work() };
  } catch (error) {
    const fields =
      error instanceof ApiError
        ? { status: error.status, reason: error.reason, code: error.code, path: error.path }
        : {};
    return {
      ok: false as const,
      name: error instanceof Error ? error.name : typeof error,
      message: error instanceof Error ? error.message : String(error),
      ...fields,
    };
  }
}

const harness = {
  ...shellHarness,
  ...reactionsHarness,
  ...audioHarness,
  setToken(value: string | null) {
    token = value;
  },
  getMe: () => outcome(() => api.getMe(tokens)),
  // The same call with the page's accounts as the token provider.
  accountsGetMe: () => outcome(() => api.getMe(getAccessToken)),
  getShare: (id: string) => outcome(() => api.getShare(tokens, id)),
  attachThumbnail: (id: string, bytes: number[], type: string) =>
    outcome(() => api.attachThumbnail(tokens, id, new Uint8Array(bytes), type)),
  // Loads a share and reports a failure the way the pages do.
  loadShareReporting: (id: string) =>
    outcome(async () => {
      try {
        return await api.getShare(tokens, id);
      } catch (error) {
        reportFailure(error, 'share_load_failed', { shareId: id });
        throw error;
      }
    }),
  report: (message: string, tag: string) => reportFailure(new Error(message), tag),
  reportObjectTwice: (message: string, tag: string) => {
    const error = new Error(message);
    reportFailure(error, tag);
    reportFailure(error, tag);
  },
  streamStatuses: (items: Array<{ id: string; etag?: string }>) =>
    outcome(async () => {
      const updates: unknown[] = [];
      await api.streamShareStatuses(tokens, items, (update) => updates.push(update));
      return updates;
    }),
  flush: () => Sentry.flush(5000),
  showShareButton(colorScheme: 'light' | 'dark') {
    document.documentElement.setAttribute('data-theme', colorScheme);
    document.body.style.margin = '0';
    document.body.style.background = 'var(--bg)';
    document.body.style.fontFamily = 'var(--font-sans)';
    createRoot(document.getElementById('root')!).render(
      <div style={{ padding: 24, display: 'flex', gap: 16, alignItems: 'center' }}>
        <Logo size={20} />
        {(['primary', 'ghost'] as const).map((variant) => (
          <ShareButton
            key={variant}
            variant={variant}
            url="https://zuvor.app/v/abc"
            title="Quarterly demo"
            onCopy={() => {}}
            onToast={() => {}}
            openExternal={async () => {}}
            onOpenLinkSettings={() => {}}
            brand={variant === 'primary'}
          />
        ))}
        <ShareButton
          size="xs"
          showLabel={false}
          url="https://zuvor.app/v/abc"
          title="Quarterly demo"
          onCopy={() => {}}
          onToast={() => {}}
        />
      </div>,
    );
  },
  showImageViewer(colorScheme: 'light' | 'dark', src: string, defaultView: 'fit' | 'width-top') {
    document.documentElement.setAttribute('data-theme', colorScheme);
    document.body.style.margin = '0';
    document.body.style.background = 'var(--bg)';
    document.body.style.fontFamily = 'var(--font-sans)';
    createRoot(document.getElementById('root')!).render(
      <div style={{ padding: 24 }}>
        <ImageViewer
          src={src}
          alt="Tall page"
          fileName="page.png"
          defaultView={defaultView}
          allowDownload
        />
      </div>,
    );
  },
};

declare global {
  interface Window {
    __harness?: typeof harness;
  }
}

startCrashReporting('full');
window.__harness = harness;
document.documentElement.dataset.zuvorSurface = 'harness';
