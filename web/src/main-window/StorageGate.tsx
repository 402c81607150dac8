// Keeps a user without a storage connection on the onboarding page.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Navigate, useLocation } from 'react-router';
import { getCurrentUser } from '../api';
import { LoadingScreen } from '../components/LoadingScreen';
import { useSession } from './session';

export const onboardingCompleteEvent = 'zuvor:onboarding-complete';

type Gate = 'unknown' | 'connected' | 'not-connected';

export function StorageGate({
  onboarding,
  children,
}: {
  onboarding: ReactNode;
  children: ReactNode;
}) {
  const { tokens } = useSession();
  const { pathname } = useLocation();
  const [gate, setGate] = useState<Gate>('unknown');
  // The onboarding page saw the connection itself: a cached record that
  // still lags behind must not send the user back.
  const completed = useRef(false);
  useEffect(() => {
    let live = true;
    getCurrentUser(tokens).then(
      (user) =>
        live &&
        setGate(user.hasStorageConnection || completed.current ? 'connected' : 'not-connected'),
      // Never lock the user out over a failed read: the uploads will say
      // what is wrong if storage really is missing.
      () => live && setGate('connected'),
    );
    return () => {
      live = false;
    };
  }, [tokens, pathname]);
  useEffect(() => {
    const done = () => {
      completed.current = true;
      setGate('connected');
    };
    window.addEventListener(onboardingCompleteEvent, done);
    return () => window.removeEventListener(onboardingCompleteEvent, done);
  }, []);
  const onOnboarding = pathname === '/onboarding';
  if (gate === 'unknown') {
    return (
      <div className="zuvor-screen-scroll">
        <LoadingScreen label="Loading…" />
      </div>
    );
  }
  if (gate === 'not-connected') {
    if (!onOnboarding) return <Navigate to="/onboarding" replace />;
    return <div className="zuvor-screen-scroll">{onboarding}</div>;
  }
  if (onOnboarding) return <Navigate to="/" replace />;
  return <>{children}</>;
}
