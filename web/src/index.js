// vrml-finalize for JavaScript: the command line's conversion, compiled to
// WebAssembly, with the same bytes out for the same bytes in. Two forms:
// `finalize`, one text in and one out, and `finalizeStream`, a
// TransformStream that converts any size in the memory of a few pieces.

import createVrmlFinalize from '../dist/vrml_finalize_wasm.js';
import { concat, DamagedGzipError, GzipReader, GzipWriter, isGzip } from './gzip.js';

export { DamagedGzipError } from './gzip.js';

// The text goes into WebAssembly memory this much at a time; the converted
// bytes are taken out after every piece, so that memory stays small.
const PIECE_SIZE = 1 << 20;

const VERDICTS = ['pending', 'draft', 'final', 'illegal'];
const STATUS_OK = 0;
// The converter's output buffer could not grow (web/binding.cpp).
const STATUS_WRITE_FAILED = 2;

// Why a world could not be converted: `code` is 'damaged-gzip' (cut,
// corrupt, or followed by something that is no gzip member), 'too-big'
// (more than this tab or process can hold), 'over-limit' (more text than
// the caller's `maxTextBytes`) or, for a stream only, 'aborted' (the stream
// was aborted or cancelled before its input ended, as a pipe does when its
// source fails to read: `cause` is the reason).
//
// A process that both imports the package and requires it (its CommonJS
// build, dist/index.cjs) has two copies of this class; `instanceof` takes
// an error of either copy for one of its own, by a mark both put on theirs.
const FINALIZE_ERROR = Symbol.for('vrml-finalize.FinalizeError');

export class FinalizeError extends Error {
  constructor(code, message, options) {
    super(message, options);
    this.name = 'FinalizeError';
    this.code = code;
  }

  get [FINALIZE_ERROR]() {
    return true;
  }

  static [Symbol.hasInstance](value) {
    return value?.[FINALIZE_ERROR] === true;
  }
}

let instance = null;

// Every converter is freed on every way out: at the end, on an error, on
// cancel or abort, and, for a stream dropped before any of these, when the
// garbage collector takes the stream's transformer, the object whose
// methods feed the converter (nothing can feed it after that). Not the
// stream's writable side: a browser whose streams live in C++ (Chromium)
// may let that object go while a pipe still writes to the stream, and the
// converter was freed under the pipe. `handle` is what the registry keeps:
// the WebAssembly allocations only, nothing that leads back to the stream.
let openConversions = 0;
const dropped = new FinalizationRegistry((handle) => freeHandle(handle));

function freeHandle(handle) {
  if (!handle.session) return;
  if (handle.piece) handle.module._free(handle.piece);
  handle.module._vf_end(handle.session);
  handle.piece = 0;
  handle.session = 0;
  openConversions--;
}

function loadModule() {
  instance ??= createVrmlFinalize();
  return instance;
}

// Bytes of any ArrayBufferView, an ArrayBuffer or, where `strings` allows,
// a string (as UTF-8).
function toBytes(input, what, { strings = true } = {}) {
  if (typeof input === 'string' && strings) return new TextEncoder().encode(input);
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) {
    return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  }
  throw new TypeError(`${what}: the input must be an ArrayBufferView (a Uint8Array, a ` +
    `DataView, ...)${strings ? ', an ArrayBuffer or a string' : ' or an ArrayBuffer, not ' +
      `${typeof input === 'string' ? 'a string: a world is bytes, not text' : typeof input}`}`);
}

// The options of `what` ('finalize' or 'finalizeStream'): an object or
// nothing. A wrong type is the caller's mistake and said at once, rather
// than met halfway through a world.
function readOptions(options, what) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`${what}: the options must be an object or left out, not ` +
      `${options === null ? 'null' : typeof options}`);
  }
  const { onProgress, maxTextBytes } = options;
  if (what === 'finalize' && onProgress !== undefined && typeof onProgress !== 'function') {
    throw new TypeError(`${what}: onProgress must be a function, not ${typeof onProgress}`);
  }
  if (maxTextBytes !== undefined && maxTextBytes !== Infinity &&
      !(Number.isSafeInteger(maxTextBytes) && maxTextBytes >= 0)) {
    throw new TypeError(`${what}: maxTextBytes must be a whole number of bytes, 0 or more ` +
      `(or Infinity), not ${typeof maxTextBytes === 'number' ? maxTextBytes : typeof maxTextBytes}`);
  }
  return options;
}

// What a failure inside a conversion is to the caller.
function asFinalizeError(error) {
  if (error instanceof FinalizeError) return error;
  if (error instanceof DamagedGzipError) {
    return new FinalizeError('damaged-gzip', error.message, { cause: error });
  }
  if (error instanceof RangeError) {
    return new FinalizeError('too-big', 'the world is too big for the memory at hand',
      { cause: error });
  }
  // A WebAssembly instance that stopped is not used again.
  if (error instanceof WebAssembly.RuntimeError) instance = null;
  return error;
}

// One conversion, fed the file's bytes piece by piece: gzip is recognised
// by its first two bytes, read, converted and written again as it comes.
// `emit` gets the output bytes; nothing is emitted before the first line
// says that there is something to write, and nothing at all for an illegal
// header. `keepGzipHeader`: write the name, time and OS byte of the stream
// read, as the command line does; else zlib's plain header.
// `markBeforeHeader`: a UTF-8 byte-order mark may stand before the header,
// and is kept in front of the new one, as the command line's many-file forms
// take it; else the header must come first, as its one-text form wants.
// `maxTextBytes`: the conversion fails as soon as the text (after inflating)
// grows past it, so that a small gzip stream of gigabytes of text costs no
// more than that much of it.
class Conversion {
  constructor(module, { emit, keepGzipHeader = false, markBeforeHeader = false, onHeader,
    maxTextBytes = Infinity }) {
    this.module = module;
    this.emit = emit;
    this.keepGzipHeader = keepGzipHeader;
    this.onHeader = onHeader;
    this.maxTextBytes = maxTextBytes;
    this.textBytes = 0;
    const session = module._vf_start(markBeforeHeader ? 1 : 0);
    const piece = session ? module._malloc(PIECE_SIZE) : 0;
    this.handle = { module, session, piece };
    if (session) openConversions++;
    if (!session || !piece) {
      this.dispose();
      throw new FinalizeError('too-big', 'not enough memory to start a conversion' +
        (openConversions > 0 ? `: ${openConversions} other conversions are still open ` +
          '(a stream holds its converter until its input ends, it errors, or it is cancelled ' +
          'or aborted)' : ''));
    }
    this.sniffed = null;     // the first byte while waiting for the second
    this.compressed = null;  // known after two bytes
    this.reader = null;
    this.writer = null;
    this.header = 'pending';
    this.status = STATUS_OK;
    this.fill = 0;  // bytes of text gathered in the piece
  }

  // The converter and the piece it reads from, read from the handle each
  // time: once the handle is freed (at the end, or by the garbage
  // collector) they are 0, and no pointer kept elsewhere can reach memory
  // that another conversion may have by then.
  get session() {
    return this.handle.session;
  }

  get piece() {
    return this.handle.piece;
  }

  // Fails where the converter has been freed already.
  stillOpen() {
    if (!this.handle.session) {
      throw new FinalizeError('aborted', 'the conversion was given up before its input ended');
    }
  }

  push(bytes) {
    this.stillOpen();
    if (bytes.length === 0) return;
    if (this.compressed === null) {
      if (this.sniffed === null && bytes.length === 1) {
        this.sniffed = bytes[0];
        return;
      }
      const first = this.sniffed ?? bytes[0];
      const second = this.sniffed === null ? bytes[1] : bytes[0];
      this.compressed = isGzip([first, second]);
      if (this.compressed) this.reader = new GzipReader((text) => this.convert(text));
      if (this.sniffed !== null) {
        const one = Uint8Array.of(this.sniffed);
        this.sniffed = null;
        this.take(one);
      }
    }
    this.take(bytes);
  }

  take(bytes) {
    if (this.compressed) this.reader.push(bytes);
    else this.convert(bytes);
  }

  // Gathers text in the converter's piece and runs the converter over it
  // once the piece is full (or, until the first line has told what the
  // text is, at once): small chunks cost a call each into WebAssembly and
  // out again, and an output chunk each downstream.
  convert(text) {
    this.textBytes += text.length;
    if (this.textBytes > this.maxTextBytes) {
      throw new FinalizeError('over-limit', `the world holds more than ${this.maxTextBytes} ` +
        `bytes of text${this.compressed ? ' once inflated' : ''} (maxTextBytes)`);
    }
    for (let at = 0; at < text.length && this.status === STATUS_OK;) {
      const piece = text.subarray(at, at + PIECE_SIZE - this.fill);
      this.module.HEAPU8.set(piece, this.piece + this.fill);
      this.fill += piece.length;
      at += piece.length;
      if (this.fill === PIECE_SIZE || this.header === 'pending') this.feedPiece();
    }
  }

  // Runs the converter over the text gathered and passes on what it writes.
  feedPiece() {
    if (this.fill === 0 || this.status !== STATUS_OK) return;
    this.status = this.module._vf_feed(this.session, this.piece, this.fill);
    this.fill = 0;
    if (this.status === STATUS_WRITE_FAILED) throw new RangeError('no memory for the converted text');
    this.takeOutput();
  }

  // The converter writes nothing before the first line has told what the
  // text is, and nothing at all for an illegal header.
  takeOutput() {
    const module = this.module;
    if (this.header === 'pending') {
      this.header = VERDICTS[module._vf_header(this.session)];
      if (this.header !== 'pending') {
        if (this.compressed && this.header !== 'illegal') {
          this.writer = new GzipWriter(this.emit,
            this.keepGzipHeader ? this.reader.header : null);
        }
        this.onHeader?.(this.header);
      }
    }
    const length = module._vf_output_size(this.session);
    if (length === 0) return;
    const at = module._vf_output(this.session);
    const bytes = module.HEAPU8.slice(at, at + length);
    module._vf_output_clear(this.session);
    this.write(bytes);
  }

  write(bytes) {
    if (this.writer) this.writer.push(bytes);
    else this.emit(bytes);
  }

  // The end of the input; returns { header, report, compressed }.
  finish() {
    this.stillOpen();
    if (this.sniffed !== null) {
      this.compressed = false;
      this.convert(Uint8Array.of(this.sniffed));
      this.sniffed = null;
    }
    if (this.compressed) this.reader.finish();
    this.feedPiece();
    if (this.status === STATUS_OK) this.status = this.module._vf_finish(this.session);
    if (this.status === STATUS_WRITE_FAILED) throw new RangeError('no memory for the converted text');
    this.takeOutput();
    this.writer?.finish();
    const reportAt = this.module._vf_report(this.session);
    const report = new TextDecoder().decode(this.module.HEAPU8.subarray(reportAt,
      reportAt + this.module._vf_report_size(this.session)));
    return { header: this.header, report, compressed: this.compressed ?? false };
  }

  dispose() {
    dropped.unregister(this.handle);
    freeHandle(this.handle);
  }
}

// Converts one world. `input` is its bytes (any ArrayBufferView, an
// ArrayBuffer, or a string taken as UTF-8); a gzip-compressed world is
// decompressed first and its output compressed.
// Resolves to { output, header, report, compressed }:
//   output   the converted bytes, as the command line writes them; empty
//            when the header is illegal
//   header   'draft', 'final' (converted all the same) or 'illegal'
//   report   what `-v` prints: one line per rule that fired
// Rejects with a FinalizeError for a damaged gzip stream, a world too big
// for the memory at hand or one of more text than `maxTextBytes`.
// `markBeforeHeader: true` takes a draft behind a UTF-8 byte-order mark as
// a draft, the mark kept, as `vrml-finalize --in-place` does; without it
// such a text is illegal.
export async function finalize(input, options) {
  const { onProgress, markBeforeHeader = false, maxTextBytes } = readOptions(options, 'finalize');
  const bytes = toBytes(input, 'finalize');
  const module = await loadModule();
  const pieces = [];
  let size = 0;
  let conversion;
  try {
    conversion = new Conversion(module, {
      markBeforeHeader,
      maxTextBytes,
      emit(piece) {
        pieces.push(piece);
        size += piece.length;
      },
    });
    for (let at = 0; at < bytes.length; at += PIECE_SIZE) {
      conversion.push(bytes.subarray(at, at + PIECE_SIZE));
      onProgress?.(Math.min(at + PIECE_SIZE, bytes.length) / bytes.length);
    }
    const { header, report, compressed } = conversion.finish();
    return { output: concat(pieces, size), header, report, compressed };
  } catch (error) {
    throw asFinalizeError(error);
  } finally {
    conversion?.dispose();
  }
}

// The streaming form: a TransformStream from the bytes of a world (chunks of
// any ArrayBufferView or ArrayBuffer; a string is refused with a TypeError)
// to its converted bytes, written as they come, so that a world of any size
// takes the memory of a few pieces:
//
//   const conversion = finalizeStream();
//   await file.stream().pipeThrough(conversion).pipeTo(destination);
//   const { header, report, compressed } = await conversion.result;
//
// `header` settles as soon as the first line is read ('draft', 'final' or
// 'illegal'); `result` when the input has ended. Nothing is written for an
// illegal header. A damaged gzip stream errors the stream and rejects
// `result` with a FinalizeError: whatever was written before is no world.
// `keepGzipHeader: true` writes the name, time and OS byte of the gzip
// header read, as `vrml-finalize --in-place` does; `markBeforeHeader: true`
// lets a byte-order mark stand before the header, as `finalize` does;
// `maxTextBytes` errors the stream once the text grows past it.
//
// A chunk that fails (no bytes, damaged gzip, over the limit) rejects the
// write that gave it, as well as erroring the stream.
//
// The converter is made when the first bytes (or the end) arrive, so a
// stream cancelled or dropped before that holds none.
export function finalizeStream(options) {
  const { keepGzipHeader = false, markBeforeHeader = false, maxTextBytes } =
    readOptions(options, 'finalizeStream');
  let module = null;
  let conversion = null;
  let over = false;
  let settleHeader;
  let settleResult;
  const header = new Promise((resolve, reject) => { settleHeader = { resolve, reject }; });
  const result = new Promise((resolve, reject) => { settleResult = { resolve, reject }; });
  // Nobody need wait for these to have them reject quietly.
  header.catch(() => {});
  result.catch(() => {});
  const fail = (error) => {
    const reason = asFinalizeError(error);
    over = true;
    conversion?.dispose();
    conversion = null;
    settleHeader.reject(reason);
    settleResult.reject(reason);
    return reason;
  };
  const started = (controller) => {
    if (!conversion) {
      conversion = new Conversion(module, {
        emit: (bytes) => controller.enqueue(bytes),
        keepGzipHeader,
        markBeforeHeader,
        maxTextBytes,
        onHeader: (verdict) => settleHeader.resolve(verdict),
      });
      dropped.register(transformer, conversion.handle, conversion.handle);
    }
    return conversion;
  };
  const transformer = {
    async start() {
      try {
        module = await loadModule();
      } catch (error) {
        throw fail(error);
      }
    },
    transform(chunk, controller) {
      try {
        const bytes = toBytes(chunk, 'finalizeStream', { strings: false });
        if (bytes.length === 0) return;
        const into = started(controller);
        for (let at = 0; at < bytes.length; at += PIECE_SIZE) {
          into.push(bytes.subarray(at, at + PIECE_SIZE));
        }
      } catch (error) {
        // Thrown, the error rejects this write and errors the stream.
        throw fail(error);
      }
    },
    flush(controller) {
      try {
        const done = started(controller).finish();
        conversion.dispose();
        conversion = null;
        over = true;
        settleHeader.resolve(done.header);
        settleResult.resolve(done);
      } catch (error) {
        // Thrown, the error rejects `close()` and errors the stream.
        throw fail(error);
      }
    },
    cancel(reason) {
      if (over) return;
      fail(new FinalizeError('aborted', 'the conversion was stopped before its input ended' +
        (reason === undefined ? '' : `: ${reason?.message ?? reason}`), { cause: reason }));
    },
  };
  const stream = new TransformStream(transformer);
  return Object.assign(stream, { header, result });
}
