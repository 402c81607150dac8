// @ts-check
// S3-compatible storage kept in a folder, for the local road (local.mjs):
// s3rver on 127.0.0.1 with one bucket, in this process, and presigned PUT
// URLs made with the AWS presigner, as the storage tests' fixture
// (tests/storage/s3_fixture.mjs) makes them. Unlike the fixture it keeps
// its objects when it stops, and listens on the port it is asked for. It
// answers the upload endpoints' ObjectStorage interface (uploads.mjs).
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// The packages live in the web folder's node_modules (untyped from here).
const require = createRequire(fileURLToPath(new URL('../../web/package.json', import.meta.url)));
/** @type {(name: string) => any} */
const load = (name) => require(name);
const S3rver = load('s3rver');
const { S3Client, PutObjectCommand, GetObjectCommand, HeadObjectCommand } = load(
  '@aws-sdk/client-s3',
);
const { getSignedUrl } = load('@aws-sdk/s3-request-presigner');

export const bucket = 'zuvor-uploads';
// An upload may be retried or resumed a while after its share was created.
const kPresignedLifetime_s = 24 * 3600;

/**
 * @param {{ directory: string, port?: number }} options
 * @returns {Promise<import('./uploads.mjs').ObjectStorage>}
 */
export async function startDiskStorage({ directory, port = 0 }) {
  mkdirSync(directory, { recursive: true, mode: 0o700 });
  const server = new S3rver({
    address: '127.0.0.1',
    port,
    silent: true,
    directory,
    configureBuckets: [{ name: bucket }],
  });
  const address = await server.run();
  const origin = `http://127.0.0.1:${address.port}`;
  const client = new S3Client({
    region: 'us-east-1',
    endpoint: origin,
    forcePathStyle: true,
    credentials: { accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' },
    // No checksum of an empty body in the presigned URL: the body comes later.
    requestChecksumCalculation: 'WHEN_REQUIRED',
  });
  return {
    origin,
    async presign(key, contentType) {
      const command = new PutObjectCommand({ Bucket: bucket, Key: key, ContentType: contentType });
      return getSignedUrl(client, command, { expiresIn: kPresignedLifetime_s });
    },
    async read(key) {
      try {
        const object = await client.send(new GetObjectCommand({ Bucket: bucket, Key: key }));
        /** @type {Buffer[]} */
        const pieces = [];
        for await (const piece of /** @type {AsyncIterable<Buffer>} */ (object.Body)) {
          pieces.push(piece);
        }
        return { bytes: Buffer.concat(pieces), contentType: object.ContentType ?? null };
      } catch (error) {
        if (/** @type {{ name?: string }} */ (error).name === 'NoSuchKey') return null;
        throw error;
      }
    },
    async head(key) {
      try {
        const object = await client.send(new HeadObjectCommand({ Bucket: bucket, Key: key }));
        return { size: Number(object.ContentLength ?? 0), contentType: object.ContentType ?? null };
      } catch (error) {
        const name = /** @type {{ name?: string }} */ (error).name;
        if (name === 'NotFound' || name === 'NoSuchKey') return null;
        throw error;
      }
    },
    async close() {
      client.destroy();
      await server.close();
    },
  };
}
