// One named method per backend operation. Each takes the token provider
// first, then its own arguments. Identifiers are always percent-encoded
// into the path: an id is data and never changes which resource is meant.
import {
  shareCreationAnswerSchema,
  shareCreationRequestSchema,
  trackedLinkCreationSchema,
  newCommentSchema,
  newReplySchema,
  mergeCodeRequestSchema,
  normalizeShareRecord,
  type CalendarConnection,
  type Comment,
  type MeAnswer,
  type MergeAck,
  type MergeAnswer,
  type MergeCheck,
  type MergeCodeRequest,
  type MergeRequest,
  type NewComment,
  type NewReply,
  type NotificationList,
  type NotificationRecord,
  type Preferences,
  type PreferencesChange,
  type ShareCompletion,
  type ShareCreationAnswer,
  type ShareCreationRequest,
  type ShareRecord,
  type SharedWithMeItem,
  type StorageConnection,
  type TrackedLink,
  type TrackedLinkCreation,
  type TranscriptSegments,
  type ViewActivity,
  type ViewsAnswer,
} from '../records/schemas';
import type {
  CreatedDevKey,
  DevKeyList,
  Identity,
  RegeneratedRelease,
  ReleaseList,
  ShareAccess,
  SpeakerIdentityAnswer,
  SpeakerIdentityList,
  TrackedLinkAccess,
  UnseenReleases,
  VoiceProfileAnswer,
} from '../records/accountRecords';
import type {
  AccountMergeEntry,
  AdminAuditList,
  AdminHealth,
  AdminOverview,
  AdminUserList,
  AdminUserSessions,
  DesktopReleaseList,
  InvocationList,
  UsageKeyList,
  UsageSummary,
  UsageTimeseries,
} from '../records/usageRecords';
import type {
  AiKeyStatusAnswer,
  LibraryBootstrap,
  ShareCounts,
  ShareVersion,
  Topic,
} from '../records/libraryRecords';
import { browserTimeZone } from '../helpers/dates';
import { ApiError, errorKind, ReleasesAuthError } from './errors';
import { saveAccountExport, saveZuvoDownload, saveToDownloads, revealSaved } from './files';
import { createRequester, type Requester, type TokenProvider } from './request';
import { streamShareStatuses, type StatusItem, type StatusUpdate } from './statusStream';
import { desktopFetch, type BackendResponse, type BodyLike } from './transport';

const e = encodeURIComponent;

type QueryValue = string | number | boolean | null | undefined | readonly string[];

// Only the parameters that are given; a list gives one parameter per item.
export function query(params: Record<string, QueryValue>): string {
  const search = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value === undefined || value === null || value === false) continue;
    if (Array.isArray(value)) for (const item of value) search.append(name, item);
    else search.append(name, String(value));
  }
  const text = search.toString();
  return text ? `?${text}` : '';
}

export interface ListQuery {
  archived?: boolean;
  trash?: boolean;
  topicIds?: readonly string[];
  kind?: string;
  cursor?: string;
  limit?: number;
  light?: boolean;
}

const listQuery = (q: ListQuery = {}) => ({
  archived: q.archived ? 'true' : undefined,
  trash: q.trash ? 'true' : undefined,
  topic: q.topicIds,
  kind: q.kind,
  cursor: q.cursor,
  limit: q.limit,
  light: q.light ? 'true' : undefined,
});

// A hint to the backend of how long it may work on a slow operation.
const regenerate_ms = '120000';
const longMedia_ms = '180000';
const timeoutHeader = 'x-zuvor-timeout-ms';
const sessionHeader = 'x-zuvor-recording-session';
// How much of a failed body the plain errors of the direct requests keep.
const failureBody_chars = 200;

export interface ShareStatusAnswer {
  share: unknown;
  etag: string | null;
}

export interface Upcoming {
  items: unknown[];
}

export type ApiClient = ReturnType<typeof createApiClient>;

export function createApiClient(requester: Requester | { origin: string }) {
  const r: Requester = 'json' in requester ? requester : createRequester(requester);
  const { json, raw } = r;
  const get = <T>(t: TokenProvider, path: string, headers?: Record<string, string>) =>
    json<T>(t, 'GET', path, headers ? { headers } : {});
  const post = <T>(
    t: TokenProvider,
    path: string,
    body?: unknown,
    headers?: Record<string, string>,
  ) => json<T>(t, 'POST', path, { body, headers });
  const patch = <T>(t: TokenProvider, path: string, body?: unknown) =>
    json<T>(t, 'PATCH', path, { body });
  const put = <T>(t: TokenProvider, path: string, body?: unknown) =>
    json<T>(t, 'PUT', path, { body });
  const del = <T = void>(t: TokenProvider, path: string) => json<T>(t, 'DELETE', path);

  async function plainFailure(response: BackendResponse): Promise<Error> {
    const text = await response.text().catch(() => '');
    return new Error(`${response.status}: ${text.slice(0, failureBody_chars)}`);
  }

  // The direct requests: a bearer token, the caller's content type, and a
  // plain error for a failed answer.
  async function direct(
    t: TokenProvider,
    method: string,
    path: string,
    body?: BodyLike,
    contentType?: string,
  ): Promise<BackendResponse> {
    const token = await r.requireToken(t);
    const headers: Record<string, string> = { authorization: `Bearer ${token}` };
    if (contentType) headers['content-type'] = contentType;
    const response = await r.send(method, path, headers, body);
    if (!response.ok) throw await plainFailure(response);
    return response;
  }

  const sessionHeaders = (token?: string | null) =>
    token ? { [sessionHeader]: token } : undefined;
  const durationQuery = (durationMs?: number) =>
    durationMs === undefined ? {} : { durationMs: Math.max(0, Math.floor(durationMs)) };
  const share = (id: string) => `/api/shares/${e(id)}`;

  const audioPeaks = new Map<string, Promise<unknown>>();

  return {
    requester: r,

    // Storage and calendar connections, account merge.
    listConnections: (t: TokenProvider) => get<StorageConnection[]>(t, '/api/storage/connections'),
    listCalendarConnections: (t: TokenProvider) =>
      get<CalendarConnection[]>(t, '/api/connections/calendar'),
    listUpcomingCalendarEvents: async (t: TokenProvider, from: string, to: string) =>
      (await get<Upcoming>(t, `/api/calendar/events/upcoming${query({ from, to })}`))?.items ?? [],
    startGoogleOAuth: (t: TokenProvider) =>
      get<{ url: string }>(t, '/api/storage/connections/google/start'),
    startGoogleCalendarOAuth: (t: TokenProvider) =>
      get<{ url: string }>(t, '/api/connections/google-calendar/start'),
    connectS3: (t: TokenProvider, settings: Record<string, unknown>) =>
      post<StorageConnection>(t, '/api/storage/connections/s3', settings),
    disconnect: (t: TokenProvider, id: string) => del(t, `/api/storage/connections/${e(id)}`),
    disconnectCalendarConnection: (t: TokenProvider, id: string) =>
      del(t, `/api/connections/calendar/${e(id)}`),
    activateConnection: (t: TokenProvider, id: string) =>
      post<StorageConnection>(t, `/api/storage/connections/${e(id)}/activate`),
    updateConnectionFolder: (t: TokenProvider, id: string, folderName: string) =>
      patch<StorageConnection>(t, `/api/storage/connections/${e(id)}/folder`, { folderName }),
    reconcileDrive: (t: TokenProvider, dryRun: boolean) =>
      post<unknown>(t, `/api/storage/reconcile?dryRun=${dryRun ? 'true' : 'false'}`),
    mergeRequestCode: (t: TokenProvider, request: { email: string }) =>
      post<MergeAck>(t, '/api/account/merge-request-code', request),
    mergeCheck: (t: TokenProvider, request: MergeCodeRequest) =>
      post<MergeCheck>(t, '/api/account/merge-check', mergeCodeRequestSchema.parse(request)),
    mergeAccounts: (t: TokenProvider, request: MergeRequest) =>
      post<MergeAnswer>(t, '/api/account/merge', request),

    // Library and search.
    listShares: (t: TokenProvider, q?: ListQuery) =>
      get<{ shares: ShareRecord[]; nextCursor?: string | null }>(
        t,
        `/api/shares${query(listQuery(q))}`,
      ),
    bootstrapLibrary: (t: TokenProvider, q?: ListQuery, options: { allTopics?: boolean } = {}) =>
      get<LibraryBootstrap>(
        t,
        `/api/library/bootstrap${query({
          ...listQuery(q),
          allTopics: options.allTopics === false ? 'false' : undefined,
        })}`,
      ),
    searchZuvos: async (
      t: TokenProvider,
      q: string,
      options: { limit?: number; includeArchived?: boolean; speakers?: readonly string[] } = {},
    ) => {
      const answer = await get<{ zuvos?: Array<{ id: string }>; mode?: string }>(
        t,
        `/api/zuvos/search${query({
          q,
          limit: options.limit,
          includeArchived: options.includeArchived ? 'true' : undefined,
          speaker: options.speakers,
        })}`,
      );
      return { ids: (answer?.zuvos ?? []).map((z) => z.id), mode: answer?.mode ?? 'keyword' };
    },
    listViewedByMe: (t: TokenProvider) => get<SharedWithMeItem[]>(t, '/api/shares/viewed-by-me'),
    getShareCounts: (t: TokenProvider) => get<ShareCounts>(t, '/api/shares/counts'),
    getShare: async (t: TokenProvider, id: string) => {
      const record = await get<ShareRecord>(t, share(id));
      return record && normalizeShareRecord(record);
    },
    getZuvosGraph: (
      t: TokenProvider,
      options: {
        kind?: string;
        topicIds?: readonly string[];
        archived?: boolean;
        scope?: string;
      } = {},
    ) =>
      get<unknown>(
        t,
        `/api/zuvos/graph${query({
          kind: options.kind,
          topicId: options.topicIds,
          archived: options.archived ? 'true' : undefined,
          scope: options.scope,
        })}`,
      ),

    // Share life cycle and media.
    createShare: async (
      t: TokenProvider,
      request: ShareCreationRequest,
      recordSessionToken?: string | null,
    ): Promise<ShareCreationAnswer> =>
      shareCreationAnswerSchema.parse(
        await post(
          t,
          '/api/shares',
          shareCreationRequestSchema.parse(request),
          sessionHeaders(recordSessionToken),
        ),
      ),
    createRecordingDraft: (
      t: TokenProvider,
      request: Record<string, unknown>,
      recordSessionToken?: string | null,
    ) =>
      post<{ shareId: string } & Record<string, unknown>>(
        t,
        '/api/shares/recording-drafts',
        request,
        sessionHeaders(recordSessionToken),
      ),
    startShareUpload: (t: TokenProvider, id: string, body?: Record<string, unknown>) =>
      post<unknown>(t, `${share(id)}/upload/start`, body),
    completeShare: (t: TokenProvider, id: string, storageRef: string) =>
      patch<ShareCompletion>(t, `${share(id)}/complete`, { storageRef }),
    completeSegmentedShare: (t: TokenProvider, id: string, durationMs: number) =>
      patch<unknown>(t, `${share(id)}/complete-segmented`, {
        durationMs: Math.max(1, Math.round(durationMs)),
      }),
    getShareSegments: (t: TokenProvider, id: string) =>
      get<TranscriptSegments>(t, `${share(id)}/segments`),
    listMediaSegments: (t: TokenProvider, id: string) =>
      get<TranscriptSegments>(t, `${share(id)}/media-segments`),
    startMediaSegmentUpload: (t: TokenProvider, id: string, body: Record<string, unknown>) =>
      post<unknown>(t, `${share(id)}/media-segments/start`, body),
    completeMediaSegmentUpload: (
      t: TokenProvider,
      id: string,
      segmentId: string,
      body?: Record<string, unknown>,
    ) => patch<unknown>(t, `${share(id)}/media-segments/${e(segmentId)}/complete`, body),
    clearMediaSegments: (t: TokenProvider, id: string) => del(t, `${share(id)}/media-segments`),
    getShareStatus: async (
      t: TokenProvider,
      id: string,
      etag?: string | null,
    ): Promise<ShareStatusAnswer | null> => {
      const token = await r.requireToken(t);
      const headers: Record<string, string> = {
        authorization: `Bearer ${token}`,
        ...(await r.versionHeaders()),
      };
      if (etag) headers['if-none-match'] = etag;
      const path = `${share(id)}/status`;
      const response = await r.send('GET', path, headers);
      if (response.status === 304) return null;
      if (!response.ok) throw await r.apiError('GET', path, response);
      return { share: await response.json(), etag: response.headers.get('etag') };
    },
    getShareStatuses: (t: TokenProvider, items: StatusItem[]) =>
      post<StatusUpdate>(t, '/api/shares/status', { items }),
    streamShareStatuses: (
      t: TokenProvider,
      items: StatusItem[],
      onUpdate: (update: StatusUpdate) => void,
      signal?: AbortSignal,
    ) => streamShareStatuses(r, t, items, onUpdate, signal),
    markThumbnailFailed: (t: TokenProvider, id: string, error: string) =>
      post<void>(t, `${share(id)}/thumbnail-failed`, { error }),
    attachThumbnail: (
      t: TokenProvider,
      id: string,
      bytes: BodyLike,
      contentType: string,
      variant = 'small-v2',
    ) =>
      raw<unknown>(
        t,
        'PUT',
        `${share(id)}/thumbnail${query({
          fmt: contentType === 'image/jpeg' ? 'jpeg' : undefined,
          variant,
        })}`,
        bytes,
        { contentType },
      ),
    attachVoice: (
      t: TokenProvider,
      id: string,
      bytes: BodyLike,
      contentType: string,
      durationMs: number,
    ) =>
      raw<unknown>(
        t,
        'POST',
        `${share(id)}/voice${query({ duration: Math.round(durationMs) })}`,
        bytes,
        {
          contentType,
        },
      ),
    attachExtractedAudio: (t: TokenProvider, id: string, bytes: BodyLike, contentType: string) =>
      raw<unknown>(t, 'POST', `${share(id)}/audio`, bytes, {
        contentType,
        headers: { [timeoutHeader]: longMedia_ms },
      }),
    attachTranscriptChunk: (
      t: TokenProvider,
      id: string,
      bytes: BodyLike,
      contentType: string,
      chunk: { index: number; startMs: number; endMs: number; final: boolean; replace?: boolean },
    ) =>
      raw<unknown>(
        t,
        'POST',
        `${share(id)}/transcript-chunk${query({
          index: chunk.index,
          startMs: chunk.startMs,
          endMs: chunk.endMs,
          final: chunk.final ? '1' : '0',
          replace: chunk.replace ? '1' : undefined,
        })}`,
        bytes,
        { contentType },
      ),
    markAudioTrackAbsent: (t: TokenProvider, id: string) =>
      post<void>(t, `${share(id)}/audio-track-absent`),
    attachCam: (
      t: TokenProvider,
      id: string,
      bytes: BodyLike,
      contentType: string,
      durationMs: number,
      offsetMs: number,
    ) =>
      raw<unknown>(
        t,
        'POST',
        `${share(id)}/cam${query({ duration: Math.round(durationMs), offset: Math.round(offsetMs) })}`,
        bytes,
        { contentType },
      ),
    getAudioPeaks: async (t: TokenProvider, id: string) => {
      const token = await t();
      if (!token) throw new ReleasesAuthError();
      const key = `${token}\u0000${id}`;
      let pending = audioPeaks.get(key);
      if (!pending) {
        pending = get<unknown>(async () => token, `${share(id)}/audio-peaks`, {
          [timeoutHeader]: longMedia_ms,
        }).finally(() => audioPeaks.delete(key));
        audioPeaks.set(key, pending);
      }
      return pending;
    },
    uploadKeyframes: (t: TokenProvider, id: string, body: BodyLike, boundary: string) =>
      raw<unknown>(t, 'POST', `${share(id)}/keyframes`, body, {
        contentType: `multipart/form-data; boundary=${boundary}`,
      }),
    fetchShareContent: (url: string) => fetchShareContent(url),
    downloadZuvoFile: (url: string, filename: string) => downloadZuvoFile(url, filename),
    transcribeShare: (t: TokenProvider, id: string) =>
      post<unknown>(t, `${share(id)}/transcribe`, {}),
    cancelTranscription: (t: TokenProvider, id: string) =>
      post<unknown>(t, `${share(id)}/transcribe/cancel`, {}),
    regenerateShareTitle: (t: TokenProvider, id: string) =>
      post<unknown>(t, `${share(id)}/regenerate-title`, {}, { [timeoutHeader]: regenerate_ms }),
    regenerateShareDescription: (t: TokenProvider, id: string) =>
      post<unknown>(
        t,
        `${share(id)}/regenerate-description`,
        {},
        { [timeoutHeader]: regenerate_ms },
      ),
    updateShareSettings: (t: TokenProvider, id: string, settings: Record<string, unknown>) =>
      patch<ShareRecord>(t, share(id), settings),
    updateShareMeta: (t: TokenProvider, id: string, meta: Record<string, unknown>) =>
      patch<ShareRecord>(t, share(id), meta),
    updateTranscriptSpeakers: (
      t: TokenProvider,
      id: string,
      transcriptSpeakers: unknown,
      transcriptSegments?: unknown,
    ) =>
      patch<ShareRecord>(t, share(id), {
        transcriptSpeakers,
        ...(transcriptSegments === undefined ? {} : { transcriptSegments }),
      }),
    deleteShare: (t: TokenProvider, id: string) => del(t, share(id)),
    restoreShare: (t: TokenProvider, id: string) => post<unknown>(t, `${share(id)}/restore`),
    permanentlyDeleteShare: (t: TokenProvider, id: string) =>
      post<unknown>(t, `${share(id)}/permanent`),
    listVersions: (t: TokenProvider, id: string) => get<ShareVersion[]>(t, `${share(id)}/versions`),
    startReplace: (t: TokenProvider, id: string, request: Record<string, unknown>) =>
      post<ShareCreationAnswer>(t, `${share(id)}/replace`, request),
    completeReplace: (t: TokenProvider, id: string, body: Record<string, unknown>) =>
      patch<unknown>(t, `${share(id)}/replace/complete`, body),
    restoreVersion: (t: TokenProvider, id: string, versionId: string) =>
      post<unknown>(t, `${share(id)}/versions/${e(versionId)}/restore`),
    setShareTopics: (t: TokenProvider, id: string, topicIds: string[]) =>
      put<unknown>(t, `${share(id)}/topics`, { topicIds }),
    dismissShareTopicSuggestion: (t: TokenProvider, id: string, topicId: string) =>
      del(t, `${share(id)}/topic-suggestions/${e(topicId)}`),
    confirmSpeakerIdentity: (t: TokenProvider, id: string, body: Record<string, unknown>) =>
      post<unknown>(t, `${share(id)}/speaker-identities`, body),
    unlinkSpeakerIdentity: (t: TokenProvider, id: string, identity: string) =>
      del(t, `${share(id)}/speaker-identities/${e(identity)}`),
    downloadTranscriptDebug: (t: TokenProvider, id: string) =>
      get<unknown>(t, `${share(id)}/transcript-debug`),
    listInterpretations: async (t: TokenProvider, id: string) =>
      (await get<{ interpretations?: unknown[] }>(t, `/api/zuvo/${e(id)}/interpretations`))
        ?.interpretations,
    getAiDirective: async (t: TokenProvider, id: string) =>
      (await get<{ directive?: unknown }>(t, `/api/zuvo/${e(id)}/ai-directive`))?.directive,
    regenerateAiDirective: (t: TokenProvider, id: string) =>
      post<unknown>(t, `/api/zuvo/${e(id)}/ai-directive/regenerate`),
    getKnowledge: async (t: TokenProvider, id: string) =>
      (await get<{ knowledge?: unknown }>(t, `/api/zuvo/${e(id)}/knowledge`))?.knowledge,
    regenerateKnowledge: (t: TokenProvider, id: string) =>
      post<unknown>(t, `/api/zuvo/${e(id)}/knowledge/regenerate`),
    downloadKnowledgeFile: (jsonText: string, filename: string) =>
      downloadKnowledgeFile(jsonText, filename),

    // Viewers, links, access and comments.
    listShareViews: (t: TokenProvider, id: string, options: { includeBots?: boolean } = {}) =>
      get<ViewsAnswer>(
        t,
        `${share(id)}/views${query({ includeBots: options.includeBots ? '1' : undefined })}`,
      ),
    getViewActivity: (t: TokenProvider, id: string, viewId: string) =>
      get<ViewActivity>(t, `${share(id)}/views/${e(viewId)}/activity`),
    listTrackedLinks: (t: TokenProvider, id: string) =>
      get<TrackedLink[]>(t, `${share(id)}/tracked-links`),
    createTrackedLink: (t: TokenProvider, id: string, link: TrackedLinkCreation) => {
      const checked = trackedLinkCreationSchema.parse(link);
      return post<TrackedLink>(t, `${share(id)}/tracked-links`, {
        label: checked.label,
        notifyOnAccess: checked.notifyOnAccess ?? false,
        allowDownload: checked.allowDownload ?? null,
      });
    },
    updateTrackedLink: (
      t: TokenProvider,
      id: string,
      linkId: string,
      change: Record<string, unknown>,
    ) => patch<TrackedLink>(t, `${share(id)}/tracked-links/${e(linkId)}`, change),
    deleteTrackedLink: (t: TokenProvider, id: string, linkId: string) =>
      del(t, `${share(id)}/tracked-links/${e(linkId)}`),
    listTrackedLinkViews: (t: TokenProvider, id: string, linkId: string) =>
      get<ViewsAnswer>(t, `${share(id)}/tracked-links/${e(linkId)}/views`),
    getShareAccess: (t: TokenProvider, id: string) => get<ShareAccess>(t, `${share(id)}/access`),
    updateShareAccess: (t: TokenProvider, id: string, access: Record<string, unknown>) =>
      put<ShareAccess>(t, `${share(id)}/access`, access),
    deleteSharePassword: (t: TokenProvider, id: string) => del(t, `${share(id)}/access/password`),
    getTrackedLinkAccess: (t: TokenProvider, linkId: string) =>
      get<TrackedLinkAccess>(t, `/api/tracked-links/${e(linkId)}/access`),
    updateTrackedLinkAccess: (t: TokenProvider, linkId: string, access: Record<string, unknown>) =>
      put<TrackedLinkAccess>(t, `/api/tracked-links/${e(linkId)}/access`, access),
    deleteTrackedLinkPassword: (t: TokenProvider, linkId: string) =>
      del(t, `/api/tracked-links/${e(linkId)}/access/password`),
    listComments: (t: TokenProvider, id: string) => get<Comment[]>(t, `/v/${e(id)}/comments`),
    postComment: (t: TokenProvider, id: string, comment: NewComment) =>
      post<Comment>(t, `/v/${e(id)}/comments`, newCommentSchema.parse(comment)),
    postReply: (t: TokenProvider, id: string, commentId: string, reply: NewReply) =>
      post<Comment>(t, `/v/${e(id)}/comments/${e(commentId)}/replies`, newReplySchema.parse(reply)),
    toggleCommentReaction: (t: TokenProvider, id: string, commentId: string, emoji: string) =>
      post<unknown>(t, `/v/${e(id)}/comments/${e(commentId)}/reactions`, { emoji }),
    deleteComment: (t: TokenProvider, id: string, commentId: string) =>
      del(t, `${share(id)}/comments/${e(commentId)}`),

    // User, identity, preferences, AI.
    getMe: (t: TokenProvider) => get<MeAnswer>(t, '/api/user/me'),
    getIdentity: (t: TokenProvider) => get<Identity>(t, '/api/user/identity'),
    requestAddEmail: (t: TokenProvider, email: string) =>
      post<Identity>(t, '/api/user/identity/emails', { email }),
    verifyAddEmail: (t: TokenProvider, email: string, code: string) =>
      post<Identity>(t, '/api/user/identity/emails/verify', { email, code }),
    deleteEmail: (t: TokenProvider, email: string) =>
      del(t, `/api/user/identity/emails/${e(email)}`),
    setPrimaryEmail: (t: TokenProvider, emailId: string) =>
      patch<Identity>(t, '/api/user/identity/primary-email', { emailId }),
    setPassword: (t: TokenProvider, newPassword: string, currentPassword?: string) =>
      put<Identity>(t, '/api/user/identity/password', { newPassword, currentPassword }),
    unlinkExternalAccount: (t: TokenProvider, account: string) =>
      del(t, `/api/user/identity/external-accounts/${e(account)}`),
    getPreferences: (t: TokenProvider) => get<Preferences>(t, '/api/user/me/preferences'),
    updatePreferences: (t: TokenProvider, change: PreferencesChange) =>
      patch<Preferences>(t, '/api/user/me/preferences', change),
    uploadAvatar: async (t: TokenProvider, image: Blob) =>
      (await direct(t, 'POST', '/api/user/avatar', image, image.type || 'image/png')).json(),
    deleteAvatar: (t: TokenProvider) => del(t, '/api/user/avatar'),
    exportAccountData: (t: TokenProvider, now?: Date) => exportAccountData(r, t, now),
    deleteAccount: (t: TokenProvider, confirmation: string) =>
      post<unknown>(t, '/api/user/account/delete', { confirmation }),
    setOpenAiKey: (t: TokenProvider, key: string) =>
      put<unknown>(t, '/api/user/openai-key', { key }),
    deleteOpenAiKey: (t: TokenProvider) => del(t, '/api/user/openai-key'),
    getOpenAiKeyStatus: (t: TokenProvider) =>
      get<AiKeyStatusAnswer>(t, '/api/user/openai-key/status'),
    getUsageSummary: (t: TokenProvider, timeZone = browserTimeZone()) =>
      get<UsageSummary>(t, `/api/account/usage/summary${query({ tz: timeZone })}`),
    getUsageTimeseries: (
      t: TokenProvider,
      from: string,
      to: string,
      timeZone = browserTimeZone(),
    ) =>
      get<UsageTimeseries>(t, `/api/account/usage/timeseries${query({ from, to, tz: timeZone })}`),
    listUsageInvocations: (t: TokenProvider, options: { cursor?: string; limit?: number } = {}) =>
      get<InvocationList>(t, `/api/account/usage/invocations${query(options)}`),
    listUsageKeys: (t: TokenProvider) => get<UsageKeyList>(t, '/api/account/usage/keys'),
    downloadUsageCsv: (t: TokenProvider, from: Date, to: Date) => downloadUsageCsv(r, t, from, to),
    getVoiceProfile: (t: TokenProvider) => get<VoiceProfileAnswer>(t, '/api/user/voice-profile'),
    getVoiceProfileAudio: async (t: TokenProvider) =>
      (await direct(t, 'GET', '/api/user/voice-profile/audio')).blob(),
    saveVoiceProfile: async (t: TokenProvider, recording: Blob, durationMs?: number) =>
      (
        await direct(
          t,
          'PUT',
          `/api/user/voice-profile${query(durationQuery(durationMs))}`,
          recording,
          recording.type || 'audio/webm',
        )
      ).json(),
    deleteVoiceProfile: (t: TokenProvider) => del(t, '/api/user/voice-profile'),
    listSpeakerIdentities: (t: TokenProvider) =>
      get<SpeakerIdentityList>(t, '/api/speaker-identities'),
    createSpeakerIdentity: (t: TokenProvider, body: Record<string, unknown>) =>
      post<SpeakerIdentityAnswer>(t, '/api/speaker-identities', body),
    updateSpeakerIdentity: (t: TokenProvider, id: string, change: Record<string, unknown>) =>
      patch<SpeakerIdentityAnswer>(t, `/api/speaker-identities/${e(id)}`, change),
    deleteSpeakerIdentity: (t: TokenProvider, id: string) =>
      del(t, `/api/speaker-identities/${e(id)}`),
    uploadSpeakerIdentitySample: async (
      t: TokenProvider,
      id: string,
      recording: Blob,
      durationMs?: number,
    ) =>
      (
        await direct(
          t,
          'PUT',
          `/api/speaker-identities/${e(id)}/sample${query(durationQuery(durationMs))}`,
          recording,
          recording.type || 'audio/webm',
        )
      ).json(),
    describeMedia: (t: TokenProvider, bytes: BodyLike, contentType: string) =>
      raw<unknown>(t, 'POST', '/api/describe-media', bytes, { contentType }),
    transcribeAudio: async (t: TokenProvider, recording: Blob) => {
      const answer = (await (
        await direct(t, 'POST', '/api/transcribe-audio', recording, recording.type || 'audio/webm')
      ).json()) as { text?: unknown };
      return typeof answer?.text === 'string' ? answer.text : '';
    },
    tts: async (t: TokenProvider, text: string) =>
      (await direct(t, 'POST', '/api/tts', JSON.stringify({ text }), 'application/json')).blob(),
    listDevKeys: (t: TokenProvider) => get<DevKeyList>(t, '/api/dev-keys'),
    createDevKey: (t: TokenProvider, name: string) =>
      post<CreatedDevKey>(t, '/api/dev-keys', { name }),
    revokeDevKey: (t: TokenProvider, id: string) => del(t, `/api/dev-keys/${e(id)}`),
    mintDeviceToken: (t: TokenProvider) => post<unknown>(t, '/api/auth/device-token', {}),

    // Topics.
    listTopics: (t: TokenProvider) => get<Topic[]>(t, '/api/topics'),
    listAllTopics: (t: TokenProvider) => get<Topic[]>(t, '/api/topics/all'),
    createTopic: (t: TokenProvider, name: string) => post<Topic>(t, '/api/topics', { name }),
    renameTopic: (t: TokenProvider, id: string, name: string) =>
      patch<Topic>(t, `/api/topics/${e(id)}`, { name }),
    pinTopic: (t: TokenProvider, id: string) => post<Topic>(t, `/api/topics/${e(id)}/pin`),
    unpinTopic: (t: TokenProvider, id: string) => post<Topic>(t, `/api/topics/${e(id)}/unpin`),
    mergeTopic: (t: TokenProvider, id: string, into: string) =>
      post<unknown>(t, `/api/topics/${e(id)}/merge${query({ into })}`),
    splitTopic: (t: TokenProvider, id: string, entityIds: string[]) =>
      post<unknown>(t, `/api/topics/${e(id)}/split`, { entityIds }),
    deleteTopic: (t: TokenProvider, id: string) => del(t, `/api/topics/${e(id)}`),

    // Notifications, feedback, release notes.
    listNotifications: (t: TokenProvider, archived = false) =>
      get<NotificationList>(t, `/api/notifications?archived=${archived ? 'true' : 'false'}`),
    getUnreadCount: (t: TokenProvider) =>
      get<{ count: number }>(t, '/api/notifications/unread-count'),
    updateNotification: (t: TokenProvider, id: string, change: Partial<NotificationRecord>) =>
      patch<NotificationRecord>(t, `/api/notifications/${e(id)}`, change),
    markAllRead: (t: TokenProvider) => post<unknown>(t, '/api/notifications/read-all', {}),
    submitFeedback: (t: TokenProvider, feedback: Record<string, unknown>) =>
      post<unknown>(t, '/api/feedback', feedback),
    listReleases: (
      t: TokenProvider,
      options: { limit?: number; offset?: number; notify?: boolean } = {},
    ) =>
      get<ReleaseList>(
        t,
        `/api/releases${query({ limit: options.limit, offset: options.offset, notify: options.notify ? 'true' : undefined })}`,
      ),
    getReleasesUnseenIds: (t: TokenProvider) => get<UnseenReleases>(t, '/api/releases/unseen-ids'),
    markReleaseSeen: (t: TokenProvider, id: string) =>
      post<unknown>(t, `/api/releases/${e(id)}/mark-seen`, {}),
    markAllReleasesSeen: (t: TokenProvider) => post<unknown>(t, '/api/releases/mark-all-seen', {}),

    // Administration.
    getAdminOverview: (t: TokenProvider) => get<AdminOverview>(t, '/api/admin/overview'),
    listAdminUsers: (
      t: TokenProvider,
      options: { q?: string; page?: number; limit?: number } = {},
    ) => get<AdminUserList>(t, `/api/admin/users${query(options)}`),
    getAdminUser: (t: TokenProvider, id: string) => get<unknown>(t, `/api/admin/users/${e(id)}`),
    getAdminUserZuvos: (t: TokenProvider, id: string, cursor?: string) =>
      get<unknown>(t, `/api/admin/users/${e(id)}/zuvos${query({ cursor })}`),
    getAdminUserTimeline: (t: TokenProvider, id: string, cursor?: string) =>
      get<unknown>(t, `/api/admin/users/${e(id)}/timeline${query({ cursor })}`),
    getAdminUserSessions: (t: TokenProvider, id: string) =>
      get<AdminUserSessions>(t, `/api/admin/users/${e(id)}/sessions`),
    setAdminUserRole: (t: TokenProvider, id: string, role: string) =>
      post<unknown>(t, `/api/admin/users/${e(id)}/role`, { role }),
    listAdminAudit: (
      t: TokenProvider,
      options: {
        limit?: number;
        admin_user_id?: string;
        target_user_id?: string;
        action?: string;
      } = {},
    ) => get<AdminAuditList>(t, `/api/admin/audit${query(options)}`),
    listAdminMerges: (t: TokenProvider) => get<AccountMergeEntry[]>(t, '/api/admin/merges'),
    getAdminHealth: (t: TokenProvider) => get<AdminHealth>(t, '/api/admin/health'),
    getAdminReleases: (t: TokenProvider) =>
      get<DesktopReleaseList>(t, '/api/admin/health/releases'),
    adminListReleases: (t: TokenProvider, options: { limit?: number; offset?: number } = {}) =>
      get<ReleaseList>(t, `/api/admin/releases${query(options)}`),
    adminUpdateRelease: (t: TokenProvider, id: string, change: Record<string, unknown>) =>
      patch<unknown>(t, `/api/admin/releases/${e(id)}`, change),
    adminDeleteRelease: (t: TokenProvider, id: string) => del(t, `/api/admin/releases/${e(id)}`),
    adminRegenerateRelease: (t: TokenProvider, id: string, notesInput?: string) =>
      post<RegeneratedRelease>(
        t,
        `/api/admin/releases/${e(id)}/regenerate`,
        notesInput ? { notesInput } : {},
      ),
    adminGetShadowConfig: (t: TokenProvider) =>
      get<unknown>(t, '/api/admin/transcribe-shadow/config'),
    adminUpdateShadowConfig: (t: TokenProvider, change: Record<string, unknown>) =>
      patch<unknown>(t, '/api/admin/transcribe-shadow/config', change),
    adminGetShadowSummary: (t: TokenProvider, days?: number) =>
      get<unknown>(t, `/api/admin/transcribe-shadow/summary${query({ days })}`),
    adminListShadowDivergent: (
      t: TokenProvider,
      options: { limit?: number; offset?: number; sort?: string } = {},
    ) => get<unknown>(t, `/api/admin/transcribe-shadow/divergent${query(options)}`),
    adminGetShadowDetail: (t: TokenProvider, id: string) =>
      get<unknown>(t, `/api/admin/transcribe-shadow/${e(id)}`),
    adminRunShadow: (t: TokenProvider, id: string) =>
      post<unknown>(t, `/api/admin/transcribe-shadow/${e(id)}/run`, {}),
    listSqlTraces: (t: TokenProvider) => get<unknown>(t, '/api/admin/sql-traces'),
    startSqlTrace: (t: TokenProvider, body?: Record<string, unknown>) =>
      post<unknown>(t, '/api/admin/sql-traces', body),
    getSqlTrace: (t: TokenProvider, id: string) =>
      get<unknown>(t, `/api/admin/sql-traces/${e(id)}`),
    stopSqlTrace: (t: TokenProvider, id: string) =>
      post<unknown>(t, `/api/admin/sql-traces/${e(id)}/stop`, {}),
    deleteSqlTrace: (t: TokenProvider, id: string) => del(t, `/api/admin/sql-traces/${e(id)}`),
    listSqlTraceQueries: (
      t: TokenProvider,
      id: string,
      options: {
        page?: number;
        pageSize?: number;
        search?: string;
        minDurationMs?: number;
        sortBy?: string;
        sortDir?: string;
      } = {},
    ) => get<unknown>(t, `/api/admin/sql-traces/${e(id)}/queries${query(options)}`),
    getSqlTraceQuery: (t: TokenProvider, id: string, queryId: string) =>
      get<unknown>(t, `/api/admin/sql-traces/${e(id)}/queries/${e(queryId)}`),
    downloadSqlTraceExport: async (t: TokenProvider, id: string, format: string) => {
      const path = `/api/admin/sql-traces/${e(id)}/export${query({ format })}`;
      const token = await r.requireToken(t);
      const response = await r.send('GET', path, { authorization: `Bearer ${token}` });
      if (!response.ok) {
        const rawBody = await response.text().catch(() => '');
        throw new ApiError({
          status: response.status,
          method: 'GET',
          path,
          reason: 'Export failed',
          code: null,
          rawBody,
          retryAfterSeconds: null,
        });
      }
      return response.blob();
    },
  };
}

// Share content is read with the owner's token in its URL, not a bearer.
export async function fetchShareContent(url: string): Promise<BackendResponse> {
  const target = url.includes('/content') ? url : `${url.replace(/\/+$/, '')}/content`;
  try {
    return await desktopFetch(target, { method: 'GET' });
  } catch (failure) {
    const message = typeof failure === 'string' ? failure : String((failure as Error)?.message);
    throw new Error(`Share content fetch failed (${errorKind(message) ?? 'transport_error'})`);
  }
}

export async function downloadZuvoFile(url: string, filename: string): Promise<string> {
  const path = await saveZuvoDownload(url, filename);
  await revealSaved(path);
  return path;
}

export async function downloadKnowledgeFile(jsonText: string, filename: string): Promise<string> {
  const path = await saveAccountExport(jsonText, filename);
  await revealSaved(path);
  return path;
}

// "2025-03-04T05-06-07": an ISO time that is also a file name everywhere.
export function exportStamp(now: Date): string {
  return now.toISOString().replace(/[:.]/g, '-').slice(0, 19);
}

async function exportAccountData(
  r: Requester,
  t: TokenProvider,
  now = new Date(),
): Promise<string> {
  const token = await r.requireToken(t);
  const response = await r.send('GET', '/api/user/account/export', {
    authorization: `Bearer ${token}`,
  });
  if (!response.ok) throw new Error(`Export failed: ${response.status}`);
  const path = await saveAccountExport(
    await response.text(),
    `zuvor-export-${exportStamp(now)}.json`,
  );
  await revealSaved(path);
  return path;
}

// A date as year-month-day in a time zone.
export function calendarDate(instant: Date, timeZone: string): string {
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
  }).formatToParts(instant);
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  return `${part('year')}-${part('month')}-${part('day')}`;
}

async function downloadUsageCsv(r: Requester, t: TokenProvider, from: Date, to: Date) {
  const tz = browserTimeZone();
  const path = `/api/account/usage/export.csv${query({
    from: from.toISOString(),
    to: to.toISOString(),
    tz,
  })}`;
  const token = await r.requireToken(t);
  const response = await r.send('GET', path, { authorization: `Bearer ${token}` });
  if (!response.ok) throw new Error(`CSV export failed: ${response.status}`);
  return saveToDownloads(
    await response.blob(),
    `zuvor-ai-usage-${calendarDate(from, tz)}-${calendarDate(to, tz)}.csv`,
  );
}
