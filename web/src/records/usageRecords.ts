// Records of the AI usage settings and of the admin console.

export interface UsageSummary {
  thisMonthUsd: number;
  allTimeUsd: number;
  invocationCount: number;
  lastInvocationAt: string | null;
}

export interface UsageTimeseries {
  buckets: Array<{ day: string; operation: string; totalUsd: number }>;
}

export interface Invocation {
  id: string;
  createdAt: string;
  operation: string;
  // "error" marks a failed call.
  status: string;
  // "byok" for the user's own key.
  fundingSource: string;
  keyLabel: string | null;
  model: string | null;
  inputTokens: number | null;
  outputTokens: number | null;
  audioSeconds: number | null;
  latencyMs: number | null;
  costStatus: string;
  costUsdCharged: number | null;
}

export interface InvocationList {
  invocations: Invocation[];
  nextCursor?: string | null;
}

export interface UsageKey {
  id: string;
  keyPrefix: string;
  // Null means "openai".
  provider: string | null;
  label: string | null;
  revokedAt: string | null;
  invocationCount: number;
  totalUsd: number;
}

export interface UsageKeyList {
  keys: UsageKey[];
}

export interface AdminOverview {
  users: { total: number; new7d: number; active30d: number; new30d: number };
  shares: { total: number; totalViews: number; recordings: number; images: number; audio: number };
  platforms: Array<{ platform: string; count: number }>;
  // Most used first.
  versions: Array<{ version: string; count: number }>;
}

export interface AdminHealth {
  db: { ok: boolean; latencyMs: number | null };
  worker: { env: string };
}

export interface DesktopReleaseList {
  releases: Array<{
    id: string;
    version: string;
    target: string;
    arch: string;
    published_at: string;
  }>;
}

export interface AccountMergeEntry {
  id: string;
  merged_at: string;
  winner_user_id: string;
  loser_user_id: string;
  loser_email_snapshot: string | null;
  counts_moved: Record<string, number>;
  initiated_by_clerk_id: string | null;
}

export interface AdminAuditList {
  entries: Array<{
    id: string;
    created_at: string;
    action: string;
    admin_user_id: string;
    target_user_id: string | null;
    details: unknown;
  }>;
}

export interface AdminUserRow {
  id: string;
  displayName: string | null;
  email: string | null;
  role: 'admin' | 'user';
  lastSeenAt: string | null;
  lastLoginAt: string | null;
  lastSeenVersion: string | null;
  lastSeenPlatform: string | null;
  sharesCount: number;
}

export interface AdminUserList {
  users: AdminUserRow[];
  total: number;
}

export interface AdminUserSessions {
  windowDays: number;
  activeHours: Array<{ hour: string; refreshes: number; zuvos: number }>;
}
