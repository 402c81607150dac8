// What the S3 form sends, and the line it shows when the backend says no.
import { ApiError } from '../api';
import { readableFailure } from '../api/failureText';

export interface S3Fields {
  accessKeyId: string;
  secretAccessKey: string;
  endpoint: string;
  region: string;
  bucket: string;
  displayName: string;
}

export const defaultS3Endpoint = 'https://s3.amazonaws.com';

export type S3Request = Omit<S3Fields, 'displayName'> & { displayName?: string };

export function s3Request(fields: S3Fields): S3Request {
  const request: S3Request = {
    accessKeyId: fields.accessKeyId.trim(),
    secretAccessKey: fields.secretAccessKey.trim(),
    endpoint: fields.endpoint.trim(),
    region: fields.region.trim(),
    bucket: fields.bucket.trim(),
  };
  const name = fields.displayName.trim();
  if (name !== '') request.displayName = name;
  return request;
}

export function s3Complete(fields: S3Fields): boolean {
  const r = s3Request(fields);
  return [r.accessKeyId, r.secretAccessKey, r.endpoint, r.region, r.bucket].every((v) => v !== '');
}

const knownCodes: Record<string, string> = {
  bucket_not_found: 'Bucket not found. Check the bucket name and endpoint.',
  bad_credentials: 'Access key rejected. Check the access key ID and secret.',
  no_write_access:
    'Credentials work but the bucket denies writes. Grant s3:PutObject + s3:DeleteObject.',
  network: "Couldn't reach the endpoint. Check the URL and try again.",
};

function bodyError(error: ApiError): unknown {
  try {
    const body: unknown = JSON.parse(error.rawBody);
    if (typeof body === 'object' && body !== null) return (body as { error?: unknown }).error;
  } catch {
    // Not JSON: no candidate from the body.
  }
  return undefined;
}

export function s3ErrorText(error: unknown): string {
  if (typeof error === 'object' && error !== null) {
    const e = error as { reason?: unknown; code?: unknown; body?: unknown };
    const body =
      error instanceof ApiError
        ? bodyError(error)
        : typeof e.body === 'object' && e.body !== null
          ? (e.body as { error?: unknown }).error
          : undefined;
    for (const candidate of [e.reason, e.code, body]) {
      if (typeof candidate === 'string' && Object.hasOwn(knownCodes, candidate)) {
        return knownCodes[candidate]!;
      }
    }
  }
  if (error instanceof Error && error.message) return readableFailure(error.message);
  const message = (error as { message?: unknown } | null)?.message;
  if (!(error instanceof Error) && typeof message === 'string' && message) {
    return readableFailure(message);
  }
  return "Couldn't connect. Please try again.";
}
