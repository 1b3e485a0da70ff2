// The whole app, end to end, as a viewer drives it: the local world, the real binary with a fresh
// HOME on an X server (run under xvfb-run), real key and mouse events through xdotool.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node AppRoadE2ETest.js
//
// Environment: TAVRIX_APP (the binary), TAVRIX_RTC_SENDER (the stream server), TAVRIX_E2E_OUT
// (screenshots and records; default build/tests/e2e). Exits 0 when every check holds; otherwise
// prints what failed with the last lines of the app, its session log and the local services.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const root = path.resolve(__dirname, '../..');
const build = process.env.BUILD_DIR || path.join(root, 'build');
const appBinary = process.env.TAVRIX_APP || path.join(build, 'src/app/vantle-tavrix');
const outDir = process.env.TAVRIX_E2E_OUT || path.join(build, 'tests/e2e');
const recordPath = path.join(outDir, 'output-record.jsonl');

const kDisplayName = 'E2E Viewer';
const kCode = String(crypto.randomInt(100000, 1000000));
const kRoomName = 'Local Test Room';
const kStreamMode = '720p50'; // the stream is 1280x720 at 50 fps
const kPlayButtonColor = '#0370FF'; // the home screen's bright blue
const kSheetButtonColor = '#0A84FF'; // the What's New sheet's button
// The room name and, once the picture's format is known, the format in parentheses.
const kTitlePattern = new RegExp(`${kRoomName.replace(/ /g, '\\s*')}\\s*\\(([^)]*\\d[^)]*)\\)`);
const kStepTimeoutMs = 30000;

// ---- small helpers

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class StepFailure extends Error {}

function check(condition, message) {
  if (!condition) throw new StepFailure(message);
}

async function waitUntil(what, probe, timeoutMs = kStepTimeoutMs, intervalMs = 200) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new StepFailure(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

function run(command, args, { allowFailure = false, env = undefined } = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 20000, env: env ? { ...process.env, ...env } : undefined });
  if (result.error) throw new StepFailure(`${command} could not run: ${result.error.message}`);
  if (result.status !== 0 && !allowFailure) {
    throw new StepFailure(`${command} ${args.join(' ')} failed (${result.status}): ${result.stderr.trim()}`);
  }
  return result;
}

const xdotool = (...args) => run('xdotool', args).stdout.trim();

function log(text) {
  process.stdout.write(`e2e: ${text}\n`);
}

function tail(lines, count = 40) {
  return lines.slice(-count).map((line) => `    ${line}`).join('\n');
}

// ---- the local world

class World {
  constructor() {
    const args = [path.join(root, 'tools/local-services/local-world.js'), '--json', '--any-port', '--exit-with-stdin',
      '--code', kCode, '--admit-on-command'];
    if (process.env.TAVRIX_RTC_SENDER) args.push('--rtc-sender', process.env.TAVRIX_RTC_SENDER);
    this.process = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.events = [];
    this.text = [];
    const take = (line) => {
      let event = null;
      try {
        event = JSON.parse(line);
      } catch {
        // plain text from a service
      }
      if (event) this.events.push(event);
      // The ready line carries the session's secrets: only its addresses are shown.
      this.text.push(event && event.type === 'ready' ? `ready: ${JSON.stringify(event.services)}` : line);
    };
    readline.createInterface({ input: this.process.stdout }).on('line', take);
    readline.createInterface({ input: this.process.stderr }).on('line', take);
  }

  find(predicate) {
    return this.events.find(predicate);
  }

  // The room's host lets the waiting viewer in.
  admit() {
    this.process.stdin.write(`${JSON.stringify({ cmd: 'admit' })}\n`);
  }

  async ready() {
    const ready = await waitUntil('the local services', () => {
      const error = this.find((e) => e.type === 'error');
      if (error) throw new StepFailure(`local services failed: ${error.message}`);
      if (this.process.exitCode !== null) throw new StepFailure('local services stopped while starting');
      return this.find((e) => e.type === 'ready');
    });
    return ready;
  }

  stop() {
    if (this.process.exitCode === null) this.process.stdin.end();
  }
}

// ---- the app

class App {
  constructor(env) {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrix-e2e-home-'));
    this.output = [];
    this.seedSettings();
    const runtime = path.join(this.home, 'runtime');
    fs.mkdirSync(runtime, { mode: 0o700 });
    const childEnv = { ...env, HOME: this.home, XDG_RUNTIME_DIR: runtime, LANG: 'C.UTF-8', QT_QPA_PLATFORM: 'xcb' };
    for (const key of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete childEnv[key];
    this.process = spawn(appBinary, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    const take = (line) => this.output.push(line);
    readline.createInterface({ input: this.process.stdout }).on('line', take);
    readline.createInterface({ input: this.process.stderr }).on('line', take);
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
  }

  // A running output remembered from an earlier session: it is restored, in automatic mode, on
  // the first device list that shows the device.
  seedSettings() {
    const dir = path.join(this.home, '.config', 'Vantle');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'Tavrix.conf'),
      '[General]\nDeckLinkOutputActive=true\nDeckLinkOutputDeviceIndex=0\nDeckLinkOutputAutoDetect=true\n', { mode: 0o600 });
  }

  sessionLogPath() {
    const dir = path.join(this.home, '.local/share/Vantle/Tavrix/Logs');
    if (!fs.existsSync(dir)) return null;
    const files = fs.readdirSync(dir).filter((name) => /^vantle-tavrix_.*\.log$/.test(name)).sort();
    return files.length ? path.join(dir, files[files.length - 1]) : null;
  }

  sessionLog() {
    const file = this.sessionLogPath();
    return file ? fs.readFileSync(file, 'utf8') : '';
  }

  running() {
    return this.process.exitCode === null && this.process.signalCode === null;
  }

  // Runs look() with the app held still: what its window shows stays on the screen, and its timers
  // catch up on one due tick each when it goes on.
  async frozenWhile(look) {
    this.process.kill('SIGSTOP');
    try {
      return await look();
    } finally {
      this.process.kill('SIGCONT');
    }
  }
}

// ---- the screen

function visibleWindowsOf(pid) {
  const result = run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { allowFailure: true });
  return result.stdout.split('\n').map((s) => s.trim()).filter(Boolean);
}

function geometry(windowId) {
  const shell = xdotool('getwindowgeometry', '--shell', windowId);
  const value = (key) => Number((new RegExp(`^${key}=(\\d+)`, 'm').exec(shell) || [])[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

function mainWindow(pid) {
  let best = null;
  for (const id of visibleWindowsOf(pid)) {
    const g = geometry(id);
    if (!best || g.width * g.height > best.area) best = { id, area: g.width * g.height };
  }
  return best ? best.id : null;
}

function screenshot(windowId, name) {
  const file = path.join(outDir, `${name}.png`);
  run('import', ['-window', windowId, file]);
  return file;
}

// A part of the picture clear of everything the window draws over it that changes by itself: the
// title bar, the feature tip, the watermark's clock (top right) and room line (bottom), the volume.
function pictureRegion(g) {
  const w = Math.round(g.width * 0.55);
  const h = Math.round(g.height * 0.4);
  return `${w}x${h}+${Math.round(g.width * 0.05)}+${Math.round(g.height * 0.35)}`;
}

// The largest area of one colour in a screenshot (the Play button is the only large bright-blue
// area of the home screen): {x, y, width, height} in window coordinates, or null.
function largestAreaOf(file, color) {
  const result = run('convert', [file, '-fuzz', '4%', '-fill', 'black', '+opaque', color, '-fill', 'white', '-opaque', color,
    '-define', 'connected-components:verbose=true', '-connected-components', '8', 'null:']);
  let best = null;
  for (const line of result.stdout.split('\n')) {
    const m = /^\s*\d+: (\d+)x(\d+)\+(\d+)\+(\d+) \S+ (\d+) (?:srgb|gray)\((?:255,255,255|255)\)/.exec(line);
    if (m && (!best || Number(m[5]) > best.area)) {
      best = { width: Number(m[1]), height: Number(m[2]), x: Number(m[3]), y: Number(m[4]), area: Number(m[5]) };
    }
  }
  return best && best.area > 400 ? best : null;
}

function clickAt(windowId, x, y) {
  xdotool('mousemove', '--window', windowId, String(Math.round(x)), String(Math.round(y)));
  xdotool('click', '1');
}

// The text of the stream window's title bar, read from the screen: a mouse movement shows the
// bar, then its strip is enlarged and handed to OCR.
let mouseNudge = 0;
async function readTitleBar(windowId, g) {
  mouseNudge = 1 - mouseNudge;
  xdotool('mousemove', '--window', windowId, String(Math.round(g.width / 2 + 20 * mouseNudge)), String(Math.round(g.height / 2)));
  await sleep(400);
  const file = screenshot(windowId, '07-title');
  return readText(file, `${g.width}x${Math.round(g.height * 0.09)}+0+0`);
}

// Light text on a dark ground inside region of a screenshot, read by OCR.
function readText(file, region) {
  const strip = file.replace(/\.png$/, '-text.png');
  run('convert', [file, '-crop', region, '+repage', '-resize', '400%', '-colorspace', 'Gray', '-negate', strip]);
  // One thread: OpenMP's spinning threads make it crawl on a busy machine.
  return run('tesseract', [strip, '-', '--psm', '6'], { allowFailure: true, env: { OMP_THREAD_LIMIT: '1' } })
    .stdout.replace(/\s+/g, ' ').trim();
}

function meanBrightness(file, region) {
  const result = run('convert', [file, '-crop', region, '+repage', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']);
  return Number(result.stdout.trim());
}

function differingPixels(fileA, fileB, region) {
  const a = path.join(outDir, 'crop-a.png');
  const b = path.join(outDir, 'crop-b.png');
  run('convert', [fileA, '-crop', region, '+repage', a]);
  run('convert', [fileB, '-crop', region, '+repage', b]);
  const result = run('compare', ['-metric', 'AE', '-fuzz', '4%', a, b, 'null:'], { allowFailure: true });
  fs.rmSync(a, { force: true });
  fs.rmSync(b, { force: true });
  return Number.parseFloat(result.stderr.trim()) || 0;
}

// ---- the checks

const kRoad = [
  ['the code accepted by the backend', /Tavrix code accepted/],
  ['the stream window', /Navigating to Stream view/],
  ['the driver started', /WebRtcDriver starting up/],
  ['the server name', /Server name request \d+: Got response/],
  ['the room description', /Connect request \d+: Got response/],
  ['the hub connected', /SocketIO: Connected successfully/],
  ['WebRTC set up', /WebRtcDriver: Setting up WebRTC/],
  ['the stream check', /WebRtcDriver: Checking stream status/],
  ['the signalling WebSocket', /WebRtcDriver: Setting up WebSocket \d+/],
  ['the WebSocket connected', /WebSocket \d+: Connected/],
  ['the offer', /Web socket \d+: Got offer/],
  ['the answer sent', /Web socket \d+: Sending answer/],
];

function checkRoad(sessionLog) {
  let from = 0;
  for (const [what, pattern] of kRoad) {
    const match = pattern.exec(sessionLog.slice(from));
    check(match, `the session log lacks ${what} (${pattern}) after the step before it`);
    from += match.index + match[0].length;
  }
}

function checkNoSecrets(sessionLog, ready) {
  const secrets = [
    ['the join code', kCode],
    ['the API password', ready.secrets.apiPassword],
    ['the Basic credentials', Buffer.from(`${ready.env.TAVRIX_API_USER}@${ready.secrets.apiPassword}`).toString('base64')],
    ['the media-room secret', ready.secrets.mediaRoomSecret],
    ['the analytics token', ready.secrets.analyticsToken],
  ];
  for (const [what, secret] of secrets) check(!sessionLog.includes(secret), `the session log holds ${what} in clear`);
  const token = /eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/.exec(sessionLog);
  check(!token, 'the session log holds a media-room token in clear');
}

function readRecord() {
  if (!fs.existsSync(recordPath)) return [];
  return fs.readFileSync(recordPath, 'utf8').split('\n').filter(Boolean).map((line) => {
    try { return JSON.parse(line); } catch { return null; }
  }).filter(Boolean);
}

// The mode the app matched to the stream, from its session log.
function matchedMode(sessionLog) {
  const match = /Mode match — [^:\n]*: (\S+)/.exec(sessionLog);
  return match ? match[1] : null;
}

// Live frames in the matched mode: a 1280x720 mode (the rate detected from arrival times may land
// on a neighbouring rate when the machine is busy; the log says which).
function outputSummary(record, mode) {
  const frames = record.filter((r) => r.type === 'frame' && mode && r.mode === mode && r.width === 1280 && r.height === 720);
  const pictures = new Set(frames.map((f) => f.checksum)).size;
  const loudAudio = record.filter((r) => r.type === 'audio' && r.peak > 1000).length;
  return { matched: mode, frames: frames.length, pictures, loudAudio,
    modes: [...new Set(record.filter((r) => r.type === 'enable').map((r) => r.mode))] };
}

// ---- the road

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  for (const name of fs.readdirSync(outDir)) {
    if (/\.(png|jsonl|log)$/.test(name)) fs.rmSync(path.join(outDir, name));
  }
  check(fs.existsSync(appBinary), `the app is not built: ${appBinary}`);
  check(process.env.DISPLAY, 'no X display: run under xvfb-run');

  const world = new World();
  let app = null;
  let step = 'starting the local services';
  try {
    const ready = await world.ready();
    const virtualDevice = fs.readFileSync(path.join(root, 'tools/local-services/decklink-virtual.ini'), 'utf8')
      .split('\n').filter((line) => /^(name|playback|capture|duplex|hdr|audio-capacity|modes)\s*=/.test(line)).join(';');
    const env = { ...process.env, ...ready.env, TAVRIX_DECKLINK_VIRTUAL: `${virtualDevice};record=${recordPath}` };

    step = 'starting the app';
    app = new App(env);
    const windowId = await waitUntil('the main window', () => {
      if (!app.running()) throw new StepFailure('the app stopped at start');
      return mainWindow(app.process.pid);
    });
    await sleep(1500);

    step = "closing the What's New sheet";
    // A fresh installation shows what is new first; the viewer presses its button.
    for (const sheet of visibleWindowsOf(app.process.pid).filter((id) => id !== windowId)) {
      const shot = screenshot(sheet, '00-whats-new');
      const button = largestAreaOf(shot, kSheetButtonColor);
      if (button) {
        clickAt(sheet, button.x + button.width / 2, button.y + button.height / 2);
      } else {
        xdotool('windowfocus', '--sync', sheet);
        xdotool('key', 'Return');
      }
    }
    await waitUntil('the sheet to close', () => visibleWindowsOf(app.process.pid).every((id) => id === windowId), 10000);
    screenshot(windowId, '01-home');

    step = 'typing the name and the code';
    xdotool('windowfocus', '--sync', windowId);
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', '30', kDisplayName);
    xdotool('key', 'Tab');
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', '30', kCode);
    const filled = screenshot(windowId, '02-home-filled');
    step = 'pressing Play';
    const play = largestAreaOf(filled, kPlayButtonColor);
    check(play, `no Play button (a ${kPlayButtonColor} area) on the home screen`);
    clickAt(windowId, play.x + play.width / 2, play.y + play.height / 2);

    step = 'the code checked by the backend';
    await waitUntil('the code validation', () => /Tavrix code accepted/.test(app.sessionLog()));

    step = 'the lobby';
    const g = geometry(windowId);
    await waitUntil('the join request at the hub', () => world.find((e) => e.source === 'hub' && e.name === 'join-request'));
    let statusText = '';
    const readStatus = async (name) => {
      statusText = readText(screenshot(windowId, name), `${g.width}x${Math.round(g.height * 0.2)}+0+${Math.round(g.height * 0.4)}`);
      return statusText;
    };
    // The host waits until the lobby has been read, however long reading takes.
    await waitUntil('the lobby text', async () => /in the lobby/i.test(await readStatus('03-lobby')))
      .catch((error) => { throw new StepFailure(`${error.message} (read: "${statusText}")`); });
    world.admit();
    await waitUntil('the host admitting the viewer', () => world.find((e) => e.source === 'hub' && e.type === 'admitted'));
    // The countdown runs three seconds on the app's own clock, shorter than a reading on a busy
    // machine: the app is held still while each look is read, so it moves on by one second at most
    // between two looks.
    await waitUntil('the countdown', () => app.frozenWhile(async () => /joining the room in \d/i.test(await readStatus('04-countdown'))))
      .catch((error) => { throw new StepFailure(`${error.message} (read: "${statusText}")`); });
    await waitUntil('the join-room event', () => world.find((e) => e.source === 'hub' && e.name === 'join-room'));

    step = 'the picture';
    const region = pictureRegion(g);
    let last = null;
    await waitUntil('a moving picture in the window', async () => {
      const first = screenshot(windowId, '05-picture-a');
      await sleep(1000);
      const second = screenshot(windowId, '06-picture-b');
      const brightness = [meanBrightness(first, region), meanBrightness(second, region)];
      const changed = differingPixels(first, second, region);
      last = { brightness, changed };
      return brightness.every((b) => b > 0.08) && changed > 500;
    }, 40000, 500).catch((error) => {
      throw new StepFailure(`${error.message} (last: ${JSON.stringify(last)})`);
    });

    step = 'the title';
    let titleText = '';
    await waitUntil('the room name and the format in the title', async () => {
      titleText = await readTitleBar(windowId, g);
      return kTitlePattern.test(titleText);
    }, 20000, 500).catch((error) => {
      throw new StepFailure(`${error.message} (read: "${titleText}")`);
    });
    log(`title: ${kTitlePattern.exec(titleText)[0]}`);

    step = 'the output device';
    const summary = await waitUntil('live frames in the matched mode and sound on the output device', () => {
      const s = outputSummary(readRecord(), matchedMode(app.sessionLog()));
      return s.frames >= 100 && s.pictures >= 10 && s.loudAudio >= 10 ? s : null;
    }, 40000, 500).catch((error) => {
      throw new StepFailure(`${error.message} (record: ${JSON.stringify(outputSummary(readRecord(), matchedMode(app.sessionLog())))})`);
    });
    log(`output: ${summary.frames} frames in ${summary.matched}, ${summary.pictures} different pictures, ${summary.loudAudio} audio blocks`);
    if (summary.matched !== kStreamMode) log(`note: the stream's ${kStreamMode} was detected as ${summary.matched} (arrival jitter)`);
    screenshot(windowId, '07-streaming');

    step = 'the media room';
    await waitUntil('the media-room token', () => world.find((e) => e.source === 'backend' && e.type === 'token'));
    await waitUntil('the viewer present in the media room', () =>
      world.find((e) => e.source === 'media-room' && e.type === 'connection' && e.name === kDisplayName)
      || world.find((e) => e.source === 'media-room' && e.type === 'request' && e.kind === 'updateMetadata'
        && JSON.stringify(e.message || {}).includes(kDisplayName)));

    step = 'the session log';
    const sessionLog = app.sessionLog();
    checkRoad(sessionLog);
    checkNoSecrets(sessionLog, ready);

    step = 'closing the stream window';
    // No click first: the stream window has the keyboard from the moment it shows.
    xdotool('windowfocus', '--sync', windowId);
    xdotool('key', 'Escape');
    await waitUntil('"exit" at the hub', () => world.find((e) => e.source === 'hub' && e.type === 'event' && e.name === 'exit'));
    await waitUntil('the leave at the media-room server', () =>
      world.find((e) => e.source === 'media-room' && e.type === 'request' && e.kind === 'leave'));
    await sleep(500);
    screenshot(windowId, '08-back-home');
    checkNoSecrets(app.sessionLog(), ready);

    step = 'quitting the app';
    xdotool('key', '--clearmodifiers', 'ctrl+q');
    const quit = await Promise.race([app.exited, sleep(5000).then(() => null)]);
    check(quit, 'Ctrl+Q did not quit the app');
    check(quit.code === 0, `the app quit with ${quit.signal ? `signal ${quit.signal}` : `status ${quit.code}`}`);
    log('passed');
    return 0;
  } catch (error) {
    process.stderr.write(`\ne2e: FAILED while ${step}: ${error.message}\n`);
    if (!(error instanceof StepFailure)) process.stderr.write(`${error.stack}\n`);
    if (app) {
      process.stderr.write(`\n--- app output (last lines)\n${tail(app.output)}\n`);
      process.stderr.write(`\n--- session log (last lines)\n${tail(app.sessionLog().split('\n'))}\n`);
      if (app.running()) {
        for (const id of visibleWindowsOf(app.process.pid)) {
          try { screenshot(id, `failure-${id}`); } catch { /* the window went away */ }
        }
      }
    }
    process.stderr.write(`\n--- local services (last lines)\n${tail(world.text)}\n`);
    process.stderr.write(`\nscreenshots: ${outDir}\n`);
    return 1;
  } finally {
    if (app && app.running()) {
      app.process.kill('SIGKILL');
      await app.exited;
    }
    if (app) fs.writeFileSync(path.join(outDir, 'session.log'), app.sessionLog());
    if (app) fs.rmSync(app.home, { recursive: true, force: true });
    world.stop();
  }
}

main().then((status) => { process.exitCode = status; });
