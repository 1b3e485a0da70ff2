// The local world (tools/local-services/local-world.js): every service answers as the app expects,
// a busy port is reported, and stopping it stops every service it started.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { createRequire } = require('node:module');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');

const servicesDir = path.resolve(__dirname, '../../tools/local-services');
const servicesRequire = createRequire(path.join(servicesDir, 'package.json'));
const { io } = servicesRequire('socket.io-client');
const WebSocket = servicesRequire('ws');

const kCode = '246810';
const kWaitMs = 15000;

class World {
  constructor(extraArgs = []) {
    const args = [path.join(servicesDir, 'local-world.js'), '--json', '--any-port', '--admit-after', '200', '--room-after', '100', '--code', kCode];
    if (process.env.TAVRIX_RTC_SENDER) args.push('--rtc-sender', process.env.TAVRIX_RTC_SENDER);
    this.process = spawn(process.execPath, args.concat(extraArgs), { stdio: ['pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.stderr = [];
    this.waiters = [];
    readline.createInterface({ input: this.process.stdout }).on('line', (line) => {
      let object = null;
      try { object = JSON.parse(line); } catch { object = { type: 'text', line }; }
      this.lines.push(object);
      this.waiters = this.waiters.filter((waiter) => !waiter(object));
    });
    readline.createInterface({ input: this.process.stderr }).on('line', (line) => this.stderr.push(line));
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
  }

  // The first reported object (past or future) that matches.
  waitFor(predicate, what) {
    const seen = this.lines.find(predicate);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${what} within ${kWaitMs} ms; stderr: ${this.stderr.join('\n')}`)), kWaitMs);
      this.waiters.push((object) => {
        if (!predicate(object)) return false;
        clearTimeout(timer);
        resolve(object);
        return true;
      });
    });
  }

  async ready() {
    const ready = await Promise.race([
      this.waitFor((o) => o.type === 'ready', 'ready line'),
      this.waitFor((o) => o.type === 'error', 'error').then((o) => { throw new Error(o.message); }),
    ]);
    this.info = ready;
    return ready;
  }

  async stop(signal = 'SIGTERM') {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill(signal);
    return this.exited;
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function waitUntilGone(pids) {
  const deadline = Date.now() + kWaitMs;
  while (pids.some(alive) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return pids.filter(alive);
}

function basic(user, password) {
  return 'Basic ' + Buffer.from(`${user}@${password}`).toString('base64');
}

describe('LocalWorldTest', () => {
  let world;
  let env;
  let auth;

  before(async () => {
    world = new World();
    await world.ready();
    env = world.info.env;
    auth = { Authorization: basic(env.TAVRIX_API_USER, env.TAVRIX_API_PASSWORD) };
  });
  after(async () => {
    if (world) await world.stop();
  });

  test('points every service variable at a loopback address', () => {
    for (const key of ['TAVRIX_BACKEND_URL', 'TAVRIX_STREAM_EDGE_URL', 'TAVRIX_HUB_URL', 'TAVRIX_PUBLIC_IP_URL', 'TAVRIX_TIME_URL',
      'TAVRIX_ANALYTICS_URL', 'TAVRIX_UPDATE_FEED_URL']) {
      assert.match(env[key], /^http:\/\/127\.0\.0\.1:\d+/, key);
    }
    if (env.TAVRIX_MEDIA_ROOM_URL) assert.match(env.TAVRIX_MEDIA_ROOM_URL, /^ws:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(env.TAVRIX_STUN_HOST, '127.0.0.1');
    assert.equal(env.TAVRIX_API_PASSWORD.length, 24);
    assert.equal(world.info.code, kCode);
  });

  test('join-code validation: accepted, unknown, unauthorised', async () => {
    const cases = [
      { code: kCode, headers: auth, status: 200, body: { status: true } },
      { code: '999999', headers: auth, status: 404 },
      { code: kCode, headers: {}, status: 401 },
      { code: kCode, headers: { Authorization: basic(env.TAVRIX_API_USER, 'wrong-password-000000000') }, status: 401 },
      { code: kCode, headers: { Authorization: 'Basic ' + Buffer.from(`${env.TAVRIX_API_USER}:${env.TAVRIX_API_PASSWORD}`).toString('base64') }, status: 401 },
    ];
    for (const c of cases) {
      const response = await fetch(`${env.TAVRIX_BACKEND_URL}/api/deviceTavrix/${encodeURIComponent(c.code)}/valid`, { headers: c.headers });
      assert.equal(response.status, c.status, JSON.stringify(c));
      if (c.body) assert.deepEqual(await response.json(), c.body);
    }
  });

  test('server name, connect request and stream check chain together', async () => {
    const name = await (await fetch(`${env.TAVRIX_STREAM_EDGE_URL}/vte-backend/api/v1/server/name`)).json();
    assert.equal(typeof name.serverName, 'string');
    const query = `?serverName=${encodeURIComponent(name.serverName)}`;
    const body = { displayName: 'Ann', tavrixCode: kCode, modelName: 'PC', deviceType: 'Mac', deviceOperatingSystem: 'Linux', appVersion: 'v1.0.0 (1)' };
    const connect = await fetch(`${env.TAVRIX_BACKEND_URL}/api/deviceTavrix/${kCode}/details${query}`,
      { method: 'POST', headers: auth, body: JSON.stringify(body) });
    assert.equal(connect.status, 200);
    const room = await connect.json();
    for (const key of ['websocket_url', 'room_name', 'room_type', 'room_id', 'team_id', 'turn_url', 'user_id']) {
      assert.equal(typeof room[key], 'string', key);
    }
    assert.equal(typeof room.turn_credential.username, 'string');
    assert.equal(typeof room.turn_credential.credential, 'string');
    for (const key of ['force_tcp', 'watermark_enabled', 'lobby']) assert.equal(typeof room[key], 'boolean', key);
    assert.ok([-1, 5, 60, 480].includes(room.lobby_persistence));

    const wrongServer = await fetch(`${env.TAVRIX_BACKEND_URL}/api/deviceTavrix/${kCode}/details?serverName=other`,
      { method: 'POST', headers: auth, body: JSON.stringify(body) });
    assert.equal(wrongServer.status, 404);
    const badBody = await fetch(`${env.TAVRIX_BACKEND_URL}/api/deviceTavrix/${kCode}/details${query}`,
      { method: 'POST', headers: auth, body: '{"displayName": 3}' });
    assert.equal(badBody.status, 400);

    const check = await (await fetch(`${env.TAVRIX_BACKEND_URL}/api/deviceTavrix/${kCode}/stream-url${query}`, { headers: auth })).json();
    assert.deepEqual(check, { streamRunning: true, streamUrl: world.info.services.stream });
  });

  test('media-room token, public IP, time, analytics and update feed', async () => {
    const token = await fetch(`${env.TAVRIX_BACKEND_URL}/api/utils/livekit-token`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ uuid: 42, roomName: 'local-room-1', name: 'Ann', device: 'PC' }),
    });
    if (env.TAVRIX_MEDIA_ROOM_URL) {
      assert.equal(token.status, 200);
      assert.equal(typeof (await token.json()).token, 'string');
    } else {
      assert.equal(token.status, 503);
    }
    const badToken = await fetch(`${env.TAVRIX_BACKEND_URL}/api/utils/livekit-token`, { method: 'POST', body: '{"uuid":"42"}' });
    assert.equal(badToken.status, 400);

    assert.deepEqual(await (await fetch(`${env.TAVRIX_PUBLIC_IP_URL}?format=json`)).json(), { ip: '127.0.0.1' });

    const time = await (await fetch(`${env.TAVRIX_TIME_URL}/time/now`)).text();
    assert.match(time, /^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$/);
    assert.ok(Math.abs(Date.parse(time) - Date.now()) < 60000);

    const batch = (token) => fetch(env.TAVRIX_ANALYTICS_URL,
      { method: 'POST', body: JSON.stringify({ token, events: [{ event: 'Tavrix: App Launched', properties: {} }] }) });
    assert.equal((await batch('wrong-token')).status, 401);
    assert.equal((await batch(env.TAVRIX_ANALYTICS_TOKEN)).status, 200);
    await world.waitFor((o) => o.source === 'backend' && o.type === 'analytics' && o.events.includes('Tavrix: App Launched'), 'analytics event');

    const feed = await (await fetch(env.TAVRIX_UPDATE_FEED_URL)).text();
    // The running version, so the app finds itself up to date.
    const project = fs.readFileSync(path.resolve(__dirname, '../../CMakeLists.txt'), 'utf8');
    const version = /project\(\s*\S+\s+VERSION\s+([\d.]+)/.exec(project)[1];
    assert.ok(feed.startsWith('<?xml') && feed.includes('<rss'), feed);
    assert.ok(feed.includes(`<shortVersionString>${version}</shortVersionString>`), feed);
    assert.match(feed, /<item>[\s\S]*<version>\d+<\/version>/);
  });

  test('reports requests without the join code or the password', () => {
    const reported = JSON.stringify(world.lines.filter((o) => o.source));
    assert.ok(reported.includes('/api/deviceTavrix/{code}/valid'));
    assert.ok(!reported.includes(kCode), 'join code reported');
    assert.ok(!reported.includes(env.TAVRIX_API_PASSWORD), 'password reported');
  });

  test('the hub plays the host: admits a join request, answers join-room, hears exit', async () => {
    const socket = io(env.TAVRIX_HUB_URL, { path: '/clients/socketio/hubs/room_hub', transports: ['websocket'], reconnection: false });
    try {
      await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('connect_error', reject); });
      const admitted = new Promise((resolve) => socket.once('join-success', (_payload, ack) => { ack({ status: 'received' }); resolve(); }));
      socket.emit('join-request', { display_name: 'Ann', room_id: 'local-room-1', rejoinApprovalNeeded: true });
      await admitted;
      await world.waitFor((o) => o.source === 'hub' && o.type === 'ack' && o.args[0] && o.args[0].status === 'received', 'ack of join-success');
      const info = new Promise((resolve) => socket.once('room-info', resolve));
      socket.emit('join-room', { display_name: 'Ann', room_id: 'local-room-1', pubId: 7 });
      assert.equal((await info).room_id, 'local-room-1');
      socket.emit('exit', {});
      await world.waitFor((o) => o.source === 'hub' && o.type === 'event' && o.name === 'exit', 'hub exit event');
    } finally {
      socket.close();
    }
  });

  test('the stream server offers a picture and a tone over its signalling', async () => {
    const ws = new WebSocket(world.info.services.stream);
    try {
      await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
      const offer = new Promise((resolve) => ws.on('message', (data, isBinary) => {
        if (!isBinary) resolve(JSON.parse(String(data)));
      }));
      ws.send(Buffer.from('{"command":"request_offer"}'), { binary: true });
      const message = await offer;
      assert.equal(message.command, 'offer');
      assert.equal(message.sdp.type, 'offer');
      assert.match(message.sdp.sdp, /VP8\/90000/);
      assert.match(message.sdp.sdp, /(?:OPUS|opus)\/48000/);
      assert.ok(Array.isArray(message.candidates));
      assert.equal(typeof message.id, 'number');
    } finally {
      ws.close();
    }
  });
});

describe('LocalWorldTest stream check', () => {
  test('answers "not running" as often as asked, then points at the stream', async () => {
    const world = new World(['--stream-not-running', '2']);
    try {
      await world.ready();
      const env = world.info.env;
      const auth = { Authorization: basic(env.TAVRIX_API_USER, env.TAVRIX_API_PASSWORD) };
      const { serverName } = await (await fetch(`${env.TAVRIX_STREAM_EDGE_URL}/vte-backend/api/v1/server/name`)).json();
      const check = async () => (await fetch(`${env.TAVRIX_BACKEND_URL}/api/deviceTavrix/${kCode}/stream-url?serverName=${serverName}`,
        { headers: auth })).json();
      assert.deepEqual(await check(), { streamRunning: false });
      assert.deepEqual(await check(), { streamRunning: false });
      assert.deepEqual(await check(), { streamRunning: true, streamUrl: world.info.services.stream });
    } finally {
      await world.stop();
    }
  });
});

describe('LocalWorldTest admission on command', () => {
  test('the host keeps the viewer in the lobby until told to admit', async () => {
    const world = new World(['--exit-with-stdin', '--admit-on-command']);
    const socket = io((await world.ready()).env.TAVRIX_HUB_URL,
      { path: '/clients/socketio/hubs/room_hub', transports: ['websocket'], reconnection: false });
    try {
      await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('connect_error', reject); });
      let admitted = false;
      const admission = new Promise((resolve) => socket.once('join-success', () => { admitted = true; resolve(); }));
      socket.emit('join-request', { display_name: 'Ann', room_id: 'local-room-1', rejoinApprovalNeeded: true });
      await world.waitFor((o) => o.source === 'hub' && o.type === 'event' && o.name === 'join-request', 'join request');
      // Five times the 200 ms the timer of the default arguments would have waited.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.equal(admitted, false);
      world.process.stdin.write('{"cmd":"admit"}\n');
      await admission;
      await world.waitFor((o) => o.source === 'hub' && o.type === 'admitted', 'admitted report');
    } finally {
      socket.close();
      world.process.stdin.end();
      await world.exited;
    }
  });
});

describe('LocalWorldTest stopping', () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`${signal} stops every service`, async () => {
      const world = new World();
      await world.ready();
      const pids = Object.values(world.info.pids);
      assert.ok(pids.length >= 3, JSON.stringify(world.info.pids));
      const { code } = await world.stop(signal);
      assert.equal(code, 0);
      assert.deepEqual(await waitUntilGone(pids), []);
    });
  }

  test('the end of stdin stops every service when asked to', async () => {
    const world = new World(['--exit-with-stdin']);
    await world.ready();
    const pids = Object.values(world.info.pids);
    world.process.stdin.end();
    await world.exited;
    assert.deepEqual(await waitUntilGone(pids), []);
  });

  test('a busy port is reported and nothing is left running', async () => {
    const blocker = net.createServer();
    await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
    const port = blocker.address().port;
    try {
      const args = [path.join(servicesDir, 'local-world.js'), '--base-port', String(port)];
      const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
      let output = '';
      child.stdout.on('data', (d) => { output += d; });
      child.stderr.on('data', (d) => { output += d; });
      const { code } = await new Promise((resolve) => child.on('exit', (c) => resolve({ code: c })));
      assert.equal(code, 1);
      assert.match(output, new RegExp(`port ${port} \\(backend\\).*already in use`));
      assert.match(output, /--base-port/);
    } finally {
      blocker.close();
    }
  });
});
