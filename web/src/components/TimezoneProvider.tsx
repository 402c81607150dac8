// The time zone the pages write dates in: the user's preferred one, else
// the browser's.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { browserTimeZone } from '../helpers/dates';

export interface TimezoneContextValue {
  timezone: string;
  preferredTimezone: string | null;
  setTimezone(zone: string): Promise<void>;
}

const TimezoneContext = createContext<TimezoneContextValue | null>(null);

export function TimezoneProvider({
  load,
  save,
  children,
}: {
  load: () => Promise<string | null>;
  save: (zone: string) => Promise<void>;
  children: ReactNode;
}) {
  const [preferred, setPreferred] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    load().then(
      (zone) => live && setPreferred(zone),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [load]);
  const value = useMemo<TimezoneContextValue>(
    () => ({
      timezone: preferred ?? browserTimeZone(),
      preferredTimezone: preferred,
      // Saved first: a zone the backend refused is not shown as chosen.
      setTimezone: async (zone) => {
        await save(zone);
        setPreferred(zone);
      },
    }),
    [preferred, save],
  );
  return <TimezoneContext.Provider value={value}>{children}</TimezoneContext.Provider>;
}

export function useTimezone(): TimezoneContextValue {
  const value = useContext(TimezoneContext);
  if (!value) throw new Error('useTimezone must be used inside TimezoneProvider');
  return value;
}
