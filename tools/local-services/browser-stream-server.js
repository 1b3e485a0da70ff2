#!/usr/bin/env node
// A local stream server on 127.0.0.1 whose sending peer is the browser's own WebRTC library
// (@roamhq/wrtc): it offers as a browser does (several video codecs with retransmission, RED and
// FEC, header extensions, Opus on payload type 111) and sends a moving picture and a stereo tone.
// It speaks the stream server's WebSocket signalling:
//   client -> {"command":"request_offer"}                               (binary or text)
//   server -> {"command":"offer","id","peer_id","code","sdp":{"type","sdp"},"candidates":[...]} (text)
//   client -> {"command":"answer","id","sdp":{"type":"answer","sdp"}}
//   client -> {"command":"candidate","id","candidates":[{"candidate","sdpMLineIndex","sdpMid"}]}
// Each request_offer starts a new sending peer for that client (replacing its previous one).
//
//   node browser-stream-server.js --port N [--width W] [--height H] [--fps F] [--tone HZ]
//        [--video-codecs av1,vp9,vp8] [--only-listed-codecs]
//
// --video-codecs orders the offered video codecs; by default the offer lists AV1 first, as current
// browsers do, then VP9 (profiles 0 and 2) and VP8. --only-listed-codecs leaves the others out
// (with their retransmission). Only host candidates on 127.0.0.1 are offered.
//
// Reports (one JSON object a line on stdout):
//   {"type":"listening","port":N}
//   {"type":"offer","client":"C1","id":N,"sdp":"..."}
//   {"type":"answer","client":"C1","sdp":"..."}
//   {"type":"candidate","client":"C1","candidate":"..."}
//   {"type":"connection","client":"C1","state":"connecting|connected|failed|..."}
//   {"type":"disconnect","client":"C1"}
//   {"type":"error","message":"..."}
// Commands (stdin, one JSON object a line):
//   {"cmd":"close"}   closes every client's WebSocket and sending peer
//   {"cmd":"abort"}   drops every client's connection without a close frame
// The server ends when stdin ends.
'use strict';

const readline = require('readline');
const { WebSocketServer } = require('ws');
const wrtc = require('@roamhq/wrtc');

const GATHERING_TIMEOUT_MS = 3000;
const AUDIO_RATE = 48000;
const AUDIO_CHUNK_FRAMES = AUDIO_RATE / 100; // 10 ms, as the audio source takes it

function parseArguments(argv) {
  const options = { port: 0, width: 320, height: 240, fps: 30, tone: 440, videoCodecs: ['AV1', 'VP9', 'VP8'], onlyListed: false };
  for (let i = 0; i < argv.length; ++i) {
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case '--port': options.port = Number(value()); break;
      case '--width': options.width = Number(value()); break;
      case '--height': options.height = Number(value()); break;
      case '--fps': options.fps = Number(value()); break;
      case '--tone': options.tone = Number(value()); break;
      case '--video-codecs': options.videoCodecs = value().split(',').map((name) => name.trim().toUpperCase()); break;
      case '--only-listed-codecs': options.onlyListed = true; break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  for (const key of ['port', 'width', 'height', 'fps', 'tone']) {
    if (!Number.isFinite(options[key]) || options[key] < 0) throw new Error(`--${key} needs a number`);
  }
  if (options.width % 2 || options.height % 2 || !options.width || !options.height) throw new Error('the picture size must be even');
  return options;
}

function report(object) {
  process.stdout.write(`${JSON.stringify(object)}\n`);
}

function isLoopbackCandidate(candidate) {
  const fields = String(candidate || '').split(' ');
  return fields.length > 7 && fields[4] === '127.0.0.1' && fields[7] === 'host';
}

// The library's video codecs with the named ones first, in the given order; retransmission, RED
// and FEC entries stay behind them, as a browser lists them. With onlyListed, only the named ones
// and retransmission.
function orderedVideoCodecs(names, onlyListed) {
  const codecs = wrtc.RTCRtpSender.getCapabilities('video').codecs.filter((codec) => {
    const name = codec.mimeType.split('/')[1].toUpperCase();
    return !onlyListed || names.includes(name) || name === 'RTX';
  });
  const rank = (codec) => {
    const index = names.indexOf(codec.mimeType.split('/')[1].toUpperCase());
    return index < 0 ? names.length : index;
  };
  return codecs.map((codec, position) => ({ codec, position }))
    .sort((a, b) => rank(a.codec) - rank(b.codec) || a.position - b.position)
    .map((entry) => entry.codec);
}

// A moving picture: a scrolling luma ramp with a bright bar that crosses it, over colour bands.
function makePicture(width, height) {
  const data = new Uint8ClampedArray(width * height * 3 / 2);
  const chromaWidth = width / 2;
  const chromaHeight = height / 2;
  return (frame) => {
    const shift = (frame * 4) % width;
    const bar = (frame * 6) % width;
    for (let y = 0; y < height; ++y) {
      const row = y * width;
      for (let x = 0; x < width; ++x) {
        const inBar = x >= bar && x < bar + width / 16;
        data[row + x] = inBar ? 235 : 16 + (((x + shift) % width) * 200) / width + (y * 16) / height;
      }
    }
    const u = width * height;
    const v = u + chromaWidth * chromaHeight;
    for (let y = 0; y < chromaHeight; ++y) {
      for (let x = 0; x < chromaWidth; ++x) {
        const band = Math.floor((x * 4) / chromaWidth);
        data[u + y * chromaWidth + x] = [90, 160, 110, 200][band];
        data[v + y * chromaWidth + x] = [200, 100, 60, 150][band];
      }
    }
    return { width, height, data };
  };
}

// Sources shared by every sending peer: one picture and one tone for the whole server.
function startSources(options) {
  const video = new wrtc.nonstandard.RTCVideoSource();
  const audio = new wrtc.nonstandard.RTCAudioSource();
  const picture = makePicture(options.width, options.height);
  let frame = 0;
  const videoTimer = setInterval(() => video.onFrame(picture(frame++)), 1000 / options.fps);

  // Chunks are sent by the clock, so timer drift neither speeds up nor slows down the tone.
  const samples = new Int16Array(AUDIO_CHUNK_FRAMES * 2);
  const started = process.hrtime.bigint();
  let chunksSent = 0;
  let phase = 0;
  const step = (2 * Math.PI * options.tone) / AUDIO_RATE;
  const audioTimer = setInterval(() => {
    const due = Number((process.hrtime.bigint() - started) / 10_000_000n) + 1;
    for (; chunksSent < due; ++chunksSent) {
      for (let i = 0; i < AUDIO_CHUNK_FRAMES; ++i) {
        const value = Math.round(Math.sin(phase) * 12000);
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
        phase += step;
      }
      phase %= 2 * Math.PI;
      audio.onData({ samples, sampleRate: AUDIO_RATE, bitsPerSample: 16, channelCount: 2, numberOfFrames: AUDIO_CHUNK_FRAMES });
    }
  }, 10);
  return {
    videoTrack: () => video.createTrack(),
    audioTrack: () => audio.createTrack(),
    stop: () => {
      clearInterval(videoTimer);
      clearInterval(audioTimer);
    },
  };
}

async function startBrowserStreamServer(options) {
  const sources = startSources(options);
  const clients = new Set();
  let nextClient = 1;
  let nextOffer = 1;

  function closePeer(client) {
    if (!client.pc) return;
    for (const track of client.tracks) track.stop();
    client.pc.close();
    client.pc = null;
    client.tracks = [];
  }

  async function offer(client) {
    closePeer(client);
    const pc = new wrtc.RTCPeerConnection({ iceServers: [] });
    const stream = new wrtc.MediaStream();
    client.pc = pc;
    client.tracks = [sources.videoTrack(), sources.audioTrack()];
    const offerId = nextOffer++;
    const candidates = [];
    let lastState = pc.connectionState;
    pc.onconnectionstatechange = () => {
      if (pc.connectionState === lastState) return;
      lastState = pc.connectionState;
      report({ type: 'connection', client: client.id, state: lastState });
    };
    const gathered = new Promise((resolve) => {
      const timer = setTimeout(resolve, GATHERING_TIMEOUT_MS);
      pc.onicecandidate = (event) => {
        if (!event.candidate) {
          clearTimeout(timer);
          resolve();
          return;
        }
        const init = event.candidate.toJSON ? event.candidate.toJSON() : event.candidate;
        if (isLoopbackCandidate(init.candidate)) candidates.push({ candidate: init.candidate, sdpMLineIndex: init.sdpMLineIndex, sdpMid: init.sdpMid });
      };
    });
    for (const track of client.tracks) {
      const transceiver = pc.addTransceiver(track, { direction: 'sendonly', streams: [stream] });
      if (track.kind === 'video') transceiver.setCodecPreferences(orderedVideoCodecs(options.videoCodecs, options.onlyListed));
    }
    const description = await pc.createOffer();
    await pc.setLocalDescription(description);
    await gathered;
    if (client.pc !== pc || client.ws.readyState !== client.ws.OPEN) return;
    client.ws.send(JSON.stringify({
      command: 'offer', id: offerId, peer_id: 1, code: 0,
      sdp: { type: 'offer', sdp: description.sdp }, candidates,
    }));
    report({ type: 'offer', client: client.id, id: offerId, sdp: description.sdp });
  }

  function handleMessage(client, data) {
    let message;
    try {
      message = JSON.parse(data.toString());
    } catch (error) {
      report({ type: 'error', message: 'message is not JSON' });
      return;
    }
    switch (message.command) {
      case 'request_offer':
        offer(client).catch((error) => report({ type: 'error', message: `offer failed: ${error.message}` }));
        break;
      case 'answer': {
        const sdp = message.sdp && message.sdp.sdp;
        report({ type: 'answer', client: client.id, sdp });
        if (client.pc) {
          client.pc.setRemoteDescription({ type: 'answer', sdp })
            .catch((error) => report({ type: 'error', message: `answer not applied: ${error.message}` }));
        }
        break;
      }
      case 'candidate':
        for (const candidate of message.candidates || []) {
          report({ type: 'candidate', client: client.id, candidate: candidate.candidate });
          if (!client.pc) continue;
          client.pc.addIceCandidate({ candidate: candidate.candidate, sdpMLineIndex: candidate.sdpMLineIndex, sdpMid: candidate.sdpMid })
            .catch((error) => report({ type: 'error', message: `candidate not added: ${error.message}` }));
        }
        break;
      default:
        break;
    }
  }

  const wss = new WebSocketServer({ host: '127.0.0.1', port: options.port });
  await new Promise((resolve, reject) => {
    wss.once('listening', resolve);
    wss.once('error', reject);
  });
  wss.on('connection', (ws) => {
    const client = { id: `C${nextClient++}`, ws, pc: null, tracks: [] };
    clients.add(client);
    ws.on('message', (data) => handleMessage(client, data));
    ws.on('close', () => {
      closePeer(client);
      clients.delete(client);
      report({ type: 'disconnect', client: client.id });
    });
  });

  return {
    port: wss.address().port,
    run(command) {
      for (const client of [...clients]) {
        closePeer(client);
        if (command.cmd === 'close') client.ws.close(1000);
        else if (command.cmd === 'abort') client.ws.terminate();
      }
    },
    async close() {
      this.run({ cmd: 'close' });
      sources.stop();
      await new Promise((resolve) => wss.close(resolve));
    },
  };
}

module.exports = { startBrowserStreamServer };

if (require.main === module) {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`browser-stream-server: ${error.message}\n`);
    process.exit(2);
  }
  startBrowserStreamServer(options).then((server) => {
    report({ type: 'listening', port: server.port });
    const input = readline.createInterface({ input: process.stdin });
    input.on('line', (line) => {
      try {
        server.run(JSON.parse(line));
      } catch (error) {
        report({ type: 'error', message: `command not understood: ${error.message}` });
      }
    });
    input.on('close', () => server.close().then(() => process.exit(0)));
  }).catch((error) => {
    process.stderr.write(`browser-stream-server: ${error.message}\n`);
    process.exit(1);
  });
}
