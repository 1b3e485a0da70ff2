// The local backend: the HTTP services the app talks to, on one server on 127.0.0.1.
//
//   GET  /vte-backend/api/v1/server/name                        stream edge: {"serverName"}
//   GET  /api/deviceTavrix/CODE/valid                           join-code check: {"status"} or 404
//   POST /api/deviceTavrix/CODE/details?serverName=NAME         connect: the room description
//   GET  /api/deviceTavrix/CODE/stream-url?serverName=NAME      stream check: {"streamRunning","streamUrl"}
//   POST /api/utils/livekit-token                               media-room token: {"token"}
//   GET  /ip?format=json                                        public IP: {"ip"}
//   GET  /time/now                                              UTC time as an HTTP date
//   POST /analytics/track                                       analytics batches {"token","events":[{"event"}]}
//   GET  /updates/appcast.xml                                   update feed (this version only)
//
// The three join-code routes need "Authorization: Basic " + Base64(user + "@" + password).
// Every answered request is passed to onEvent without secrets: the join code is never reported.
'use strict';

const crypto = require('crypto');
const http = require('http');

const kMaxBodyBytes = 64 * 1024;

function sameText(a, b) {
  const left = Buffer.from(String(a));
  const right = Buffer.from(String(b));
  return left.length === right.length && crypto.timingSafeEqual(left, right);
}

function loadTokenMinter() {
  try {
    return require('./media-room-token').mintToken;
  } catch (error) {
    if (error.code === 'MODULE_NOT_FOUND' && /media-room-token/.test(error.message)) return null;
    throw error;
  }
}

// options: {apiUser, apiPassword, analyticsToken, code, serverName, room, mediaRoom: {apiKey, apiSecret},
//           streamUrl: () => string|null, notRunningAnswers, version, onEvent}
function createLocalBackend(options) {
  const onEvent = options.onEvent || (() => {});
  const mintToken = options.mintToken !== undefined ? options.mintToken : loadTokenMinter();
  let notRunningAnswers = options.notRunningAnswers || 0;
  const expectedAuthorization =
    'Basic ' + Buffer.from(`${options.apiUser}@${options.apiPassword}`, 'utf8').toString('base64');

  function send(response, status, body, type = 'application/json') {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    response.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text), 'Cache-Control': 'no-store' });
    response.end(text);
  }

  function authorized(request) {
    return sameText(request.headers.authorization || '', expectedAuthorization);
  }

  function readBody(request) {
    return new Promise((resolve, reject) => {
      const chunks = [];
      let size = 0;
      request.on('data', (chunk) => {
        size += chunk.length;
        if (size > kMaxBodyBytes) {
          reject(new Error('body too large'));
          request.destroy();
          return;
        }
        chunks.push(chunk);
      });
      request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      request.on('error', reject);
    });
  }

  function parseObject(text) {
    try {
      const value = JSON.parse(text);
      return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
    } catch {
      return null;
    }
  }

  async function codeRoute(request, url, code, leaf) {
    if (!authorized(request)) return [401, { error: 'unauthorized' }];
    const knownCode = sameText(code, options.code);
    if (leaf === 'valid' && request.method === 'GET') {
      return knownCode ? [200, { status: true }] : [404, { status: false }];
    }
    if (!knownCode) return [404, { error: 'unknown join code' }];
    if (!sameText(url.searchParams.get('serverName') || '', options.serverName)) return [404, { error: 'unknown server' }];
    if (leaf === 'details' && request.method === 'POST') {
      const body = parseObject(await readBody(request));
      const fields = ['displayName', 'tavrixCode', 'modelName', 'deviceType', 'deviceOperatingSystem', 'appVersion'];
      if (!body || !fields.every((field) => typeof body[field] === 'string')) return [400, { error: 'bad connect request' }];
      if (!sameText(body.tavrixCode, options.code)) return [400, { error: 'join code differs from the path' }];
      onEvent({ type: 'connect', displayName: body.displayName, appVersion: body.appVersion });
      return [200, { ...options.room, websocket_url: options.streamUrl() || 'ws://127.0.0.1:9/' }];
    }
    if (leaf === 'stream-url' && request.method === 'GET') {
      const streamUrl = options.streamUrl();
      if (!streamUrl || notRunningAnswers > 0) {
        if (notRunningAnswers > 0) notRunningAnswers -= 1;
        return [200, { streamRunning: false }];
      }
      return [200, { streamRunning: true, streamUrl }];
    }
    return [405, { error: 'method not allowed' }];
  }

  async function tokenRoute(request) {
    if (request.method !== 'POST') return [405, { error: 'method not allowed' }];
    const body = parseObject(await readBody(request));
    if (!body || !Number.isInteger(body.uuid) || typeof body.roomName !== 'string' || typeof body.name !== 'string'
        || typeof body.device !== 'string') {
      return [400, { error: 'bad token request' }];
    }
    if (!mintToken) return [503, { error: 'media-room tokens are not available (media-room-token.js is missing)' }];
    const token = mintToken({
      apiKey: options.mediaRoom.apiKey,
      apiSecret: options.mediaRoom.apiSecret,
      identity: `viewer-${body.uuid}`,
      name: body.name,
      room: body.roomName,
      ttlSeconds: 6 * 3600,
    });
    onEvent({ type: 'token', identity: `viewer-${body.uuid}`, name: body.name, room: body.roomName });
    return [200, { token }];
  }

  async function analyticsRoute(request) {
    if (request.method !== 'POST') return [405, { error: 'method not allowed' }];
    const body = await readBody(request);
    const parsed = (() => { try { return JSON.parse(body); } catch { return null; } })();
    if (!parsed || typeof parsed !== 'object' || !sameText(parsed.token || '', options.analyticsToken || '')
        || !Array.isArray(parsed.events)) {
      return [401, { error: 'unknown analytics token or no events' }];
    }
    const events = parsed.events;
    const names = events.map((event) => (event && typeof event === 'object' ? event.event || event.name : null)).filter(Boolean);
    onEvent({ type: 'analytics', events: names });
    return [200, { status: 1 }];
  }

  // One release, the running version: the app finds itself up to date.
  function appcast() {
    const version = options.version || '1.0.0';
    const build = options.build || '1';
    return `<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0">
  <channel>
    <title>Vantle Tavrix (local)</title>
    <item>
      <title>Version ${version}</title>
      <version>${build}</version>
      <shortVersionString>${version}</shortVersionString>
      <pubDate>${new Date(0).toUTCString()}</pubDate>
      <description>The version this machine runs.</description>
      <link>http://127.0.0.1/</link>
    </item>
  </channel>
</rss>
`;
  }

  async function route(request, url) {
    const path = url.pathname;
    const code = /^\/api\/deviceTavrix\/([^/]+)\/(valid|details|stream-url)$/.exec(path);
    if (code) {
      let decoded;
      try {
        decoded = decodeURIComponent(code[1]);
      } catch {
        return [400, { error: 'bad join code' }, `/api/deviceTavrix/{code}/${code[2]}`];
      }
      const [status, body] = await codeRoute(request, url, decoded, code[2]);
      return [status, body, `/api/deviceTavrix/{code}/${code[2]}`];
    }
    if (path === '/vte-backend/api/v1/server/name' && request.method === 'GET') return [200, { serverName: options.serverName }];
    if (path === '/api/utils/livekit-token') return tokenRoute(request);
    if (path === '/ip' && request.method === 'GET') return [200, { ip: '127.0.0.1' }];
    if (path === '/time/now' && request.method === 'GET') return [200, new Date().toUTCString(), path, 'text/plain; charset=utf-8'];
    if (path === '/analytics/track') return analyticsRoute(request);
    if (path === '/updates/appcast.xml' && request.method === 'GET') return [200, appcast(), path, 'application/rss+xml'];
    return [404, { error: 'not found' }];
  }

  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    route(request, url).then(
      ([status, body, reported, type]) => {
        send(response, status, body, type);
        onEvent({ type: 'request', method: request.method, path: reported || url.pathname, status });
      },
      (error) => {
        send(response, 400, { error: String(error.message || error) });
        onEvent({ type: 'request', method: request.method, path: url.pathname, status: 400 });
      });
  });
  server.setNotRunningAnswers = (count) => { notRunningAnswers = count; };
  server.tokensAvailable = mintToken !== null;
  return server;
}

module.exports = { createLocalBackend };
