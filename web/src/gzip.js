// gzip for the package, on pako (zlib's own inflate and deflate, ported to
// JavaScript): the same reading rules as the command line, and the same
// compressed bytes on every platform, equal to what the command line's zlib
// writes.
//
// What is read: one or more gzip members, one after the other, read as one
// text, then perhaps zero bytes to the end (the padding of tapes and block
// devices, which gzip passes over too). A stream cut anywhere, damaged, or
// followed by anything else is refused with a DamagedGzipError, as the
// command line refuses it.

import { Deflate, Inflate } from 'pako';

export const GZIP_MAGIC = [0x1f, 0x8b];

export function isGzip(bytes) {
  return bytes.length >= 2 && bytes[0] === GZIP_MAGIC[0] && bytes[1] === GZIP_MAGIC[1];
}

// Marked as FinalizeError is (index.js): the copy of the CommonJS build
// and that of the module take each other's errors for their own.
const DAMAGED_GZIP_ERROR = Symbol.for('vrml-finalize.DamagedGzipError');

export class DamagedGzipError extends Error {
  constructor(reason) {
    super(`damaged gzip stream: ${reason}`);
    this.name = 'DamagedGzipError';
    this.reason = reason;
  }

  get [DAMAGED_GZIP_ERROR]() {
    return true;
  }

  static [Symbol.hasInstance](value) {
    return value?.[DAMAGED_GZIP_ERROR] === true;
  }
}

const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

// The CRC-32 of gzip and zip; `crc` continues an earlier one.
export function crc32(bytes, crc = 0) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// Output pieces of this size: small enough to keep memory flat, large
// enough that the calls do not cost.
const CHUNK = 64 * 1024;
// The command line keeps this much of a member's name and comment.
const HEADER_TEXT_MAX = 1023;

// Reads a gzip stream given in pieces; `onText` gets the text as it comes.
// `header` is the first member's header once it is read: { text, time, os,
// name, comment } with the name and comment as strings of bytes (or null).
export class GzipReader {
  constructor(onText) {
    this.onText = onText;
    this.inflate = null;     // the member being read
    this.between = true;     // at the start, or just after a member's end
    this.held = null;        // a lone first byte of what follows a member
    this.padding = false;    // zero bytes after the last member, to the end
    this.header = null;
    this.readAny = false;
  }

  startMember() {
    const inflate = new Inflate({ windowBits: 15 + 16, chunkSize: CHUNK });
    // The header is read before any text: it is taken before the text is
    // passed on, so that whoever gets the text can already write it again.
    inflate.onData = (text) => {
      this.takeHeader();
      this.onText(text);
    };
    inflate.onEnd = () => {};
    this.inflate = inflate;
    this.between = false;
  }

  // The header of the first member, as the command line keeps it.
  takeHeader() {
    if (this.header !== null || !this.inflate) return;
    const head = this.inflate.header;
    if (!head?.done) return;
    const cut = (text) => (typeof text === 'string' ? text.slice(0, HEADER_TEXT_MAX) : null);
    this.header = { text: head.text, time: head.time, os: head.os, name: cut(head.name),
      comment: cut(head.comment) };
  }

  push(bytes) {
    let at = 0;
    while (at < bytes.length) {
      if (this.between && this.readAny && (this.padding || bytes[at] === 0)) {
        // Zero bytes after a member pad the stream to its end.
        while (at < bytes.length && bytes[at] === 0) at++;
        if (at < bytes.length) {
          throw new DamagedGzipError('bytes after the end that are no gzip member');
        }
        this.padding = true;
        return;
      }
      if (this.between) {
        // What follows a member must be another one: its magic first.
        const first = this.held ?? bytes[at];
        const second = this.held === null ? bytes[at + 1] : bytes[at];
        if (first !== GZIP_MAGIC[0] || (second !== undefined && second !== GZIP_MAGIC[1])) {
          throw new DamagedGzipError('bytes after the end that are no gzip member');
        }
        if (second === undefined) {  // one byte now, the next in the next piece
          this.held = first;
          return;
        }
        this.startMember();
        if (this.held !== null) {
          this.held = null;
          this.feed(Uint8Array.of(GZIP_MAGIC[0]));
        }
      }
      at = this.feed(bytes, at);
      this.readAny = true;
    }
  }

  // Feeds `bytes` from `at` to the member being read; returns where the
  // member ended in them, or their end.
  feed(bytes, at = 0) {
    const inflate = this.inflate;
    const input = at === 0 ? bytes : bytes.subarray(at);
    // pako goes on by itself into a following member when the member ends
    // inside the piece; its header and CRC are checked all the same.
    const ok = inflate.push(input, false);
    this.takeHeader();
    if (!ok || inflate.err) {
      // Every member this reader starts has the magic, so zlib's complaint
      // about it can only be about what pako took for a next member.
      const reason = inflate.strm.msg || 'corrupt data';
      throw new DamagedGzipError(reason === 'incorrect header check'
        ? 'bytes after the end that are no gzip member' : reason);
    }
    if (!inflate.ended) return bytes.length;
    this.between = true;
    this.inflate = null;
    return at + inflate.strm.next_in;
  }

  // The end of the stream: it may come only where a member ended.
  finish() {
    if (!this.between || this.held !== null || !this.readAny) {
      throw new DamagedGzipError('the stream is cut short');
    }
  }
}

// The text inside a gzip stream of one or more members.
export function gunzip(bytes) {
  const pieces = [];
  let size = 0;
  const reader = new GzipReader((text) => {
    pieces.push(text);
    size += text.length;
  });
  reader.push(bytes);
  reader.finish();
  return concat(pieces, size);
}

// `pieces`, `size` bytes in all, as one array (the one piece itself if
// there is only one).
export function concat(pieces, size) {
  if (pieces.length === 1) return pieces[0];
  const all = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    all.set(piece, at);
    at += piece.length;
  }
  return all;
}

// Compresses pieces as they come, as the command line does: zlib's level 6,
// and with `header` (a GzipReader's) the name, time, OS byte, text flag and
// comment of the stream that was read; else zlib's plain header.
export class GzipWriter {
  constructor(onBytes, header = null) {
    const options = { gzip: true, level: 6, chunkSize: CHUNK };
    if (header) {
      options.header = { text: header.text, time: header.time, os: header.os };
      if (header.name !== null) options.header.name = header.name;
      if (header.comment !== null) options.header.comment = header.comment;
    }
    this.deflate = new Deflate(options);
    this.deflate.onData = onBytes;
    this.deflate.onEnd = () => {};
  }

  push(text) {
    if (text.length > 0) this.deflate.push(text, false);
  }

  finish() {
    this.deflate.push(new Uint8Array(0), true);
  }
}

// One gzip stream of all `pieces`, as GzipWriter writes it.
export function gzip(pieces, header = null) {
  const out = [];
  let size = 0;
  const writer = new GzipWriter((bytes) => {
    out.push(bytes);
    size += bytes.length;
  }, header);
  for (const piece of pieces) writer.push(piece);
  writer.finish();
  return concat(out, size);
}
