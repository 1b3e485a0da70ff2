#!/usr/bin/env node
// The local world: every service the app needs, on 127.0.0.1, started and stopped together.
//
//   node local-world.js [--base-port N | --any-port] [--code DIGITS] [--admit-after MS | --admit-on-command]
//                       [--room-after MS]
//                       [--json] [--write-env PATH] [--exit-with-stdin]
//                       [--rtc-sender PATH] [--stream WIDTHxHEIGHT@FPS] [--stream-not-running N]
//
// Services (ports from --base-port, default 8480; --any-port lets the system choose):
//   base+0  backend, stream edge, public IP, time, analytics and update feed (local-backend.js)
//   base+1  the lobby hub acting as the room's host (socketio-hub.js --host)
//   base+2  the media-room server (media-room-server.js)
//   base+3  the stream server: the WebRTC test sender with a moving picture, a clock and a 440 Hz tone
//           (a black band at the top keeps the app's title readable over the picture)
//
// Prints the addresses and the demo join code, or with --json one JSON object a line:
//   {"type":"ready","code","services":{...},"env":{TAVRIX_*...},"secrets":{...},"pids":{...}}
//   {"source":"backend"|"hub"|"media-room"|"stream", ...}   what the services report
//   {"type":"error","message"} / {"type":"stopped"}
// --write-env writes the app's TAVRIX_* variables as shell "export" lines (mode 0600) once ready.
// Ctrl+C or SIGTERM stops every service; so does the end of stdin with --exit-with-stdin. With
// --admit-on-command the host admits a waiting viewer only when {"cmd":"admit"} comes on stdin
// (one JSON object a line, with --exit-with-stdin).
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const path = require('path');
const readline = require('readline');
const { createLocalBackend } = require('./local-backend');

const here = __dirname;
const root = path.resolve(here, '..', '..');
const kHost = '127.0.0.1';
const kDefaultBasePort = 8480;
const kStartTimeoutMs = 20000;
const kStopGraceMs = 3000;

function usage(message) {
  process.stderr.write(`local world: ${message}\n`);
  process.exit(2);
}

function parseArguments(argv) {
  const options = {
    basePort: kDefaultBasePort, anyPort: false, code: null, admitAfterMs: 3000, admitOnCommand: false, roomAfterMs: 3000, json: false, envOutput: null,
    exitWithStdin: false, rtcSender: null, width: 1280, height: 720, fps: 50, streamNotRunning: 0,
  };
  for (let i = 0; i < argv.length; ++i) {
    const key = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${key} needs a value`);
      return argv[++i];
    };
    switch (key) {
      case '--base-port': {
        options.basePort = Number(value());
        if (!Number.isInteger(options.basePort) || options.basePort < 1024 || options.basePort > 65532) {
          usage('--base-port needs a port from 1024 to 65532');
        }
        break;
      }
      case '--any-port': options.anyPort = true; break;
      case '--code':
        options.code = value();
        if (!/^\d{4,12}$/.test(options.code)) usage('--code needs 4 to 12 digits');
        break;
      case '--admit-after': options.admitAfterMs = Math.max(0, Number(value()) || 0); break;
      case '--admit-on-command': options.admitOnCommand = true; break;
      // The room opens once the viewer's admission countdown (3 s) has run.
      case '--room-after': options.roomAfterMs = Math.max(0, Number(value()) || 0); break;
      case '--json': options.json = true; break;
      case '--write-env': options.envOutput = path.resolve(value()); break;
      case '--exit-with-stdin': options.exitWithStdin = true; break;
      case '--rtc-sender': options.rtcSender = path.resolve(value()); break;
      case '--stream': {
        const match = /^(\d+)x(\d+)@(\d+)$/.exec(value());
        if (!match) usage('--stream needs WIDTHxHEIGHT@FPS, for example 1280x720@50');
        [options.width, options.height, options.fps] = match.slice(1).map(Number);
        break;
      }
      case '--stream-not-running': options.streamNotRunning = Math.max(0, Number(value()) || 0); break;
      case '-h': case '--help':
        process.stdout.write(fs.readFileSync(__filename, 'utf8').split('\n').slice(1, 20).map((l) => l.replace(/^\/\/ ?/, '')).join('\n') + '\n');
        process.exit(0);
        break;
      default: usage(`unknown option ${key} (see --help)`);
    }
  }
  return options;
}

const options = parseArguments(process.argv.slice(2));

function randomText(length) {
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
  return Array.from({ length }, () => alphabet[crypto.randomInt(alphabet.length)]).join('');
}

// Fresh credentials every start: nothing secret is built in.
const secrets = {
  apiUser: 'local-viewer',
  apiPassword: randomText(24),
  mediaRoomKey: `local-${randomText(8)}`,
  mediaRoomSecret: randomText(40),
  analyticsToken: randomText(32),
};
const code = options.code || String(crypto.randomInt(100000, 1000000));
const serverName = 'local-stream-1';
const room = {
  websocket_url: '',
  room_name: 'Local Test Room',
  room_type: 'review',
  room_id: 'local-room-1',
  team_id: 'local-team',
  turn_url: `turn:${kHost}:3478`,
  turn_credential: { username: 'local', credential: randomText(16) },
  force_tcp: false,
  watermark_enabled: true,
  lobby: true,
  lobby_persistence: -1,
  user_id: 'local-viewer-1',
};

// ---- output

function emit(object) {
  if (options.json) process.stdout.write(JSON.stringify(object) + '\n');
}

function say(text) {
  if (!options.json) process.stdout.write(text + '\n');
}

function fail(message) {
  if (options.json) emit({ type: 'error', message });
  else process.stderr.write(`local world: ${message}\n`);
}

// ---- children

const children = new Map(); // name -> ChildProcess
let stopping = false;

function portFor(offset) {
  return options.anyPort ? 0 : options.basePort + offset;
}

function checkPortFree(port) {
  return new Promise((resolve) => {
    if (port === 0) return resolve(true);
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, kHost, () => probe.close(() => resolve(true)));
  });
}

// Starts a child and resolves with the first line for which ready() gives a value.
function startChild(name, command, args, ready, onLine) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { cwd: here, stdio: ['pipe', 'pipe', 'pipe'] });
    children.set(name, child);
    let settled = false;
    const tail = [];
    const timer = setTimeout(() => {
      if (!settled) {
        settled = true;
        reject(new Error(`${name} did not start within ${kStartTimeoutMs / 1000} s${tail.length ? ': ' + tail.join(' | ') : ''}`));
      }
    }, kStartTimeoutMs);
    const remember = (line) => {
      tail.push(line);
      if (tail.length > 5) tail.shift();
    };
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      remember(line);
      if (!settled) {
        const value = ready(line);
        if (value !== undefined) {
          settled = true;
          clearTimeout(timer);
          resolve(value);
          return;
        }
      }
      onLine(line);
    });
    readline.createInterface({ input: child.stderr }).on('line', (line) => {
      remember(line);
      if (options.json) emit({ source: name, type: 'stderr', line });
      else process.stderr.write(`${name}: ${line}\n`);
    });
    child.on('error', (error) => {
      if (!settled) {
        settled = true;
        clearTimeout(timer);
        reject(new Error(`${name} could not be started: ${error.message}`));
      }
    });
    child.on('exit', (codeValue, signal) => {
      children.delete(name);
      if (!settled) {
        settled = true;
        clearTimeout(timer);
        reject(new Error(`${name} stopped while starting (${signal || 'exit ' + codeValue})${tail.length ? ': ' + tail.join(' | ') : ''}`));
        return;
      }
      if (!stopping) {
        fail(`${name} stopped unexpectedly (${signal || 'exit ' + codeValue}); stopping the local world`);
        shutdown(1);
      }
    });
  });
}

function stopChildren() {
  const waits = [];
  for (const [, child] of children) {
    waits.push(new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      const timer = setTimeout(() => child.kill('SIGKILL'), kStopGraceMs);
      child.once('exit', () => {
        clearTimeout(timer);
        resolve();
      });
      child.kill('SIGTERM');
    }));
  }
  return Promise.all(waits);
}

let backendServer = null;

async function shutdown(status) {
  if (stopping) return;
  stopping = true;
  await stopChildren();
  if (backendServer) await new Promise((resolve) => backendServer.close(resolve));
  if (options.envOutput) fs.rmSync(options.envOutput, { force: true });
  emit({ type: 'stopped' });
  if (status === 0) say('Local services stopped.');
  process.exit(status);
}

process.on('SIGINT', () => shutdown(0));
process.on('SIGTERM', () => shutdown(0));
process.on('SIGHUP', () => shutdown(0));
if (options.exitWithStdin) {
  process.stdin.on('end', () => shutdown(0));
  process.stdin.on('error', () => shutdown(0));
  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    const command = parseJsonLine(line);
    const hub = children.get('hub');
    if (command && command.cmd === 'admit' && hub) hub.stdin.write(`${JSON.stringify(command)}\n`);
  });
}
// Whoever reads our output has gone.
process.stdout.on('error', () => shutdown(0));

// ---- services

function parseJsonLine(line) {
  try {
    const value = JSON.parse(line);
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

// The port of a service's "listening" report, from one line of its output.
function listeningPort(line) {
  const event = parseJsonLine(line);
  return event && event.type === 'listening' ? event.port : undefined;
}

function describeHubEvent(event) {
  if (event.type === 'connection') return 'a viewer connected to the hub';
  if (event.type === 'disconnect') return `a viewer left the hub (${event.reason})`;
  if (event.type === 'admitted') return 'the host admitted the viewer';
  if (event.type === 'event' && event.name === 'join-request') {
    const who = event.args && event.args[0] && event.args[0].display_name;
    const when = options.admitOnCommand ? 'when told' : `in ${(options.admitAfterMs / 1000).toFixed(1)} s`;
    return `${who ? `"${who}"` : 'a viewer'} asks to join; the host admits ${when}`;
  }
  if (event.type === 'event' && event.name === 'join-room') return 'the viewer joined the room';
  if (event.type === 'event' && event.name === 'exit') return 'the viewer left the room ("exit")';
  return null;
}

function describeMediaRoomEvent(event) {
  if (event.type === 'connection') return `${event.name ? `"${event.name}"` : 'a viewer'} is present`;
  if (event.type === 'request' && event.kind === 'leave') return 'the viewer left';
  if (event.type === 'rejected') return `a connection was refused (${event.reason})`;
  return null;
}

function describeBackendEvent(event) {
  if (event.type === 'request' && event.status >= 400) return `${event.method} ${event.path} -> ${event.status}`;
  if (event.type === 'request' && /valid$/.test(event.path)) return 'join code accepted';
  if (event.type === 'connect') return `"${event.displayName}" connects (${event.appVersion})`;
  if (event.type === 'token') return `media-room token for "${event.name}"`;
  return null;
}

function findRtcSender() {
  const candidates = [
    options.rtcSender,
    process.env.TAVRIX_RTC_SENDER,
    path.join(process.env.BUILD_DIR || path.join(root, 'build'), 'tests/support/rtc_sender/tavrix-rtc-sender'),
  ].filter(Boolean);
  return candidates.find((candidate) => fs.existsSync(candidate)) || null;
}

// The version the build makes, for the update feed.
function projectVersion() {
  try {
    const text = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8');
    const version = /project\(\s*\S+\s+VERSION\s+([\d.]+)/.exec(text);
    const build = /TAVRIX_BUILD_NUMBER\s+"(\d+)"/.exec(text);
    return { version: version ? version[1] : '1.0.0', build: build ? build[1] : '1' };
  } catch {
    return { version: '1.0.0', build: '1' };
  }
}

async function startBackend(streamUrl) {
  const server = createLocalBackend({
    ...projectVersion(),
    apiUser: secrets.apiUser,
    apiPassword: secrets.apiPassword,
    analyticsToken: secrets.analyticsToken,
    code,
    serverName,
    room,
    mediaRoom: { apiKey: secrets.mediaRoomKey, apiSecret: secrets.mediaRoomSecret },
    streamUrl,
    notRunningAnswers: options.streamNotRunning,
    onEvent: (event) => {
      emit({ source: 'backend', ...event });
      const text = describeBackendEvent(event);
      if (text) say(`backend: ${text}`);
    },
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(portFor(0), kHost, () => {
      server.removeListener('error', reject);
      resolve();
    });
  });
  backendServer = server;
  if (!server.tokensAvailable) {
    say('warning: tools/local-services/media-room-token.js is missing: the backend cannot hand out media-room tokens');
  }
  return server.address().port;
}

async function main() {
  const names = ['backend', 'hub', 'media room', 'stream server'];
  if (!options.anyPort) {
    const busy = [];
    for (let i = 0; i < names.length; ++i) {
      if (!(await checkPortFree(portFor(i)))) busy.push(`${portFor(i)} (${names[i]})`);
    }
    if (busy.length) {
      fail(`port ${busy.join(', ')} on ${kHost} is already in use. Stop what uses it, or choose other ports with --base-port N (uses N to N+3).`);
      process.exit(1);
    }
  }

  const rtcSender = findRtcSender();
  if (!rtcSender) {
    fail('the stream server (tavrix-rtc-sender) is not built: run scripts/build first, or name it with --rtc-sender PATH');
    process.exit(1);
  }

  let streamUrl = null;
  const backendPort = await startBackend(() => streamUrl);
  const backend = `http://${kHost}:${backendPort}`;

  const hubPort = await startChild('hub', process.execPath,
    [path.join(here, 'socketio-hub.js'), '--port', String(portFor(1)), '--host',
      ...(options.admitOnCommand ? ['--admit-on-command'] : ['--admit-after', String(options.admitAfterMs)]),
      '--room-after', String(options.roomAfterMs),
      '--room', JSON.stringify({ room_id: room.room_id, room_name: room.room_name, team_id: room.team_id })],
    listeningPort,
    (line) => {
      const event = parseJsonLine(line);
      if (!event) return;
      emit({ source: 'hub', ...event });
      const text = describeHubEvent(event);
      if (text) say(`hub: ${text}`);
    });

  let mediaRoom = null;
  const mediaRoomScript = path.join(here, 'media-room-server.js');
  if (fs.existsSync(mediaRoomScript)) {
    const mediaPort = await startChild('media-room', process.execPath,
      [mediaRoomScript, '--port', String(portFor(2)), '--api-key', secrets.mediaRoomKey, '--api-secret', secrets.mediaRoomSecret],
      listeningPort,
      (line) => {
        const event = parseJsonLine(line);
        if (!event) return;
        // Access tokens stay inside the world.
        if (event.query && typeof event.query === 'object' && 'access_token' in event.query) {
          event.query = { ...event.query, access_token: '[redacted]' };
        }
        if (typeof event.token === 'string') event.token = '[redacted]';
        emit({ source: 'media-room', ...event });
        const text = describeMediaRoomEvent(event);
        if (text) say(`media room: ${text}`);
      });
    mediaRoom = `ws://${kHost}:${mediaPort}`;
  } else {
    say('warning: tools/local-services/media-room-server.js is missing: the app cannot become present in the media room');
  }

  const senderArgs = ['--port', String(portFor(3)), '--width', String(options.width), '--height', String(options.height),
    '--fps', String(options.fps), '--tone', '440', '--clock', '--top-band', String(Math.round(options.height / 12)),
    '--exit-with-stdin'];
  streamUrl = await startChild('stream', rtcSender, senderArgs,
    (line) => {
      const match = /^listening (ws:\/\/\S+)$/.exec(line);
      return match ? match[1] : undefined;
    },
    (line) => emit({ source: 'stream', type: 'log', line }));

  const env = {
    TAVRIX_BACKEND_URL: backend,
    TAVRIX_STREAM_EDGE_URL: backend,
    TAVRIX_HUB_URL: `http://${kHost}:${hubPort}`,
    TAVRIX_PUBLIC_IP_URL: `${backend}/ip`,
    TAVRIX_TIME_URL: backend,
    TAVRIX_STUN_HOST: kHost,
    TAVRIX_API_USER: secrets.apiUser,
    TAVRIX_API_PASSWORD: secrets.apiPassword,
    TAVRIX_ANALYTICS_URL: `${backend}/analytics/track`,
    TAVRIX_ANALYTICS_TOKEN: secrets.analyticsToken,
    TAVRIX_UPDATE_FEED_URL: `${backend}/updates/appcast.xml`,
    TAVRIX_RTC_LOCAL_ADDRESSES: kHost,
  };
  if (mediaRoom) env.TAVRIX_MEDIA_ROOM_URL = mediaRoom;

  if (options.envOutput) {
    const text = Object.entries(env).map(([key, value]) => `export ${key}='${value}'`).join('\n') + '\n';
    fs.writeFileSync(options.envOutput, text, { mode: 0o600 });
  }

  const pids = { world: process.pid };
  for (const [name, child] of children) pids[name] = child.pid;
  emit({
    type: 'ready',
    code,
    services: { backend, hub: env.TAVRIX_HUB_URL, mediaRoom, stream: streamUrl, publicIp: env.TAVRIX_PUBLIC_IP_URL, time: `${backend}/time/now` },
    secrets: { apiPassword: secrets.apiPassword, mediaRoomSecret: secrets.mediaRoomSecret, analyticsToken: secrets.analyticsToken },
    env,
    pids,
  });
  say([
    `Local services are running on ${kHost}:`,
    `  backend and stream edge   ${backend}`,
    `  lobby hub (the host)      ${env.TAVRIX_HUB_URL}`,
    `  media room                ${mediaRoom || '(not available)'}`,
    `  stream server             ${streamUrl}  (${options.width}x${options.height} at ${options.fps} fps, clock, 440 Hz tone)`,
    `  public IP and time        ${env.TAVRIX_PUBLIC_IP_URL}, ${backend}/time/now`,
    '',
    `Demo join code: ${code}   (with any display name)`,
    'Press Ctrl+C to stop.',
  ].join('\n'));
}

main().catch((error) => {
  fail(String(error.message || error));
  shutdown(1);
});
