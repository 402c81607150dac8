import { useEffect, useMemo } from 'react';
import { api, createPageApi } from '../../api';
import { onPendingCapturesCleared } from '../../auth/pageAccounts';
import { registerDragDrop } from '../../library/drop';
import { LibraryPage as Library, type LibraryNative } from '../../library/LibraryPage';
import { dropPreviewCachesExcept } from '../../library/previews';
import { writeText } from '../../native/clipboard';
import { openUrl } from '../../native/opener';
import { uploadFilePathShare } from '../../upload';
import { cancelUpload, canRetryUpload, retryUpload } from '../../upload/retry';
import { useSession } from '../session';

// The import review of the still captures takes a small dropped file.
const importDropped = (file: File) =>
  window.dispatchEvent(new CustomEvent('zuvor:import-dropped-file', { detail: { file } }));

// Loaded on first use: the library, written against the page adapter with
// the signed-in user's tokens.
export default function LibraryPage() {
  const session = useSession();
  const pageApi = useMemo(
    () => createPageApi({ client: api, tokens: session.tokens }),
    [session.tokens],
  );
  const native = useMemo<LibraryNative>(
    () => ({
      writeLink: writeText,
      openExternal: openUrl,
      registerDragDrop,
      uploadPath: (path) => uploadFilePathShare({ tokens: session.tokens }, path),
      importFile: importDropped,
      cancelUpload,
      retryUpload,
      canRetryUpload,
    }),
    [session.tokens],
  );
  const signedIn = useMemo(() => session.accounts.map((a) => a.id), [session.accounts]);
  // The last account signing out takes every preview picture with it.
  useEffect(() => onPendingCapturesCleared(() => void dropPreviewCachesExcept([])), []);
  if (session.activeId === null) return null;
  return (
    <Library
      key={session.activeId}
      api={pageApi}
      userId={session.activeId}
      signedInUserIds={signedIn}
      native={native}
    />
  );
}
