import { describe, expect, it } from 'vitest';
import { ApiError } from '../api';
import { s3Complete, s3ErrorText, s3Request } from './s3';

const fields = {
  accessKeyId: ' AKIA ',
  secretAccessKey: 's',
  endpoint: 'https://s3.amazonaws.com',
  region: 'us-east-1',
  bucket: 'b',
  displayName: '   ',
};

const apiError = (reason: string, code: string | null, rawBody = '') =>
  new ApiError({
    status: 400,
    method: 'POST',
    path: '/api/storage/connections/s3',
    reason,
    code,
    rawBody,
    retryAfterSeconds: null,
  });

describe('S3 request', () => {
  it('trims every field and leaves out a blank display name', () => {
    expect(s3Request(fields)).toEqual({
      accessKeyId: 'AKIA',
      secretAccessKey: 's',
      endpoint: 'https://s3.amazonaws.com',
      region: 'us-east-1',
      bucket: 'b',
    });
    expect(s3Request({ ...fields, displayName: ' Work ' }).displayName).toBe('Work');
  });

  it.each(['accessKeyId', 'secretAccessKey', 'endpoint', 'region', 'bucket'] as const)(
    'is incomplete with only blanks in %s',
    (key) => {
      expect(s3Complete(fields)).toBe(true);
      expect(s3Complete({ ...fields, [key]: '  \t ' })).toBe(false);
    },
  );
});

describe('S3 refusal texts', () => {
  it.each([
    [
      'reason network',
      apiError('network', null),
      "Couldn't reach the endpoint. Check the URL and try again.",
    ],
    [
      'code bucket_not_found',
      apiError('No such bucket', 'bucket_not_found'),
      'Bucket not found. Check the bucket name and endpoint.',
    ],
    [
      'body error bad_credentials',
      apiError('Request failed.', null, '{"error":"bad_credentials"}'),
      'Access key rejected. Check the access key ID and secret.',
    ],
    [
      'plain object with code',
      { code: 'no_write_access' },
      'Credentials work but the bucket denies writes. Grant s3:PutObject + s3:DeleteObject.',
    ],
    ['unknown code: the message', apiError('Quota exceeded', 'quota'), 'Quota exceeded'],
    ['a value with a message', { message: 'odd' }, 'odd'],
    ['anything else', 42, "Couldn't connect. Please try again."],
  ])('%s', (_name, error, text) => expect(s3ErrorText(error)).toBe(text));
});
