// "/sso-callback": finishes a browser sign-in from the ticket a deep link
// brought back, or shows why it cannot.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { LoadingScreen } from '../components/LoadingScreen';
import { osBreadcrumb, reportFailure, reportWarning } from '../telemetry/report';
import { Logo } from '../theme/Logo';
import { readAddingAccount } from './hooks';
import { triggerReloadHook } from './reloadHook';
import { useSignIn } from './signInContext';
import {
  getTicketStatus,
  onTicketStatus,
  runTicketSignIn,
  ticketContext,
  ticketTimeToLive,
} from './tickets';
import './landing.css';

// The service is nudged this often while the page waits for it, and given
// up on after this long (the ticket itself lives about a minute).
export const serviceNudgeEvery_ms = 3000;
export const serviceWaitLimit_ms = 15_000;

export function SsoCallbackPage() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const ticket = params.get('sign_in_token');
  const errorParam = params.get('error');
  const { client, loaded } = useSignIn();
  // The address's own verdict, fixed at the first render.
  const [addressMessage] = useState(() =>
    errorParam
      ? `Sign-in failed: ${errorParam}`
      : !ticket
        ? 'Sign-in was not completed. Please try again.'
        : null,
  );
  const [gaveUp, setGaveUp] = useState(false);
  const [waitRound, setWaitRound] = useState(0);
  const mounted = useRef(false);
  const status = useSyncExternalStore(
    (changed) => onTicketStatus((t) => t === ticket && changed()),
    () => (ticket ? getTicketStatus(ticket) : null),
  );
  const ready = loaded && client !== null && ticket !== null && !errorParam;
  const resourceMissing = ready && !client.hasSignInResource();
  const message =
    addressMessage ??
    (resourceMissing
      ? 'Sign-in service not ready. Please try again.'
      : status?.status === 'failed'
        ? status.message
        : null);

  // Already signed in with the service and nothing to finish: home.
  useEffect(() => {
    if (client?.hasSession() && !readAddingAccount() && !ticket) {
      navigate('/', { replace: true });
    }
  }, [client, ticket, navigate]);

  useEffect(() => {
    if (mounted.current) return;
    mounted.current = true;
    osBreadcrumb('sso_callback:mount', {
      hasTicket: Boolean(ticket),
      hasErrorParam: Boolean(errorParam),
      clerkLoaded: loaded,
    });
    if (errorParam) {
      reportWarning(
        new Error('SSO callback: provider returned an error'),
        'sso_callback_error_param',
        ticketContext(),
      );
    } else if (!ticket) {
      reportWarning(
        new Error('SSO callback: reached with no ticket'),
        'sso_callback_no_ticket',
        ticketContext(),
      );
    }
    // Only the first mount's view of the address counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Waiting for the service to start.
  useEffect(() => {
    if (loaded || !ticket || errorParam || gaveUp) return;
    const started = Date.now();
    triggerReloadHook();
    const nudge = setInterval(triggerReloadHook, serviceNudgeEvery_ms);
    const limit = setTimeout(() => {
      setGaveUp(true);
      reportFailure(
        new Error('SSO callback: Clerk never initialized'),
        'sso_callback_clerk_never_loaded',
        {
          waitedMs: Date.now() - started,
          clerkLoaded: loaded,
          clerkInstanceLoaded: client?.loaded ?? false,
          hasSignInResource: client?.hasSignInResource() ?? false,
          ticketExpiresInSec: ticketTimeToLive(ticket),
          ...ticketContext(),
        },
      );
    }, serviceWaitLimit_ms);
    return () => {
      clearInterval(nudge);
      clearTimeout(limit);
    };
  }, [loaded, ticket, errorParam, gaveUp, waitRound, client]);

  // The service is up: sign in with the ticket (once per ticket, however
  // often the page mounts).
  useEffect(() => {
    if (!ready || !ticket || !client) return;
    if (client.hasSignInResource()) {
      void runTicketSignIn(client, ticket);
    } else {
      reportFailure(
        new Error('SSO callback: Clerk loaded but signIn resource missing'),
        'sso_callback_signin_resource_missing',
        { waitedMs: 0, ticketExpiresInSec: ticketTimeToLive(ticket) },
      );
    }
  }, [ready, client, ticket]);

  useEffect(() => {
    if (status?.status === 'done') navigate('/', { replace: true });
  }, [status, navigate]);

  if (message === null && !gaveUp) {
    return (
      <div className="zuvor-screen-scroll">
        <LoadingScreen label="Finishing sign-in…" iconSize={48} />
      </div>
    );
  }

  const tryAgain = () => {
    const ttl = ticket ? ticketTimeToLive(ticket) : null;
    if (gaveUp && ttl !== null && ttl > 0) {
      setGaveUp(false);
      setWaitRound((n) => n + 1);
      return;
    }
    navigate('/', { replace: true });
  };

  return (
    <div className="zuvor-sso-callback">
      <div className="zuvor-sso-card" role="alert">
        <Logo variant="icon" size={48} alt="" />
        <h1>Sign-in failed</h1>
        <p>{gaveUp ? 'Sign-in service failed to initialize. Please try again.' : message}</p>
        <button type="button" className="zuvor-signin-primary" onClick={tryAgain} autoFocus>
          Try again
        </button>
      </div>
    </div>
  );
}
