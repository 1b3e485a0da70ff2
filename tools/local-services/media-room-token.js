// Access tokens of the media room: HS256 JSON Web Tokens signed with the API secret, in the form
// the hosted room service hands out and checks.
//
//   const { mintToken, verifyToken } = require('./media-room-token');
//   mintToken({ apiKey, apiSecret, identity, name, room, ttlSeconds }) -> string
//     iss = apiKey, sub = identity, name, nbf/exp (ttlSeconds, default 600), and the grant
//     video = { room, roomJoin: true, canSubscribe: true, canPublish: false, canPublishData: false,
//               canUpdateOwnMetadata: true }
//   verifyToken(token, { apiKey, apiSecret, nowSeconds }) -> { identity, name, room, grant }
//     throws an Error naming what is wrong (form, algorithm, signature, issuer, time, grant).
'use strict';

const crypto = require('crypto');

function base64url(input) {
  return Buffer.from(input).toString('base64').replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
}

function fromBase64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('token part is not base64url');
  return Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
}

function sign(input, secret) {
  return base64url(crypto.createHmac('sha256', secret).update(input).digest());
}

function mintToken({ apiKey, apiSecret, identity, name, room, ttlSeconds = 600 }) {
  if (!apiKey || !apiSecret) throw new Error('mintToken needs apiKey and apiSecret');
  if (!identity) throw new Error('mintToken needs an identity');
  const now = Math.floor(Date.now() / 1000);
  const header = { alg: 'HS256', typ: 'JWT' };
  const claims = {
    iss: apiKey,
    sub: identity,
    nbf: now,
    exp: now + ttlSeconds,
    video: {
      room: room || '',
      roomJoin: true,
      canSubscribe: true,
      canPublish: false,
      canPublishData: false,
      canUpdateOwnMetadata: true,
    },
  };
  if (name !== undefined && name !== null) claims.name = String(name);
  const input = `${base64url(JSON.stringify(header))}.${base64url(JSON.stringify(claims))}`;
  return `${input}.${sign(input, apiSecret)}`;
}

function verifyToken(token, { apiKey, apiSecret, nowSeconds = Math.floor(Date.now() / 1000) }) {
  if (typeof token !== 'string') throw new Error('no token');
  const parts = token.split('.');
  if (parts.length !== 3) throw new Error('token is not a JWT');
  let header;
  let claims;
  try {
    header = JSON.parse(fromBase64url(parts[0]).toString('utf8'));
    claims = JSON.parse(fromBase64url(parts[1]).toString('utf8'));
  } catch (error) {
    throw new Error('token does not decode');
  }
  if (!header || header.alg !== 'HS256') throw new Error('token algorithm is not HS256');
  const expected = Buffer.from(sign(`${parts[0]}.${parts[1]}`, apiSecret));
  const given = Buffer.from(parts[2]);
  if (expected.length !== given.length || !crypto.timingSafeEqual(expected, given)) throw new Error('token signature is wrong');
  if (!claims || claims.iss !== apiKey) throw new Error('token issuer is unknown');
  if (typeof claims.exp !== 'number' || claims.exp < nowSeconds) throw new Error('token has expired');
  if (typeof claims.nbf === 'number' && claims.nbf > nowSeconds + 5) throw new Error('token is not valid yet');
  const grant = claims.video;
  if (!grant || grant.roomJoin !== true) throw new Error('token does not grant joining a room');
  if (typeof claims.sub !== 'string' || claims.sub === '') throw new Error('token has no identity');
  return { identity: claims.sub, name: typeof claims.name === 'string' ? claims.name : '', room: grant.room || '', grant };
}

module.exports = { mintToken, verifyToken };
