// Records of the library, topics, versions and the AI key, as the pages of
// the library, the share detail and the settings read them.
import type { ShareRecord, StorageConnection } from './schemas';

// A topic: `name` is its slug; unpinned topics are the backend's suggestions.
export interface Topic {
  id: string;
  name: string;
  pinned: boolean;
  shareCount: number;
}

export interface ShareCounts {
  archived: number;
  trash: number;
}

// One page of the user's Zuvos.
export interface SharePage {
  items: ShareRecord[];
  nextCursor: string | null;
  hasMore: boolean;
}

// The library's first screen in one answer.
export interface LibraryBootstrap {
  connections: StorageConnection[];
  page: SharePage;
  topics: Topic[];
  counts: ShareCounts;
}

// An earlier file of a Zuvo, kept when it was replaced.
export interface ShareVersion {
  id: string;
  versionNumber: number;
  replacedAt: string;
  replacedByName: string | null;
  contentType: string;
  sizeBytes: number;
  durationMs: number | null;
  note: string | null;
}

export interface AiKeyStatusAnswer {
  hasKey: boolean;
  valid?: boolean | null;
  error?: string | null;
}
