// An S3-compatible storage on 127.0.0.1 for the upload tests and the
// benchmark: s3rver with one bucket, and presigned PUT URLs made with the
// AWS presigner. Speaks JSON lines: the first line out is {"port":N}; each
// line in is a request, answered by one line out.
//   {"op":"presign","key":"k","contentType":"video/mp4"}  -> {"url":"http://127.0.0.1:N/..."}
//   {"op":"object","key":"k"}                              -> {"size":N,"sha256":"hex"} or {"error":"..."}
//   {"op":"get","key":"k"}                                 -> {"base64":"...","contentType":"..."} or {"error":"..."}
//   {"op":"head","key":"k"}                                -> {"size":N,"contentType":"..."} or {"error":"..."}
// Ends when its input closes.
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// The packages live in the web folder's node_modules.
const require = createRequire(join(process.env.ZUVOR_WEB_DIR ?? process.cwd(), 'package.json'));
const S3rver = require('s3rver');
const { S3Client, PutObjectCommand, GetObjectCommand, HeadObjectCommand } = require('@aws-sdk/client-s3');
const { getSignedUrl } = require('@aws-sdk/s3-request-presigner');

const bucket = 'zuvor-uploads';
const directory = mkdtempSync(join(tmpdir(), 'zuvor-s3-'));
const server = new S3rver({ address: '127.0.0.1', port: 0, silent: true, directory, configureBuckets: [{ name: bucket }] });
const { port } = await server.run();
const client = new S3Client({
  region: 'us-east-1',
  endpoint: `http://127.0.0.1:${port}`,
  forcePathStyle: true,
  credentials: { accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' },
  // No checksum of an empty body in the presigned URL: the body comes later.
  requestChecksumCalculation: 'WHEN_REQUIRED',
});

async function answer(request) {
  if (request.op === 'presign') {
    const command = new PutObjectCommand({ Bucket: bucket, Key: request.key, ContentType: request.contentType });
    return { url: await getSignedUrl(client, command, { expiresIn: 3600 }) };
  }
  if (request.op === 'object') {
    const object = await client.send(new GetObjectCommand({ Bucket: bucket, Key: request.key }));
    const hash = createHash('sha256');
    let size = 0;
    for await (const piece of object.Body) {
      hash.update(piece);
      size += piece.length;
    }
    return { size, sha256: hash.digest('hex') };
  }
  if (request.op === 'get') {
    const object = await client.send(new GetObjectCommand({ Bucket: bucket, Key: request.key }));
    const pieces = [];
    for await (const piece of object.Body) pieces.push(piece);
    return { base64: Buffer.concat(pieces).toString('base64'), contentType: object.ContentType ?? null };
  }
  if (request.op === 'head') {
    const object = await client.send(new HeadObjectCommand({ Bucket: bucket, Key: request.key }));
    return { size: object.ContentLength ?? 0, contentType: object.ContentType ?? null };
  }
  return { error: `unknown op ${request.op}` };
}

process.stdout.write(JSON.stringify({ port }) + '\n');
const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  let reply;
  try {
    reply = await answer(JSON.parse(line));
  } catch (error) {
    reply = { error: String(error?.message ?? error) };
  }
  process.stdout.write(JSON.stringify(reply) + '\n');
}
await server.close();
rmSync(directory, { recursive: true, force: true });
