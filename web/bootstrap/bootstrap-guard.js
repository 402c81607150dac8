// Runs before any module of the page. Until the page's entry module has set
// window.__zuvor_boot_ok, an uncaught error or unhandled rejection replaces
// the page with a small crash screen and sends one fatal crash report.
(function () {
  'use strict';
  var envelopeUrl = __ZUVOR_ENVELOPE_URL__;
  var environment = __ZUVOR_ENVIRONMENT__;
  var bootStage = 'pre_render_boot';
  var messagePrefix = 'Page failed during pre-render boot: ';
  var shown = false;

  function eventId() {
    var bytes = new Uint8Array(16);
    try {
      window.crypto.getRandomValues(bytes);
    } catch (_e) {
      for (var i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
    }
    var hex = '';
    for (var j = 0; j < 16; j++) hex += (bytes[j] < 16 ? '0' : '') + bytes[j].toString(16);
    return hex;
  }

  function sendFatal(message) {
    try {
      if (!envelopeUrl) return;
      var id = eventId();
      var now = new Date();
      var envelope =
        JSON.stringify({ event_id: id, sent_at: now.toISOString() }) +
        '\n' +
        JSON.stringify({ type: 'event' }) +
        '\n' +
        JSON.stringify({
          event_id: id,
          timestamp: Math.floor(now.getTime() / 1000),
          platform: 'javascript',
          level: 'fatal',
          environment: environment,
          message: { formatted: messagePrefix + message },
          tags: { boot_stage: bootStage },
        }) +
        '\n';
      if (navigator.sendBeacon) {
        navigator.sendBeacon(
          envelopeUrl,
          new Blob([envelope], { type: 'application/x-sentry-envelope' }),
        );
      } else {
        fetch(envelopeUrl, { method: 'POST', body: envelope, keepalive: true }).catch(
          function () {},
        );
      }
    } catch (_e) {
      // Reporting must never keep the crash screen from showing.
    }
  }

  function showCrashScreen() {
    var root = document.getElementById('root');
    if (!root) return;
    root.textContent = '';
    var column = document.createElement('div');
    column.setAttribute('data-zuvor-crash-screen', '');
    column.style.cssText =
      'display:flex;flex-direction:column;align-items:center;justify-content:center;' +
      'height:100vh;box-sizing:border-box;background:#0d0d0d;color:#eee;' +
      'font-family:system-ui,-apple-system,"Segoe UI",sans-serif;padding:24px;gap:16px;';
    var text = document.createElement('div');
    text.style.fontSize = '16px';
    text.textContent = 'Zuvor failed to load.';
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Reload';
    button.style.cssText =
      'padding:8px 20px;border-radius:6px;border:1px solid #444;background:#1a1a1a;' +
      'color:#fff;font-size:14px;cursor:pointer;';
    button.addEventListener('click', function () {
      window.location.reload();
    });
    column.appendChild(text);
    column.appendChild(button);
    root.appendChild(column);
  }

  function describe(value) {
    if (value && typeof value === 'object' && typeof value.message === 'string') {
      return value.message;
    }
    try {
      return String(value);
    } catch (_e) {
      return 'unknown error';
    }
  }

  function fail(message) {
    if (shown || window.__zuvor_boot_ok === true) return;
    shown = true;
    sendFatal(message);
    try {
      showCrashScreen();
    } catch (_e) {
      // Nothing more can be done for this document.
    }
  }

  window.addEventListener('error', function (event) {
    fail(event.error ? describe(event.error) : String(event.message));
  });
  window.addEventListener('unhandledrejection', function (event) {
    fail(describe(event.reason));
  });
})();
