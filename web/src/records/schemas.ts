// The JSON records the pages and the backend exchange. Field names are the
// wire's. Requests the pages build are checked before they are sent, and
// the answers a capture's flow depends on are checked when they arrive;
// the other records are typed only, so a field the backend adds or a value
// it starts to use does not break a page that does not look at it.
import { z } from 'zod';
import { normalizeMediaType, supportedMediaTypes } from './mediaTypes';

const whole = z.number().int();
const positive = whole.positive();
const isoTime = z.string();

export const meetingContextSchema = z.object({
  provider: z.enum(['google', 'microsoft', 'caldav']),
  connectionId: z.string(),
  eventId: z.string(),
  calendarId: z.string().optional(),
  title: z.string(),
  startsAt: isoTime,
  endsAt: isoTime,
  timezone: z.string().optional(),
  meetingUrl: z.url().optional(),
  meetingProvider: z.enum(['google_meet', 'zoom', 'teams', 'webex', 'unknown']).optional(),
  organizerEmail: z.email().optional(),
  attendeeCount: whole.min(0).optional(),
  attendees: z
    .array(
      z.object({
        email: z.string().optional(),
        displayName: z.string().max(200).optional(),
        responseStatus: z.string().max(80).optional(),
      }),
    )
    .max(100)
    .optional(),
  agendaPreview: z.string().max(2000).optional(),
  location: z.string().max(1000).optional(),
  isRecurring: z.boolean().optional(),
  sourceUpdatedAt: isoTime.optional(),
  selectedAt: isoTime,
});
export type MeetingContext = z.infer<typeof meetingContextSchema>;

export const shareCreationRequestSchema = z.object({
  contentType: z.preprocess(
    (value) => (typeof value === 'string' ? normalizeMediaType(value) : value),
    z.enum(supportedMediaTypes),
  ),
  sizeBytes: positive,
  durationMs: positive.optional(),
  width: positive.optional(),
  height: positive.optional(),
  title: z.string().max(200).optional(),
  description: z.string().max(4000).optional(),
  meetingContext: meetingContextSchema.optional(),
});
export type ShareCreationRequest = z.input<typeof shareCreationRequestSchema>;

export const uploadTargetSchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('resumable'), sessionUri: z.url(), mimeType: z.string() }),
  z.object({
    kind: z.literal('presigned-put'),
    url: z.url(),
    headers: z.record(z.string(), z.string()),
    storageRef: z.string(),
  }),
]);
export type UploadTarget = z.infer<typeof uploadTargetSchema>;

export const shareCreationAnswerSchema = z.object({
  shareId: z.string(),
  upload: uploadTargetSchema,
});
export type ShareCreationAnswer = z.infer<typeof shareCreationAnswerSchema>;

export interface ShareCompletion {
  storageRef?: string;
  driveFileId?: string;
}
export interface ViewerAnswer {
  viewerUrl: string;
}

export const transcriptSegmentsSchema = z.object({
  status: z.enum(['none', 'pending', 'ready', 'failed']),
  count: whole.min(0),
  segments: z.array(
    z.object({
      index: whole.min(0),
      startMs: z.number().min(0),
      endMs: z.number().positive(),
      contentType: z.string(),
      sizeBytes: z.number(),
    }),
  ),
});
export type TranscriptSegments = z.infer<typeof transcriptSegmentsSchema>;

export type ProcessingStatus = 'none' | 'pending' | 'ready' | 'failed';
export type AudioTrack = 'unknown' | 'present' | 'absent';

// A share as the backend sends it: what the pages call a Zuvo item.
export interface ShareRecord {
  id: string;
  contentType: string;
  sizeBytes: number;
  durationMs: number | null;
  title: string | null;
  status: 'pending' | 'active' | 'deleted';
  viewCount: number;
  openCount: number;
  createdAt: string;
  viewerUrl: string;
  lastCommentAt: string | null;
  commentsEnabled: boolean;
  allowAnonComments: boolean;
  notifyOnView: boolean;
  allowDownload?: boolean | null;
  allowDownloadEffective?: boolean;
  commentCount: number;
  transcript: unknown | null;
  transcriptStatus: 'none' | 'pending' | 'ready' | 'partial' | 'failed';
  transcriptError: string | null;
  description: string | null;
  descriptionStatus: ProcessingStatus;
  meetingContext?: MeetingContext | null;
  audioTrack: AudioTrack;
  archivedAt: string | null;
  deletedAt?: string | null;
  topicIds: string[];
  pinnedTopicIds?: string[];
  priorVersionCount: number;
  contentVersion?: number;
  hasThumbnail: boolean;
  hasKeyframes?: boolean;
  hasPrimaryContent?: boolean;
  mediaSegmentsStatus?: TranscriptSegments['status'];
  mediaSegmentsCount?: number;
  mediaSegmentsError?: string | null;
  thumbnailSizeClass: string | null;
  thumbnailStatus?: ProcessingStatus;
  fileStatus: 'ok' | 'missing' | 'forbidden';
  hasVoice: boolean;
  voiceDurationMs: number | null;
  hasCam: boolean;
  camOffsetMs: number | null;
  ownerToken: string;
  ownerDisplayName?: string | null;
}

const audioTracks: ReadonlySet<string> = new Set(['unknown', 'present', 'absent']);

// An absent or unfamiliar audio-track value reads as "unknown": the pages
// then neither promise nor deny sound.
export function normalizeShareRecord<T extends { audioTrack?: unknown }>(
  raw: T,
): T & { audioTrack: AudioTrack } {
  const track = typeof raw.audioTrack === 'string' && audioTracks.has(raw.audioTrack);
  return { ...raw, audioTrack: track ? (raw.audioTrack as AudioTrack) : 'unknown' };
}

export interface SharedWithMeItem {
  shareId: string;
  contentType: string;
  title: string | null;
  viewerUrl: string;
  createdAt: string;
  lastViewedAt: string;
  sizeBytes: number;
  durationMs: number | null;
  hasThumbnail: boolean;
  ownerName: string | null;
  recipientToken?: string;
  topicIds: string[];
  topics: Array<{ id: string; name: string; pinned: boolean }>;
}

export interface StorageConnection {
  id: string;
  provider: 'google_drive' | 's3';
  externalAccountId: string;
  isActive: boolean;
  revoked: boolean;
  createdAt: string;
  folderName?: string;
  folderId?: string;
  usedBytes?: number;
  shareCount?: number;
}

export interface CalendarConnection {
  id: string;
  provider: 'google';
  capability: 'calendar_read';
  externalAccountId: string;
  grantedScopes: string[];
  revoked: boolean;
  createdAt: string;
}

export const trackedLinkCreationSchema = z.object({
  label: z.string().min(1).max(200),
  notifyOnAccess: z.boolean().optional(),
  allowDownload: z.boolean().nullable().optional(),
});
export type TrackedLinkCreation = z.infer<typeof trackedLinkCreationSchema>;

export interface TrackedLink {
  id: string;
  label: string;
  viewerUrl: string;
  viewCount: number;
  lastViewedAt: string | null;
  createdAt: string;
  notifyOnAccess: boolean;
  allowDownload?: boolean | null;
  allowDownloadEffective?: boolean;
}

export const commentAnchorKinds = [
  'image-pin',
  'image-rect',
  'image-freehand',
  'video-range',
  'audio-range',
  'doc-rect',
] as const;
// The anchor's own fields are the annotation editor's; only its kind is
// shared here.
export const commentAnchorSchema = z.looseObject({ kind: z.enum(commentAnchorKinds) });
export type CommentAnchor = z.infer<typeof commentAnchorSchema>;

export interface CommentReply {
  id: string;
  author: string;
  isOwner: boolean;
  isAuthenticated: boolean;
  body: string;
  createdAt: string;
  anchor?: CommentAnchor | null;
}
export interface Comment extends CommentReply {
  timestampMs: number | null;
  replies: CommentReply[];
}

const newReplyShape = {
  body: z.string().trim().min(1).max(2000),
  anonToken: z.uuid().optional(),
  anonName: z.string().min(1).max(80).optional(),
  childShareId: z.string().optional(),
  anchor: commentAnchorSchema.nullable().optional(),
};
export const newReplySchema = z.object(newReplyShape);
export const newCommentSchema = z.object({
  ...newReplyShape,
  timestampMs: whole.min(0).nullable().optional(),
});
export type NewComment = z.input<typeof newCommentSchema>;
export type NewReply = z.input<typeof newReplySchema>;

export type NotificationKind = 'comment' | 'link_open' | 'share_view';
export interface ChannelPrefs {
  osNotif: boolean;
  email: boolean;
}
export type NotificationPrefs = Record<NotificationKind, ChannelPrefs>;

export interface NotificationRecord {
  id: string;
  eventType: NotificationKind;
  shareId: string;
  shareTitle: string | null;
  trackedLinkId: string | null;
  actorName: string;
  body: string;
  metadata: { excerpt?: string; country?: string | null };
  readAt: string | null;
  archivedAt: string | null;
  createdAt: string;
}
export interface NotificationList {
  notifications: NotificationRecord[];
  hasMore: boolean;
}

export interface Preferences {
  theme: 'light' | 'dark' | 'auto';
  notificationPrefs: NotificationPrefs;
}
export type PreferencesChange = Partial<Preferences>;

// GET /api/user/me as the backend sends it.
export interface MeAnswer {
  id: string;
  email: string;
  displayName: string | null;
  avatarUrl: string | null;
  hasOpenAiKey: boolean;
  hasStorageConnection: boolean;
  preferredTimezone: string | null;
  notificationPrefs: NotificationPrefs;
  role: string;
  shareDefaults?: unknown;
  transcriptionLanguage?: string | null;
}

// What the current-user cache keeps of it; an answer without an id is no
// user at all.
export const currentUserSchema = z.object({
  id: z.string().min(1),
  email: z.string(),
  displayName: z.string().nullable(),
  avatarUrl: z.string().nullable(),
  hasOpenAiKey: z.boolean(),
  hasStorageConnection: z.boolean(),
  preferredTimezone: z.string().nullable(),
  notificationPrefs: z.custom<NotificationPrefs>((v) => typeof v === 'object' && v !== null),
  role: z.string(),
});
export type CurrentUser = z.infer<typeof currentUserSchema>;

export interface MergeStats {
  userId: string;
  primaryEmail: string | null;
  joinedAt: string;
  zuvos: number;
  comments: number;
  trackedLinks: number;
  drives: number;
}
export const mergeCodeRequestSchema = z.object({
  identifier: z.string().min(1),
  identifierType: z.enum(['email', 'oauth']),
  code: z.string().min(1),
});
export type MergeCodeRequest = z.infer<typeof mergeCodeRequestSchema>;
export interface MergeAddressRequest {
  email: string;
}
export interface MergeAck {
  ok: true;
}
export type MergeCheck =
  | {
      eligible: true;
      currentUserId: string;
      otherUserId: string;
      currentStats: MergeStats;
      otherStats: MergeStats;
      verificationToken: string;
      verificationTokenExpiresAt: string;
    }
  | { eligible: false; reason: string };
export interface MergeRequest {
  winnerUserId: string;
  loserUserId: string;
  verificationToken: string;
}
export interface MergeAnswer {
  signOutRequired: boolean;
  clerkCleanupWarnings: string[];
}

export interface Visit {
  id: string;
  startedAt: string;
  lastSeenAt: string;
  trackedLinkId: string | null;
  focusSeconds: number | null;
  playedSeconds: number | null;
  completionPct: number | null;
  country: string | null;
  userAgent: string | null;
  referrer: string | null;
  activityCount: number;
  downloaded: boolean;
  isBot: boolean;
}
export interface Viewer {
  viewerKey: string;
  firstSeen: string;
  lastSeen: string;
  country: string | null;
  userAgent: string | null;
  referrer: string | null;
  viewCount: number;
  bestCompletionPct: number | null;
  bestWatchSeconds: number | null;
  bestPlayedSeconds: number | null;
  bestFocusSeconds: number | null;
  totalFocusSeconds: number;
  viewerUserId: string | null;
  viewerName: string | null;
  viewerEmail: string | null;
  viewerAvatarUrl: string | null;
  anonName: string | null;
  visitorKnown: boolean;
  networkCount: number;
  links: string[] | null;
  visits: Visit[];
}
export interface LinkSummary {
  id: string | null;
  label: string;
  passwordRequired: boolean;
  identityGate: unknown;
}
export interface ViewsAnswer {
  totalUniqueViewers: number;
  viewers: Viewer[];
  links: LinkSummary[];
}
export interface ViewActivity {
  events: Array<{ at: string; kind: string; detail: Record<string, unknown> | null }>;
}
