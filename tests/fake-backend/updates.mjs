// @ts-check
// The update feed for tests of the program's updates: the release the feed
// offers and its package, set by the test over HTTP.
//
//   POST /__fake/updates {version, notes?, signature, package}
//        offers `version`; `signature` is the Base64 of the minisign
//        signature file, `package` the Base64 of the package's bytes
//   POST /__fake/updates {} — nothing offered again
//   GET  /updater/<target>/<arch>/<current version>
//        the release document, or 204 when nothing is offered
//   GET  /__updates/package — the package's bytes

/** @type {WeakMap<object, { version: string, notes: string, signature: string, bytes: Buffer }>} */
const offers = new WeakMap();

/**
 * @param {any} backend @param {any} request
 * @returns {{ status: number, body?: unknown, bytes?: Buffer } | null}
 */
export function updateRoutes(backend, request) {
  const { method, pathname } = request;
  if (method === "POST" && pathname === "/__fake/updates") {
    const body = request.json ?? {};
    if (typeof body.version !== "string") {
      offers.delete(backend);
      return { status: 200, body: { offered: null } };
    }
    offers.set(backend, {
      version: body.version,
      notes: String(body.notes ?? ""),
      signature: String(body.signature ?? ""),
      bytes: Buffer.from(String(body.package ?? ""), "base64"),
    });
    return { status: 200, body: { offered: body.version } };
  }
  const offer = offers.get(backend);
  if (method === "GET" && /^\/updater\/[^/]+\/[^/]+\/[^/]+$/.test(pathname)) {
    if (!offer) return { status: 204 };
    return {
      status: 200,
      body: {
        version: offer.version,
        notes: offer.notes,
        pub_date: "2026-12-01T10:00:00Z",
        url: `${backend.origin}/__updates/package`,
        signature: offer.signature,
      },
    };
  }
  if (method === "GET" && pathname === "/__updates/package" && offer) {
    return { status: 200, bytes: offer.bytes };
  }
  return null;
}
