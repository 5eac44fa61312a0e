// A zip archive written as it is made: each entry's bytes come as a stream
// and go out deflated (or stored, for what is compressed already) with
// their CRC and sizes in a data descriptor after them, so that no entry is
// ever held whole. Names are UTF-8 paths with '/', flagged as UTF-8, and the
// archive says it was made on Unix, with each file's mode rw-r--r--:
// Info-ZIP's unzip takes names from an archive made on MS-DOS for the old
// DOS code page, whatever the flag says. Zip64 records are written where
// the plain ones cannot hold a size, an offset or the count of entries
// (4 GiB, 65,535), and only there, so that small archives stay readable by
// everything.

import { Deflate } from 'pako';

import createVrmlFinalize from '../dist/vrml_finalize_wasm.js';
import { crc32 } from '../src/gzip.js';

// Already compressed: deflating again would only cost time.
const STORED = /\.(gz|wrz|tgz|zip|png|jpe?g|gif|mp3|mpe?g|mp4|avi)$/i;
const FLAGS = 0x0008 | 0x0800;  // sizes in a data descriptor; UTF-8 names
const UNIX = 3 << 8;            // made by: Unix
const FILE_MODE = 0o100644;     // a plain file, rw-r--r--
const MAX16 = 0xffff;
const MAX32 = 0xffffffff;
// An entry whose bytes may come to this many is announced as zip64 in its
// local header, since its sizes then take 8 bytes in the data descriptor.
const LARGE = 2 ** 31;

// `value`, up to 2^53, as 8 bytes at `at`.
function set64(view, at, value) {
  view.setUint32(at, value % 2 ** 32, true);
  view.setUint32(at + 4, Math.floor(value / 2 ** 32), true);
}

// The platform's deflate where it has one (its bytes may differ from
// browser to browser, which a zip does not mind), else pako's.
function deflated(stream) {
  try {
    return stream.pipeThrough(new CompressionStream('deflate-raw'));
  } catch {
    const deflate = new Deflate({ raw: true, level: 6, chunkSize: 64 * 1024 });
    return stream.pipeThrough(new TransformStream({
      start(controller) {
        deflate.onData = (piece) => controller.enqueue(piece);
        deflate.onEnd = () => {};
      },
      transform(chunk) { deflate.push(chunk, false); },
      flush() { deflate.push(new Uint8Array(0), true); },
    }));
  }
}

// The zip's work in WebAssembly, on an instance of its own: the CRC-32, and
// a deflate of zlib's fastest kind (one try for a match at each place),
// several times faster than the platform's at its default level, for
// archives a little bigger. Each piece of a file is copied into the
// instance's memory once for both. Resolves to { crc, start }:
//   crc(bytes, crc)  continues a CRC-32
//   start()          one file's deflate: take(bytes) and end() each return
//                    the deflated pieces they made; crc is that of the bytes
//                    taken; dispose() frees it, whatever happened
const ROOM = 1 << 20;
export async function wasmZipWork() {
  const module = await createVrmlFinalize();
  const at = module._malloc(ROOM);
  if (!at) throw new RangeError('no memory for the zip');
  // `bytes` into the instance's memory a room at a time, each piece's CRC
  // continued from `value` and the piece then given to `more` (its size).
  const copyIn = (bytes, value, more = () => {}) => {
    for (let from = 0; from < bytes.length; from += ROOM) {
      const piece = bytes.subarray(from, from + ROOM);
      module.HEAPU8.set(piece, at);
      value = module._vf_crc32(value, at, piece.length) >>> 0;
      more(piece.length);
    }
    return value;
  };
  const crc = (bytes, value) => copyIn(bytes, value);
  const start = () => {
    let deflate = module._vf_deflate_start();
    if (!deflate) throw new RangeError('no memory for the zip');
    const made = () => {
      const size = module._vf_deflate_output_size(deflate);
      if (size === 0) return [];
      const from = module._vf_deflate_output(deflate);
      const piece = module.HEAPU8.slice(from, from + size);
      module._vf_deflate_output_clear(deflate);
      return [piece];
    };
    const file = {
      crc: 0,
      take(bytes) {
        const pieces = [];
        file.crc = copyIn(bytes, file.crc, (size) => {
          if (!module._vf_deflate_write(deflate, at, size)) throw new RangeError('no memory for the zip');
          pieces.push(...made());
        });
        return pieces;
      },
      end() {
        if (!module._vf_deflate_finish(deflate)) throw new RangeError('no memory for the zip');
        return made();
      },
      dispose() {
        if (deflate) module._vf_deflate_end(deflate);
        deflate = 0;
      },
    };
    return file;
  };
  return { crc, start };
}

// DOS date and time of `date`, as zip keeps them.
function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((Math.max(date.getFullYear(), 1980) - 1980) << 9) |
    ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

export class ZipWriter {
  // `write(bytes)` takes the archive's bytes in order; it may return a
  // promise. `work` is what wasmZipWork() resolves to, which the page
  // uses; without it, the CRC is JavaScript's (four times slower) and the
  // deflate the platform's.
  constructor(write, work = null) {
    this.write = write;
    this.crc = work?.crc ?? crc32;
    this.work = work;
    this.offset = 0;
    this.central = [];
    this.count = 0;
    this.zip64 = false;  // any zip64 record in the archive
    this.encoder = new TextEncoder();
  }

  async out(bytes) {
    this.offset += bytes.length;
    await this.write(bytes);
  }

  // One entry: `stream` is a ReadableStream of its bytes. Nothing is
  // written until its first piece has come, so that a file that cannot be
  // read at all leaves no trace; one that fails later leaves its bytes so
  // far, which no entry of the central directory points to (zip readers go
  // by that directory), and the error has `partial` set.
  // `size` is about how many bytes the stream holds (0: unknown, taken as
  // less than 2 GiB; more than 4 GiB is then a RangeError); `store` stores
  // the bytes whatever the name.
  async add(path, date, stream, { size: expected = 0, store = false } = {}) {
    const source = stream.getReader();
    const first = await source.read();
    stream = new ReadableStream({
      start(controller) {
        if (first.done) controller.close();
        else controller.enqueue(first.value);
      },
      async pull(controller) {
        const next = await source.read();
        if (next.done) controller.close();
        else controller.enqueue(next.value);
      },
      cancel: (reason) => source.cancel(reason),
    }, { highWaterMark: 4 });
    const name = this.encoder.encode(path);
    const method = store || STORED.test(path) ? 0 : 8;
    const { time, day } = dosTime(date);
    const start = this.offset;
    // A large entry's local header has a zip64 field (its sizes 0, as the
    // descriptor has them; the header's own say 0xffffffff), which says that
    // its descriptor's sizes take 8 bytes each. The name follows the
    // header's 30 bytes, and the zip64 field the name.
    const large = expected >= LARGE;
    const header = new Uint8Array(30 + name.length + (large ? 20 : 0));
    const local = new DataView(header.buffer);
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, large ? 45 : 20, true);  // version needed: 4.5 for zip64, else 2.0
    local.setUint16(6, FLAGS, true);
    local.setUint16(8, method, true);
    local.setUint16(10, time, true);
    local.setUint16(12, day, true);
    local.setUint16(26, name.length, true);     // CRC and sizes: in the descriptor
    header.set(name, 30);
    if (large) {
      local.setUint32(18, MAX32, true);
      local.setUint32(22, MAX32, true);
      local.setUint16(28, 20, true);
      local.setUint16(30 + name.length, 0x0001, true);  // the zip64 field, its sizes to come
      local.setUint16(32 + name.length, 16, true);
    }
    await this.out(header);

    const { crc, size, compressedSize } = method === 8 && this.work
      ? await this.deflateHere(stream) : await this.pass(stream, method);
    if (!large && Math.max(size, compressedSize) > MAX32) {
      throw new RangeError(`${path}: more than 4 GiB where less than 2 GiB was said`);
    }

    const descriptor = new DataView(new ArrayBuffer(large ? 24 : 16));
    descriptor.setUint32(0, 0x08074b50, true);
    descriptor.setUint32(4, crc, true);
    if (large) {
      set64(descriptor, 8, compressedSize);
      set64(descriptor, 16, size);
    } else {
      descriptor.setUint32(8, compressedSize, true);
      descriptor.setUint32(12, size, true);
    }
    await this.out(new Uint8Array(descriptor.buffer));

    // The central directory's zip64 field holds, in this order, whichever of
    // the size, the compressed size and the offset do not fit in 4 bytes.
    const wide = [size, compressedSize, start].filter((value) => value >= MAX32);
    const extra = wide.length > 0 ? 4 + 8 * wide.length : 0;
    const needed = extra > 0 || large ? 45 : 20;
    const entry = new DataView(new ArrayBuffer(46 + name.length + extra));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, UNIX | needed, true);      // made by: Unix, zip's version
    entry.setUint16(6, needed, true);
    entry.setUint16(8, FLAGS, true);
    entry.setUint16(10, method, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, day, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, Math.min(compressedSize, MAX32), true);
    entry.setUint32(24, Math.min(size, MAX32), true);
    entry.setUint16(28, name.length, true);
    entry.setUint16(30, extra, true);
    entry.setUint32(38, FILE_MODE * 0x10000, true);  // Unix mode in the high half
    entry.setUint32(42, Math.min(start, MAX32), true);  // where the local header is
    new Uint8Array(entry.buffer).set(name, 46);
    if (extra > 0) {
      this.zip64 = true;
      const at = 46 + name.length;
      entry.setUint16(at, 0x0001, true);
      entry.setUint16(at + 2, extra - 4, true);
      wide.forEach((value, i) => set64(entry, at + 4 + 8 * i, value));
    }
    this.central.push(new Uint8Array(entry.buffer));
    this.count++;
  }

  // The bytes of `stream` into the archive, deflated by the platform or
  // stored as they are, with their CRC.
  async pass(stream, method) {
    let crc = 0;
    let size = 0;
    let compressedSize = 0;
    const crcOf = this.crc;
    let bytes = stream.pipeThrough(new TransformStream({
      transform(chunk, controller) {
        crc = crcOf(chunk, crc);
        size += chunk.length;
        controller.enqueue(chunk);
      },
    }));
    if (method === 8) bytes = deflated(bytes);
    const reader = bytes.getReader();
    try {
      for (let next = await reader.read(); !next.done; next = await reader.read()) {
        compressedSize += next.value.length;
        await this.out(next.value);
      }
    } catch (error) {
      if (error && typeof error === 'object') error.partial = true;
      throw error;
    }
    return { crc, size, compressedSize };
  }

  // The bytes of `stream` into the archive, deflated in WebAssembly.
  async deflateHere(stream) {
    const file = this.work.start();
    let size = 0;
    let compressedSize = 0;
    const reader = stream.getReader();
    try {
      for (let next = await reader.read(); ; next = await reader.read()) {
        const pieces = next.done ? file.end() : file.take(next.value);
        for (const piece of pieces) {
          compressedSize += piece.length;
          await this.out(piece);
        }
        if (next.done) break;
        size += next.value.length;
      }
      return { crc: file.crc, size, compressedSize };
    } catch (error) {
      if (error && typeof error === 'object') error.partial = true;
      throw error;
    } finally {
      file.dispose();
    }
  }

  // The central directory, in pieces of about 1 MB, and its end: with the
  // zip64 end record and its locator before the plain one when the count,
  // the directory's size or its offset do not fit the plain record.
  async finish() {
    const centralStart = this.offset;
    for (let at = 0; at < this.central.length;) {
      let size = 0;
      let to = at;
      while (to < this.central.length && size < 1 << 20) size += this.central[to++].length;
      const piece = new Uint8Array(size);
      for (let i = at, offset = 0; i < to; offset += this.central[i++].length) piece.set(this.central[i], offset);
      at = to;
      await this.out(piece);
    }
    this.central = [];
    const centralSize = this.offset - centralStart;
    if (this.zip64 || this.count >= MAX16 || centralSize >= MAX32 || centralStart >= MAX32) {
      const zip64End = this.offset;
      const record = new DataView(new ArrayBuffer(56 + 20));
      record.setUint32(0, 0x06064b50, true);
      set64(record, 4, 56 - 12);            // the record's size after this field
      record.setUint16(12, UNIX | 45, true);
      record.setUint16(14, 45, true);
      set64(record, 24, this.count);        // entries on this disk, and in all
      set64(record, 32, this.count);
      set64(record, 40, centralSize);
      set64(record, 48, centralStart);
      record.setUint32(56, 0x07064b50, true);  // the locator
      set64(record, 64, zip64End);
      record.setUint32(72, 1, true);        // disks in all
      await this.out(new Uint8Array(record.buffer));
    }
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, Math.min(this.count, MAX16), true);
    end.setUint16(10, Math.min(this.count, MAX16), true);
    end.setUint32(12, Math.min(centralSize, MAX32), true);
    end.setUint32(16, Math.min(centralStart, MAX32), true);
    await this.out(new Uint8Array(end.buffer));
  }
}
