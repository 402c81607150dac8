// @ts-check
// The fake backend's transcription of dictated audio: answers a fixed text
// and records what each request carried (its type, its size and the
// recording itself).

/** @type {WeakMap<object, Array<{ contentType: string, bytes: number, body: Buffer }>>} */
const seen = new WeakMap();

/** The recordings sent for transcription, per backend state. @param {any} backend */
export function transcriptions(backend) {
  let list = seen.get(backend.state);
  if (!list) {
    list = [];
    seen.set(backend.state, list);
  }
  return list;
}

/** @param {any} backend @param {any} request @param {any} _user */
export function dictationRoutes(backend, request, _user) {
  if (request.pathname !== "/api/transcribe-audio" || request.method !== "POST")
    return null;
  if (request.body.length === 0) {
    return {
      status: 400,
      body: { error: { message: "empty recording", code: "invalid" } },
    };
  }
  transcriptions(backend).push({
    contentType: String(request.headers["content-type"] ?? ""),
    bytes: request.body.length,
    body: request.body,
  });
  return { status: 200, body: { text: "  dictated words  " } };
}
