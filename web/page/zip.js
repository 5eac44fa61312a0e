// A zip archive written as it is made: each entry's bytes come as a stream
// and go out deflated (or stored, for what is compressed already) with
// their CRC and sizes in a data descriptor after them, so that no entry is
// ever held whole. Names are UTF-8 paths with '/'. No zip64: 4 GB and
// 65,535 entries are more than a tab is asked for.

import { Deflate } from 'pako';

import createVrmlFinalize from '../dist/vrml_finalize_wasm.js';
import { crc32 } from '../src/gzip.js';

// Already compressed: deflating again would only cost time.
const STORED = /\.(gz|wrz|tgz|zip|png|jpe?g|gif|mp3|mpe?g|mp4|avi)$/i;
const FLAGS = 0x0008 | 0x0800;  // sizes in a data descriptor; UTF-8 names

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
    this.encoder = new TextEncoder();
  }

  async out(bytes) {
    this.offset += bytes.length;
    if (this.offset > 0xffffffff) throw new RangeError('more than 4 GB for one zip');
    await this.write(bytes);
  }

  // One entry: `stream` is a ReadableStream of its bytes. Nothing is
  // written until its first piece has come, so that a file that cannot be
  // read at all leaves no trace; one that fails later leaves its bytes so
  // far, which no entry of the central directory points to (zip readers go
  // by that directory), and the error has `partial` set.
  async add(path, date, stream) {
    if (this.count + 1 > 0xffff) throw new RangeError('more than 65,535 files for one zip');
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
    const method = STORED.test(path) ? 0 : 8;
    const { time, day } = dosTime(date);
    const start = this.offset;
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);            // version needed: 2.0
    local.setUint16(6, FLAGS, true);
    local.setUint16(8, method, true);
    local.setUint16(10, time, true);
    local.setUint16(12, day, true);
    local.setUint16(26, name.length, true);  // CRC and sizes: in the descriptor
    await this.out(new Uint8Array(local.buffer));
    await this.out(name);

    const { crc, size, compressedSize } = method === 8 && this.work
      ? await this.deflateHere(stream) : await this.pass(stream, method);
    if (size > 0xffffffff) throw new RangeError('more than 4 GB in one file of the zip');

    const descriptor = new DataView(new ArrayBuffer(16));
    descriptor.setUint32(0, 0x08074b50, true);
    descriptor.setUint32(4, crc, true);
    descriptor.setUint32(8, compressedSize, true);
    descriptor.setUint32(12, size, true);
    await this.out(new Uint8Array(descriptor.buffer));

    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);            // made by: 2.0, MS-DOS attributes
    entry.setUint16(6, 20, true);
    entry.setUint16(8, FLAGS, true);
    entry.setUint16(10, method, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, day, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, compressedSize, true);
    entry.setUint32(24, size, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, start, true);        // where the local header is
    this.central.push(new Uint8Array(entry.buffer), name);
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

  async finish() {
    const centralStart = this.offset;
    for (const part of this.central) await this.out(part);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, this.count, true);
    end.setUint16(10, this.count, true);
    end.setUint32(12, this.offset - centralStart, true);
    end.setUint32(16, centralStart, true);
    await this.out(new Uint8Array(end.buffer));
  }
}
