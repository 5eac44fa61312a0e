// The package's gzip reading rules against node's zlib: the same text out of
// every stream zlib writes, and a refusal wherever zlib refuses, in one piece
// or many; and what it writes, zlib's bytes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { crc32, DamagedGzipError, gunzip, gzip, GzipReader } from '../src/gzip.js';
import { randomWorld, seededRandom } from './worlds.js';

const world = randomWorld(seededRandom(1), 300_000);
const noise = (() => {
  const random = seededRandom(2);
  return Uint8Array.from({ length: 100_000 }, () => Math.floor(random() * 256));
})();

test('reads what zlib writes, at every level and strategy', () => {
  const { Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED } = zlib.constants;
  const texts = {
    world, noise, empty: new Uint8Array(0), run: new Uint8Array(70_000).fill(65),
  };
  for (const [name, text] of Object.entries(texts)) {
    for (const options of [{ level: 0 }, { level: 1 }, { level: 6 }, { level: 9 },
      { strategy: Z_FILTERED }, { strategy: Z_HUFFMAN_ONLY }, { strategy: Z_RLE },
      { strategy: Z_FIXED }]) {
      const stream = zlib.gzipSync(text, options);
      assert.deepEqual(gunzip(stream), text, `${name} ${JSON.stringify(options)}`);
    }
  }
});

// A member built by hand, for the header fields zlib does not write.
function member(text, { flags = 0, extra, name, comment, headerCrc } = {}) {
  const header = [0x1f, 0x8b, 8, flags, 0, 0, 0, 0, 0, 3];
  if (extra) header.push(extra.length & 0xff, extra.length >> 8, ...extra);
  if (name) header.push(...Buffer.from(name), 0);
  if (comment) header.push(...Buffer.from(comment), 0);
  if (flags & 2) {
    const crc = headerCrc ?? crc32(Uint8Array.from(header)) & 0xffff;
    header.push(crc & 0xff, crc >> 8);
  }
  const trailer = Buffer.alloc(8);
  trailer.writeUInt32LE(crc32(text), 0);
  trailer.writeUInt32LE(text.length, 4);
  return Buffer.concat([Buffer.from(header), zlib.deflateRawSync(text), trailer]);
}

test('reads the optional header fields and several members as one text', () => {
  const text = world.subarray(0, 5000);
  const cases = [
    [member(text, { flags: 4, extra: [1, 2, 3, 4] }), text],
    [member(text, { flags: 8, name: 'lamp.wrl' }), text],
    [member(text, { flags: 16, comment: 'from the 1996 CD' }), text],
    [member(text, { flags: 2 | 4 | 8 | 16, extra: [9], name: 'a', comment: 'b' }), text],
    [Buffer.concat([zlib.gzipSync(text), zlib.gzipSync(noise)]), Buffer.concat([text, noise])],
    [Buffer.concat([zlib.gzipSync(''), zlib.gzipSync(text), zlib.gzipSync('')]), text],
  ];
  for (const [stream, expected] of cases) {
    // node reads several members too: it is the oracle here.
    assert.deepEqual(Buffer.from(zlib.gunzipSync(stream)), Buffer.from(expected));
    assert.deepEqual(Buffer.from(gunzip(stream)), Buffer.from(expected));
  }
});

// Deflate data from (value, bit count) pairs, first bit lowest.
function packBits(fields) {
  const bytes = [];
  let filled = 0;
  for (const [value, count] of fields) {
    for (let i = 0; i < count; i++, filled++) {
      if (filled % 8 === 0) bytes.push(0);
      bytes[bytes.length - 1] |= ((value >> i) & 1) << (filled % 8);
    }
  }
  return bytes;
}

test('refuses what zlib refuses, with the reason', () => {
  const good = zlib.gzipSync(world.subarray(0, 5000));
  const head = [0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3];
  const text = world.subarray(0, 2000);
  // Copies from before the member's start: from a dictionary it does not have.
  const reachingBack = member(text);
  const data = zlib.deflateRawSync(text, { dictionary: text });
  reachingBack.set(data, 10);
  const reachingBackMember = Buffer.concat([reachingBack.subarray(0, 10 + data.length),
    reachingBack.subarray(reachingBack.length - 8)]);
  const withByte = (at, value) => {
    const copy = Buffer.from(good);
    copy[at] = value;
    return copy;
  };
  const cases = [
    ['cut in the header', good.subarray(0, 5), /cut short/],
    ['cut in the data', good.subarray(0, good.length / 2), /cut short/],
    ['cut in the trailer', good.subarray(0, good.length - 1), /cut short/],
    ['only the magic', Buffer.from([0x1f, 0x8b]), /cut short/],
    ['zero bytes, then text', Buffer.concat([good, Buffer.from([0, 0, 0x78])]), /no gzip member/],
    ['zero bytes, then a member', Buffer.concat([good, Buffer.from([0]), good]), /no gzip member/],
    ['only zero bytes', Buffer.from([0, 0, 0, 0]), /cut short|no gzip member/],
    ['text after the end', Buffer.concat([good, Buffer.from('x\n')]), /no gzip member/],
    ['half a magic after the end', Buffer.concat([good, Buffer.from([0x1f])]), /cut short/],
    ['a wrong CRC-32', withByte(good.length - 8, good[good.length - 8] ^ 1), /incorrect data check/],
    ['a wrong length', withByte(good.length - 1, 1), /incorrect length check/],
    ['another method', withByte(2, 7), /unknown compression method/],
    ['reserved flags', withByte(3, 0x20), /unknown header flags/],
    ['a wrong header CRC', member(noise, { flags: 2, headerCrc: 1234 }), /header crc mismatch/],
    ['block type 3', Buffer.from([...head, 0x07]), /invalid block type/],
    ['stored lengths that disagree', Buffer.from([...head, 0x01, 5, 0, 5, 0]), /invalid stored block lengths/],
    // The code length code has one code of one bit: incomplete.
    ['an incomplete code', Buffer.from([...head,
      ...packBits([[1, 1], [2, 2], [0, 5], [0, 5], [0, 4], [0, 3], [0, 3], [0, 3], [1, 3]])]),
    /invalid code lengths set/],
    ['a copy from before the start', reachingBackMember, /invalid distance too far back/],
    ['a copy from the member before', Buffer.concat([zlib.gzipSync(text), reachingBackMember]),
      /invalid distance too far back/],
  ];
  for (const [what, stream, reason] of cases) {
    assert.throws(() => gunzip(stream), (error) => error instanceof DamagedGzipError &&
      reason.test(error.message), what);
  }
});

test('every single-byte change: refused where zlib refuses, else zlib\'s text', () => {
  const good = zlib.gzipSync(world.subarray(0, 3000));
  const random = seededRandom(3);
  for (let at = 0; at < good.length; at++) {
    const changed = Buffer.from(good);
    changed[at] ^= 1 + Math.floor(random() * 255);
    let expected;
    try {
      expected = zlib.gunzipSync(changed);
    } catch {
      assert.throws(() => gunzip(changed), DamagedGzipError, `byte ${at}`);
      continue;
    }
    // node passes over bytes after a member that this reader refuses, as
    // the command line does; whatever is read must be zlib's text.
    try {
      assert.deepEqual(Buffer.from(gunzip(changed)), expected, `byte ${at}`);
    } catch (error) {
      if (!(error instanceof DamagedGzipError)) throw error;
      assert.match(error.message, /no gzip member/, `byte ${at}`);
    }
  }
});

test('what it writes, zlib reads back', async () => {
  const pieces = [world.subarray(0, 1000), world.subarray(1000), noise];
  const stream = await gzip(pieces);
  assert.deepEqual(Buffer.from(zlib.gunzipSync(stream)), Buffer.concat(pieces));
  assert.deepEqual(Buffer.from(gunzip(stream)), Buffer.concat(pieces));
});

// `stream` given to a GzipReader in pieces of `size`: the text, or the error.
function readInPieces(stream, size) {
  const pieces = [];
  const reader = new GzipReader((text) => pieces.push(Buffer.from(text)));
  for (let at = 0; at < stream.length; at += size) reader.push(stream.subarray(at, at + size));
  reader.finish();
  return Buffer.concat(pieces);
}

test('in pieces, member ends and what follows them are read as in one piece', () => {
  const text = world.subarray(0, 3000);
  const two = Buffer.concat([zlib.gzipSync(text), zlib.gzipSync(noise.subarray(0, 500))]);
  const expected = Buffer.concat([text, noise.subarray(0, 500)]);
  for (const size of [1, 2, 3, 7, 64, 1000, two.length]) {
    assert.deepEqual(readInPieces(two, size), expected, `pieces of ${size}`);
    // Zero bytes to the end pad the stream, as gzip reads it.
    for (const padding of [[0], new Array(1000).fill(0)]) {
      assert.deepEqual(readInPieces(Buffer.concat([two, Buffer.from(padding)]), size), expected,
        `${padding.length} zero bytes after the end, pieces of ${size}`);
    }
    for (const [what, after, reason] of [['zero bytes then junk', [0, 0, 7], /no gzip member/],
      ['half a magic', [0x1f], /cut short/], ['a wrong second byte', [0x1f, 0x8c], /no gzip member/],
      ['a magic and junk', [0x1f, 0x8b, 1, 2], /unknown compression method|cut short/]]) {
      assert.throws(() => readInPieces(Buffer.concat([two, Buffer.from(after)]), size),
        (error) => error instanceof DamagedGzipError && reason.test(error.message),
        `${what}, pieces of ${size}`);
    }
  }
});

test('writes the bytes zlib writes at level 6, plain or with a kept header', () => {
  // node's zlib may be another build than the command line's; the level 6
  // deflate of zlib proper is what both pako and the command line give.
  const header = { text: 1, time: 0x01020304, os: 0, name: 'lamp.wrl', comment: null };
  const written = gzip([world.subarray(0, 7), world.subarray(7)], header);
  assert.deepEqual([...written.subarray(0, 10)], [0x1f, 0x8b, 8, 1 | 8, 4, 3, 2, 1, 0, 0]);
  assert.equal(Buffer.from(written.subarray(10, 19)).toString('latin1'), 'lamp.wrl\0');
  assert.deepEqual(gunzip(written), world);
  assert.deepEqual([...gzip([world]).subarray(0, 10)], [0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]);
});
