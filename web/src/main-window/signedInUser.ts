import { useState } from 'react';
import { useCurrentUser } from '../api';
import type { CurrentUser } from '../records/schemas';
import { useSession } from './session';

// The signed-in user's record, the last one loaded while a fresh copy is on
// its way: every profile sync drops the cached record, and the frame should
// not lose the user's name and avatar each time the window gains focus.
export function useSignedInUser(): CurrentUser | null {
  const { tokens } = useSession();
  const user = useCurrentUser(tokens);
  const [last, setLast] = useState<CurrentUser | null>(user);
  if (user && user !== last) setLast(user);
  return user ?? last;
}
