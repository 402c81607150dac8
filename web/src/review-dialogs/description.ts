// The backend's suggested title and description for a capture under review:
// asked once per item; the user's own edits always win.
import { useEffect, useRef, useState } from 'react';
import { api, ApiError, type TokenProvider } from '../api';
import { reportFailure } from '../telemetry/report';

export type DescriptionState = 'pending' | 'ready' | 'skipped' | 'error';

// Files larger than this are not sent for a description: the request would
// take longer than the review.
export const kDescribeLimit_bytes = 20_971_520;

export function isNoKeyFailure(error: unknown): boolean {
  return error instanceof ApiError && (error.status === 412 || error.code === 'no_openai_key');
}

export interface DescribedFields {
  title: string;
  description: string;
  state: DescriptionState;
  setTitle(value: string): void;
  setDescription(value: string): void;
}

export function useMediaDescription(
  tokens: TokenProvider,
  item: { bytes: Uint8Array; mime: string } | null,
  initialTitle: string,
  failureTag: 'describe_media_preview' | 'describe_media_import',
  limit_bytes = Infinity,
): DescribedFields {
  const [title, setTitleState] = useState(initialTitle);
  const [description, setDescriptionState] = useState('');
  const tooLarge = item !== null && item.bytes.byteLength > limit_bytes;
  const [state, setState] = useState<DescriptionState>(tooLarge ? 'skipped' : 'pending');
  const edited = useRef({ title: false, description: false });

  useEffect(() => {
    if (!item || item.bytes.byteLength > limit_bytes) return;
    let live = true;
    api.describeMedia(tokens, item.bytes, item.mime).then(
      (answer) => {
        if (!live) return;
        const { title: t, description: d } = (answer ?? {}) as {
          title?: unknown;
          description?: unknown;
        };
        if (typeof t === 'string' && t.trim() && !edited.current.title) setTitleState(t);
        if (typeof d === 'string' && d.trim() && !edited.current.description)
          setDescriptionState(d);
        setState('ready');
      },
      (error: unknown) => {
        if (!live) return;
        if (isNoKeyFailure(error)) setState('skipped');
        else {
          setState('error');
          reportFailure(error, failureTag);
        }
      },
    );
    return () => {
      live = false;
    };
  }, [tokens, item, failureTag, limit_bytes]);

  return {
    title,
    description,
    state,
    setTitle: (value) => {
      edited.current.title = true;
      setTitleState(value);
    },
    setDescription: (value) => {
      edited.current.description = true;
      setDescriptionState(value);
    },
  };
}

// "Dec 15 at 10:04 PM" in the user's locale.
export function reviewDate(now: Date = new Date()): string {
  const month = now.toLocaleString(undefined, { month: 'short' });
  const time = now.toLocaleTimeString(undefined, {
    hour: 'numeric',
    minute: '2-digit',
    hour12: true,
  });
  return `${month} ${now.getDate()} at ${time}`;
}
