// The signed-out screen: the product's pitch and the sign-in pane with its
// three ways in (browser sign-in through a connected account, password,
// one-time e-mail code).
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { getVersion } from '../native/app';
import { openUrl } from '../native/opener';
import { Logo } from '../theme/Logo';
import { finishSignIn } from './finishSignIn';
import { useAddingAccount } from './hooks';
import { triggerReloadHook } from './reloadHook';
import { browserSignInUrl, makerUrl, webOrigin } from './settings';
import {
  hasErrorCode,
  isSessionError,
  signInErrorText,
  type SignInAttempt,
  type SignInClient,
  type SignUpAttempt,
} from './signInClient';
import { useSignIn } from './signInContext';
import './landing.css';

type Mode = 'password' | 'code';
type Flow = 'signin' | 'signup';

export const expiredSessionMessage = 'Your previous session expired. Please try again.';

function requireClient(client: SignInClient | null, loaded: boolean): SignInClient {
  if (!client || !loaded) throw new Error('Sign-in service not ready');
  return client;
}

function SignInPane() {
  const { client, loaded } = useSignIn();
  const [adding, setAdding] = useAddingAccount();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [mode, setMode] = useState<Mode>('password');
  const [codeSent, setCodeSent] = useState(false);
  const [flow, setFlow] = useState<Flow>('signin');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);
  const signInAttempt = useRef<SignInAttempt | null>(null);
  const signUpAttempt = useRef<SignUpAttempt | null>(null);

  // A start that failed for want of a network gets another go when it comes back.
  useEffect(() => {
    if (loaded) return;
    const online = () => triggerReloadHook();
    window.addEventListener('online', online);
    return () => window.removeEventListener('online', online);
  }, [loaded]);

  async function action(work: () => Promise<void>) {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(signInErrorText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }

  const signInWithPassword = () =>
    action(async () => {
      const service = requireClient(client, loaded);
      const attempt = await service.createSignIn({ identifier: email, password });
      if (attempt.status !== 'complete') throw new Error(`Sign-in incomplete: ${attempt.status}`);
      await finishSignIn(service, attempt.createdSessionId);
    });

  const requestCode = () =>
    action(async () => {
      const service = requireClient(client, loaded);
      try {
        const attempt = await service.createSignIn({ identifier: email });
        const factor = attempt.supportedFirstFactors?.find((f) => f.strategy === 'email_code');
        if (!factor?.emailAddressId) {
          throw new Error("Email code sign-in isn't enabled for this account");
        }
        await attempt.prepareFirstFactor({
          strategy: 'email_code',
          emailAddressId: factor.emailAddressId,
        });
        signInAttempt.current = attempt;
        setFlow('signin');
      } catch (failure) {
        if (isSessionError(failure)) {
          await service.signOut().catch(() => {});
          setError(expiredSessionMessage);
          return;
        }
        if (!hasErrorCode(failure, 'form_identifier_not_found')) throw failure;
        const signUp = await service.createSignUp({ emailAddress: email });
        await signUp.prepareEmailAddressVerification({ strategy: 'email_code' });
        signUpAttempt.current = signUp;
        setFlow('signup');
      }
      setCodeSent(true);
    });

  const verifyCode = () =>
    action(async () => {
      const service = requireClient(client, loaded);
      if (flow === 'signup') {
        const attempt = await signUpAttempt.current!.attemptEmailAddressVerification({ code });
        if (attempt.status !== 'complete') throw new Error(`Sign-up incomplete: ${attempt.status}`);
        await finishSignIn(service, attempt.createdSessionId);
      } else {
        const attempt = await signInAttempt.current!.attemptFirstFactor({
          strategy: 'email_code',
          code,
        });
        if (attempt.status !== 'complete') throw new Error(`Sign-in incomplete: ${attempt.status}`);
        await finishSignIn(service, attempt.createdSessionId);
      }
    });

  const browserSignIn = () =>
    action(async () => {
      triggerReloadHook();
      await openUrl(browserSignInUrl());
    });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (mode === 'password') void signInWithPassword();
    else if (codeSent) void verifyCode();
    else void requestCode();
  };

  const toCodeMode = () => {
    setMode('code');
    setError(null);
    setCodeSent(false);
  };
  const toPasswordMode = () => {
    setMode('password');
    setCodeSent(false);
    setCode('');
    setError(null);
  };

  const submitLabel =
    mode === 'password'
      ? busy
        ? 'Signing in…'
        : 'Sign in'
      : codeSent
        ? busy
          ? 'Verifying…'
          : 'Verify code'
        : busy
          ? 'Sending…'
          : 'Send code';

  return (
    <section className="zuvor-signin-pane" aria-labelledby="zuvor-signin-heading">
      {adding && (
        <div className="zuvor-signin-adding">
          <span>Adding another account</span>
          <button type="button" className="zuvor-signin-link" onClick={() => setAdding(false)}>
            Cancel
          </button>
        </div>
      )}
      <h2 id="zuvor-signin-heading">
        {adding ? 'Sign in to another account' : 'Sign in or create an account'}
      </h2>
      <p className="zuvor-signin-lead">
        Continue with a connected account, your password, or a one-time email code.
      </p>
      <button type="button" className="zuvor-signin-secondary" onClick={() => void browserSignIn()}>
        Continue with a connected account
      </button>
      <div className="zuvor-signin-divider" role="separator">
        <span>or</span>
      </div>
      <form className="zuvor-signin-form" onSubmit={submit}>
        <label>
          <span>Email</span>
          <input
            type="email"
            autoComplete="email"
            required
            value={email}
            disabled={mode === 'code' && codeSent}
            onChange={(e) => setEmail(e.target.value)}
          />
        </label>
        {mode === 'password' && (
          <label>
            <span>Password</span>
            <input
              type="password"
              autoComplete="current-password"
              required
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
        )}
        {mode === 'code' && codeSent && (
          <label>
            <span>6-digit code (check your email)</span>
            <input
              type="text"
              inputMode="numeric"
              pattern="\d{6}"
              maxLength={6}
              required
              autoFocus
              value={code}
              onChange={(e) => setCode(e.target.value)}
            />
          </label>
        )}
        <button type="submit" className="zuvor-signin-primary" aria-busy={busy}>
          {submitLabel}
        </button>
        {mode === 'password' ? (
          <button type="button" className="zuvor-signin-link" onClick={toCodeMode}>
            Email me a one-time code instead
          </button>
        ) : (
          <button type="button" className="zuvor-signin-link" onClick={toPasswordMode}>
            Use a password instead
          </button>
        )}
        {error && (
          <p className="zuvor-signin-error" role="alert">
            {error}
          </p>
        )}
      </form>
    </section>
  );
}

const legalLinks = [
  ['Terms', '/terms'],
  ['Privacy', '/privacy'],
  ['Brand', '/brand'],
  ['Licences', '/licenses'],
] as const;

function openInBrowser(event: React.MouseEvent<HTMLAnchorElement>) {
  event.preventDefault();
  void openUrl(event.currentTarget.href).catch(() => {});
}

function LandingFooter({ version }: { version: string | null }) {
  return (
    <footer className="zuvor-landing-footer">
      <nav aria-label="Legal">
        {legalLinks.map(([label, path], index) => (
          <span key={path}>
            {index > 0 && <span aria-hidden="true"> · </span>}
            <a href={webOrigin + path} onClick={openInBrowser}>
              {label}
            </a>
          </span>
        ))}
      </nav>
      <div>
        © {new Date().getFullYear()} Zuvor ·{' '}
        <a href={makerUrl} onClick={openInBrowser}>
          Made by Tarvelin
        </a>
        {version && <> · v{version}</>}
      </div>
    </footer>
  );
}

export function LandingScreen() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="zuvor-landing">
      <header className="zuvor-landing-nav">
        <Logo variant="wordmark" size={26} alt="Zuvor" />
      </header>
      <main className="zuvor-landing-main">
        <div className="zuvor-landing-hero">
          <h1>
            The capture tool built for an <span className="zuvor-landing-accent">AI</span> world.
          </h1>
          <p>
            Screenshots, screen recordings, and voice notes that save straight to your private
            Google Drive or S3, shareable with teammates, readable by AI agents.
            <br />
            <em>Built for people tired of paying rent on their own files.</em>
          </p>
          {version && <p className="zuvor-landing-version">Desktop v{version}</p>}
        </div>
        <SignInPane />
      </main>
      <LandingFooter version={version} />
    </div>
  );
}
