#!/usr/bin/env node
// A local media-room server on 127.0.0.1: the room service's client signalling (binary protobuf
// SignalRequest / SignalResponse over a WebSocket at "/rtc"), encoded and decoded with the service's
// official protocol package, and a real WebRTC subscriber peer (with its two data channels) for
// every participant. Used by tests and by the local world.
//
//   node media-room-server.js --port N --api-key K --api-secret S
//        [--ping-interval SECONDS] [--ping-timeout SECONDS] [--candidates loopback|all]
//
//   const { startMediaRoomServer } = require('./media-room-server');
//   const server = await startMediaRoomServer({ port, apiKey, apiSecret, host, pingInterval,
//                                               pingTimeout, candidates, report });
//   server.port; server.set({...}); server.mintToken({identity, name, room, ttlSeconds});
//   server.run(command); await server.close();
//   report(object) receives every report below (default: none).
//
// A participant connects with ws://host:port/rtc?access_token=<JWT>&auto_subscribe=0&protocol=12.
// The token must be one of media-room-token.js's, signed with the API secret; otherwise the upgrade
// is refused with HTTP 401.
//
// Reports (the command-line form prints one JSON object a line on stdout):
//   {"type":"listening","port":N}
//   {"type":"connection","client":"C1","identity":"...","name":"...","room":"...","query":{...}}
//   {"type":"rejected","reason":"..."}                          a refused upgrade
//   {"type":"request","client":"C1","kind":"answer|trickle|updateMetadata|ping|pingReq|leave|...",
//    "at":MS,"message":{...}}                                   every SignalRequest, as the package decodes it
//   {"type":"undecodable","client":"C1","bytes":N}              a message the package cannot decode
//   {"type":"subscriber","client":"C1","state":"connected|failed|..."}
//   {"type":"datachannel","client":"C1","label":"_reliable","state":"open"}
//   {"type":"disconnect","client":"C1","code":N}
//   {"type":"token","tag":"...","token":"..."}                  answer to mintToken
//   {"type":"encoded","tag":"...","base64":"..."}               answer to encode
//   {"type":"decoded","tag":"...","message":{...}}              answer to decode
//   {"type":"error","message":"..."}
// Commands (stdin in the command-line form, one JSON object a line; or server.run(command)):
//   {"cmd":"set","join":"answer|silent|close","transport":"normal|never-connects",
//    "pongs":true|false,"pingInterval":S,"pingTimeout":S,      how later connections are served;
//    "names":"confirm|refuse|silent"}                          a new name: announced in a participant
//                                                              update, refused with NOT_ALLOWED, or unanswered
//   {"cmd":"mintToken","tag":"...","identity":"...","name":"...","room":"...","ttlSeconds":N,
//    "apiSecret":"(optional other secret)"}
//   {"cmd":"encode","tag":"...","message":{SignalResponse as JSON}}
//   {"cmd":"decode","tag":"...","base64":"..."}               a SignalRequest
//   {"cmd":"leave"}                                           sends a leave to every participant
//   {"cmd":"close"}                                           closes every participant's WebSocket
//   {"cmd":"pongs","on":true|false}                           answers the connected participants' pings, or not
//   {"cmd":"raw","base64":"..."}                              sends these bytes to every participant as they are
'use strict';

const http = require('http');
const readline = require('readline');
const { WebSocketServer } = require('ws');
const wrtc = require('@roamhq/wrtc');
const protocol = require('@livekit/protocol');
const { mintToken, verifyToken } = require('./media-room-token');

const {
  SignalRequest,
  SignalResponse,
  JoinResponse,
  SessionDescription,
  TrickleRequest,
  SignalTarget,
  ParticipantUpdate,
  ParticipantInfo,
  ParticipantInfo_State,
  Room,
  Pong,
  LeaveRequest,
  LeaveRequest_Action,
  DisconnectReason,
  RequestResponse,
  RequestResponse_Reason,
} = protocol;

function isLoopbackCandidate(candidate) {
  const fields = String(candidate || '').split(' ');
  const address = fields.length > 4 ? fields[4] : '';
  return address === '127.0.0.1' || address === '::1' || address.startsWith('127.');
}

async function startMediaRoomServer(options) {
  const apiKey = options.apiKey;
  const apiSecret = options.apiSecret;
  if (!apiKey || !apiSecret) throw new Error('startMediaRoomServer needs apiKey and apiSecret');
  const host = options.host || '127.0.0.1';
  const report = options.report || (() => {});
  const behaviour = {
    join: 'answer',
    transport: 'normal',
    pongs: true,
    names: 'confirm',
    pingInterval: options.pingInterval ?? 5,
    pingTimeout: options.pingTimeout ?? 15,
    candidates: options.candidates || 'loopback',
  };
  const clients = new Map();
  let nextClient = 1;

  function send(client, message) {
    if (client.ws.readyState !== client.ws.OPEN) return;
    client.ws.send(new SignalResponse({ message }).toBinary());
  }

  function participantInfo(client) {
    return new ParticipantInfo({
      sid: client.participantSid,
      identity: client.identity,
      name: client.name,
      state: ParticipantInfo_State.JOINED,
      joinedAt: BigInt(client.joinedAt),
      version: client.version,
    });
  }

  async function offerSubscriber(client) {
    const pc = new wrtc.RTCPeerConnection({ iceServers: [] });
    client.pc = pc;
    let lastState = pc.connectionState;
    pc.onconnectionstatechange = () => {
      if (pc.connectionState === lastState) return;
      lastState = pc.connectionState;
      report({ type: 'subscriber', client: client.id, state: lastState });
    };
    pc.onicecandidate = (event) => {
      if (!event.candidate || client.transport === 'never-connects') return;
      const init = event.candidate.toJSON ? event.candidate.toJSON() : event.candidate;
      if (client.candidates === 'loopback' && !isLoopbackCandidate(init.candidate)) return;
      send(client, {
        case: 'trickle',
        value: new TrickleRequest({ candidateInit: JSON.stringify(init), target: SignalTarget.SUBSCRIBER }),
      });
    };
    for (const [label, init] of [['_reliable', { ordered: true }], ['_lossy', { ordered: false, maxRetransmits: 0 }]]) {
      const channel = pc.createDataChannel(label, init);
      channel.onopen = () => report({ type: 'datachannel', client: client.id, label, state: 'open' });
    }
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    send(client, { case: 'offer', value: new SessionDescription({ type: 'offer', sdp: offer.sdp, id: 1 }) });
  }

  function closeClient(client) {
    if (client.pc) {
      client.pc.close();
      client.pc = null;
    }
  }

  function handleRequest(client, request) {
    const kind = request.message.case;
    const value = request.message.value;
    switch (kind) {
      case 'answer':
        if (client.pc) {
          client.pc.setRemoteDescription({ type: 'answer', sdp: value.sdp })
            .catch((error) => report({ type: 'error', message: `answer not applied: ${error.message}` }));
        }
        break;
      case 'trickle':
        if (value.target === SignalTarget.SUBSCRIBER && client.pc && client.transport !== 'never-connects') {
          let init;
          try {
            init = JSON.parse(value.candidateInit);
          } catch (error) {
            report({ type: 'error', message: 'trickle candidate is not JSON' });
            break;
          }
          client.pc.addIceCandidate(init)
            .catch((error) => report({ type: 'error', message: `candidate not added: ${error.message}` }));
        }
        break;
      case 'updateMetadata':
        if (client.names === 'silent') break;
        if (client.names === 'refuse') {
          send(client, {
            case: 'requestResponse',
            value: new RequestResponse({
              requestId: value.requestId,
              reason: RequestResponse_Reason.NOT_ALLOWED,
              message: 'does not have permission to update own metadata',
              request: { case: 'updateMetadata', value },
            }),
          });
          break;
        }
        if (value.name) client.name = value.name;
        client.version += 1;
        send(client, { case: 'update', value: new ParticipantUpdate({ participants: [participantInfo(client)] }) });
        break;
      case 'ping':
        if (client.pongs) send(client, { case: 'pong', value: value });
        break;
      case 'pingReq':
        if (client.pongs) send(client, { case: 'pongResp', value: new Pong({ lastPingTimestamp: value.timestamp, timestamp: BigInt(Date.now()) }) });
        break;
      case 'leave':
        closeClient(client);
        client.ws.close(1000);
        break;
      default:
        break;
    }
  }

  const httpServer = http.createServer((request, response) => {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found\n');
  });
  const wss = new WebSocketServer({ noServer: true });

  httpServer.on('upgrade', (request, socket, head) => {
    const url = new URL(request.url, 'http://localhost');
    const refuse = (status, reason) => {
      report({ type: 'rejected', reason });
      socket.end(`HTTP/1.1 ${status} ${status === 404 ? 'Not Found' : 'Unauthorized'}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    };
    if (url.pathname !== '/rtc') return refuse(404, `no endpoint ${url.pathname}`);
    let claims;
    try {
      claims = verifyToken(url.searchParams.get('access_token'), { apiKey, apiSecret });
    } catch (error) {
      return refuse(401, error.message);
    }
    wss.handleUpgrade(request, socket, head, (ws) => {
      const query = {};
      for (const [key, value] of url.searchParams) if (key !== 'access_token') query[key] = value;
      const client = {
        id: `C${nextClient++}`,
        ws,
        pc: null,
        identity: claims.identity,
        name: claims.name,
        room: claims.room,
        participantSid: `PA_${Math.random().toString(36).slice(2, 12)}`,
        joinedAt: Math.floor(Date.now() / 1000),
        version: 1,
        transport: behaviour.transport,
        pongs: behaviour.pongs,
        names: behaviour.names,
        candidates: behaviour.candidates,
      };
      clients.set(client.id, client);
      report({ type: 'connection', client: client.id, identity: client.identity, name: client.name, room: client.room, query });
      ws.on('message', (data, isBinary) => {
        let request;
        try {
          if (!isBinary) throw new Error('text frame');
          request = SignalRequest.fromBinary(new Uint8Array(data));
        } catch (error) {
          report({ type: 'undecodable', client: client.id, bytes: data.length });
          return;
        }
        report({ type: 'request', client: client.id, kind: request.message.case || 'none', at: Date.now(), message: request.toJson() });
        handleRequest(client, request);
      });
      ws.on('close', (code) => {
        closeClient(client);
        clients.delete(client.id);
        report({ type: 'disconnect', client: client.id, code });
      });
      if (behaviour.join === 'silent') return;
      send(client, {
        case: 'join',
        value: new JoinResponse({
          room: new Room({ sid: `RM_${client.room}`, name: client.room, creationTime: BigInt(client.joinedAt) }),
          participant: participantInfo(client),
          serverVersion: 'local',
          subscriberPrimary: true,
          serverRegion: 'local',
          pingTimeout: behaviour.pingTimeout,
          pingInterval: behaviour.pingInterval,
        }),
      });
      if (behaviour.join === 'close') {
        ws.close(1000);
        return;
      }
      offerSubscriber(client).catch((error) => report({ type: 'error', message: `subscriber offer failed: ${error.message}` }));
    });
  });

  function run(command) {
    switch (command.cmd) {
      case 'set':
        for (const key of ['join', 'transport', 'pongs', 'names', 'pingInterval', 'pingTimeout', 'candidates']) {
          if (command[key] !== undefined) behaviour[key] = command[key];
        }
        break;
      case 'mintToken':
        report({
          type: 'token',
          tag: command.tag,
          token: mintToken({
            apiKey,
            apiSecret: command.apiSecret || apiSecret,
            identity: command.identity,
            name: command.name,
            room: command.room,
            ttlSeconds: command.ttlSeconds,
          }),
        });
        break;
      case 'encode':
        report({ type: 'encoded', tag: command.tag, base64: Buffer.from(SignalResponse.fromJson(command.message).toBinary()).toString('base64') });
        break;
      case 'decode':
        report({ type: 'decoded', tag: command.tag, message: SignalRequest.fromBinary(Buffer.from(command.base64, 'base64')).toJson() });
        break;
      case 'leave':
        for (const client of clients.values()) {
          send(client, {
            case: 'leave',
            value: new LeaveRequest({ canReconnect: false, reason: DisconnectReason.SERVER_SHUTDOWN, action: LeaveRequest_Action.DISCONNECT }),
          });
        }
        break;
      case 'close':
        for (const client of clients.values()) client.ws.close(1001);
        break;
      case 'pongs':
        for (const client of clients.values()) client.pongs = command.on !== false;
        break;
      case 'raw':
        for (const client of clients.values()) client.ws.send(Buffer.from(command.base64 || '', 'base64'));
        break;
      default:
        throw new Error(`unknown command ${command.cmd}`);
    }
  }

  await new Promise((resolve, reject) => {
    httpServer.once('error', reject);
    httpServer.listen(options.port || 0, host, resolve);
  });
  const port = httpServer.address().port;
  report({ type: 'listening', port });

  return {
    port,
    set: (values) => run({ cmd: 'set', ...values }),
    mintToken: (claims) => mintToken({ apiKey, apiSecret, ...claims }),
    run,
    close: () => new Promise((resolve) => {
      for (const client of clients.values()) {
        closeClient(client);
        client.ws.terminate();
      }
      wss.close();
      httpServer.close(() => resolve());
    }),
  };
}

module.exports = { startMediaRoomServer };

if (require.main === module) {
  const option = (name, fallback) => {
    const index = process.argv.indexOf(`--${name}`);
    return index > 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
  };
  const print = (object) => process.stdout.write(JSON.stringify(object) + '\n');
  startMediaRoomServer({
    port: Number(option('port', '0')),
    apiKey: option('api-key', ''),
    apiSecret: option('api-secret', ''),
    pingInterval: Number(option('ping-interval', '5')),
    pingTimeout: Number(option('ping-timeout', '15')),
    candidates: option('candidates', 'loopback'),
    report: print,
  }).then((server) => {
    readline.createInterface({ input: process.stdin }).on('line', (line) => {
      if (!line.trim()) return;
      try {
        server.run(JSON.parse(line));
      } catch (error) {
        print({ type: 'error', message: String(error) });
      }
    });
    process.stdin.on('end', () => process.exit(0));
    // The test that started the server has gone.
    process.stdout.on('error', () => process.exit(0));
  }).catch((error) => {
    print({ type: 'error', message: String(error) });
    process.exit(1);
  });
}
