// Records of the settings, the release notes and the sharing controls, as
// the settings, release-notes and share-detail pages read them.

export interface Release {
  id: string;
  title: string;
  // Items separated by " · ".
  summary: string | null;
  notesMarkdown: string | null;
  source: string;
  version: string | null;
  desktopVersion?: string | null;
  // Null for a draft.
  publishedAt: string | null;
  status: 'published' | 'draft';
  notifyUsers: boolean;
  updatedAt: string;
}

export interface ReleaseList {
  releases: Release[];
}

export interface UnseenReleases {
  ids: string[];
}

export interface RegeneratedRelease {
  release: Release;
}

// A developer key as listed: `keyPrefix` is safe to show.
export interface DevKey {
  id: string;
  name: string;
  keyPrefix: string;
  scopes: string[];
  createdAt: string;
  lastUsedAt: string | null;
  // Null while the key works.
  revokedAt: string | null;
}

export interface DevKeyList {
  keys: DevKey[];
}

// The backend hands the whole key out once, when it is made.
export interface CreatedDevKey extends DevKey {
  key: string;
}

export interface VoiceProfile {
  durationMs: number;
  sizeBytes: number;
  updatedAt: string;
  referenceStatus?: string | null;
}

export interface VoiceProfileAnswer {
  profile: VoiceProfile | null;
}

export interface SpeakerIdentity {
  id: string;
  displayName: string;
  emails: string[];
  sampleCount: number;
  confirmedSpeakerCount: number;
}

export interface SpeakerIdentityList {
  identities: SpeakerIdentity[];
}

export interface SpeakerIdentityAnswer {
  identity: SpeakerIdentity;
}

export type IdentityGate = 'open' | 'logged_in' | 'allowlist';

export interface ShareAccess {
  identityGate: IdentityGate;
  passwordRequired: boolean;
  hasPassword: boolean;
  // Shown only when the backend can show it; masked until revealed.
  password: string | null;
  expiresAt: string | null;
  allowlist: string[];
}

// A tracked link's own access; null fields read as "open" and false.
export interface TrackedLinkAccess extends Omit<ShareAccess, 'identityGate' | 'passwordRequired'> {
  identityGate: IdentityGate | null;
  passwordRequired: boolean | null;
  inherits: boolean;
}

export interface IdentityEmail {
  id: string;
  address: string;
  verified: boolean;
  primary: boolean;
}

export interface ExternalAccount {
  id: string;
  provider: string;
  emailAddress?: string;
  username?: string;
}

// The signed-in user's sign-in identity, answered by every change to it.
export interface Identity {
  emails: IdentityEmail[];
  hasPassword: boolean;
  externalAccounts: ExternalAccount[];
}
