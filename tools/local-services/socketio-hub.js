#!/usr/bin/env node
// A scripted Socket.IO hub on 127.0.0.1 for tests.
//
//   node socketio-hub.js [--port N] [--path /clients/socketio/hubs/room_hub]
//                        [--ping-interval MS] [--ping-timeout MS]
//                        [--host] [--admit-after MS | --admit-on-command] [--room-after MS] [--room JSON]
//
// With --host the hub plays the room's host by itself: a "join-request" is admitted with
// "join-success" after --admit-after ms (default 3000), or with --admit-on-command when the
// "admit" command comes; a "join-room" is answered with "room-info" carrying --room (a JSON object)
// after --room-after ms (default 0). Every event is still reported as below.
//
// Reports on stdout, one JSON object a line:
//   {"type":"listening","port":N}
//   {"type":"connection","client":"<id>"}
//   {"type":"event","client":"<id>","name":"...","args":[...],"wantsAck":true|false}
//   {"type":"ack","tag":"...","args":[...]}              a client answered an emit that asked for one
//   {"type":"disconnect","client":"<id>","reason":"..."}
//   {"type":"error","message":"..."}
//   {"type":"admitted","client":"<id>"}                  host mode: "join-success" went out
// Takes commands on stdin, one JSON object a line:
//   {"cmd":"emit","name":"...","args":[...],"ack":"tag"}  to every client; with "ack", asks for one
//   {"cmd":"answer","client":"<id>","args":[...]}        answers the client's last event that wants an ack
//   {"cmd":"raw","frames":["text", ...],"binary":false}  sends frames as they are on every client's WebSocket
//   {"cmd":"disconnectAll"}                              drops every client's transport
//   {"cmd":"kick"}                                       disconnects every client from the namespace
//   {"cmd":"pause"}                                      stops listening and drops every connection, as if gone
//   {"cmd":"resume"}                                     listens again on the same port (reports "listening")
//   {"cmd":"admit"}                                      host mode: admits every viewer waiting in the lobby
'use strict';

const http = require('http');
const readline = require('readline');
const { Server } = require('socket.io');

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

const port = Number(option('port', '0'));
const path = option('path', '/clients/socketio/hubs/room_hub');
const pingInterval = Number(option('ping-interval', '25000'));
const pingTimeout = Number(option('ping-timeout', '20000'));
const hostMode = process.argv.includes('--host');
const admitAfterMs = Number(option('admit-after', '3000'));
const admitOnCommand = process.argv.includes('--admit-on-command');
const roomAfterMs = Number(option('room-after', '0'));
const roomInfo = JSON.parse(option('room', '{}'));

function report(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

const httpServer = http.createServer();
const io = new Server(httpServer, { path, pingInterval, pingTimeout, transports: ['websocket'] });
const pendingAcks = new Map(); // client id -> ack function of its last event that wants one
const openSockets = new Set(); // every TCP connection, so that a pause can drop them all
httpServer.on('connection', (socket) => {
  openSockets.add(socket);
  socket.on('close', () => openSockets.delete(socket));
});
const lobby = new Map(); // client id -> socket waiting to be admitted on command

io.on('connection', (socket) => {
  report({ type: 'connection', client: socket.id });
  socket.onAny((name, ...args) => {
    let ack = null;
    if (args.length > 0 && typeof args[args.length - 1] === 'function') ack = args.pop();
    if (ack) pendingAcks.set(socket.id, ack);
    report({ type: 'event', client: socket.id, name, args, wantsAck: ack !== null });
    if (hostMode) actAsHost(socket, name);
  });
  socket.on('disconnect', (reason) => {
    pendingAcks.delete(socket.id);
    lobby.delete(socket.id);
    report({ type: 'disconnect', client: socket.id, reason });
  });
});

function admit(socket) {
  if (!socket.connected) return;
  socket.emit('join-success', { room_id: roomInfo.room_id || '' }, (...answer) =>
    report({ type: 'ack', tag: `join-success:${socket.id}`, args: answer }));
  report({ type: 'admitted', client: socket.id });
}

// The host's side of the lobby: admit every viewer after a short wait (or when told), then describe
// the room.
function actAsHost(socket, name) {
  if (name === 'join-request') {
    if (admitOnCommand) {
      lobby.set(socket.id, socket);
      return;
    }
    const timer = setTimeout(() => admit(socket), admitAfterMs);
    socket.once('disconnect', () => clearTimeout(timer));
  } else if (name === 'join-room') {
    const timer = setTimeout(() => {
      if (socket.connected) socket.emit('room-info', roomInfo);
    }, roomAfterMs);
    socket.once('disconnect', () => clearTimeout(timer));
  }
}

function rawSocket(socket) {
  const transport = socket.conn && socket.conn.transport;
  return transport && transport.socket;
}

function run(command) {
  switch (command.cmd) {
    case 'emit': {
      const args = command.args || [];
      if (command.ack) {
        for (const socket of io.sockets.sockets.values()) {
          socket.emit(command.name, ...args, (...answer) => report({ type: 'ack', tag: command.ack, args: answer }));
        }
      } else {
        io.emit(command.name, ...args);
      }
      break;
    }
    case 'answer': {
      const ack = pendingAcks.get(command.client);
      if (ack) {
        pendingAcks.delete(command.client);
        ack(...(command.args || []));
      }
      break;
    }
    case 'raw':
      for (const socket of io.sockets.sockets.values()) {
        const ws = rawSocket(socket);
        if (!ws) continue;
        for (const frame of command.frames || []) {
          ws.send(command.binary ? Buffer.from(frame, 'utf8') : frame);
        }
      }
      break;
    case 'disconnectAll':
      for (const socket of io.sockets.sockets.values()) socket.conn.close();
      break;
    case 'kick':
      io.disconnectSockets(true);
      break;
    case 'pause':
      httpServer.close();
      for (const socket of openSockets) socket.destroy();
      break;
    case 'resume':
      if (!httpServer.listening) listen();
      break;
    case 'admit': {
      const waiting = [...lobby.values()];
      lobby.clear();
      for (const socket of waiting) admit(socket);
      break;
    }
    default:
      report({ type: 'error', message: `unknown command ${command.cmd}` });
  }
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (!line.trim()) return;
  try {
    run(JSON.parse(line));
  } catch (error) {
    report({ type: 'error', message: String(error) });
  }
});
process.stdin.on('end', () => process.exit(0));
// The test that started the hub has gone.
process.stdout.on('error', () => process.exit(0));

httpServer.on('error', (error) => {
  const message = error.code === 'EADDRINUSE' ? `port ${port} on 127.0.0.1 is already in use` : String(error.message || error);
  report({ type: 'error', message });
  process.exit(1);
});
let listeningPort = 0;
function listen() {
  httpServer.listen(port || listeningPort, '127.0.0.1', () => {
    listeningPort = httpServer.address().port;
    report({ type: 'listening', port: listeningPort });
  });
}
listen();
