// vrml-finalize for JavaScript: the command line's conversion, compiled to
// WebAssembly, with the same bytes out for the same bytes in.

import createVrmlFinalize from '../dist/vrml_finalize_wasm.js';
import { DamagedGzipError, gunzip, gzip, isGzip } from './gzip.js';

export { DamagedGzipError } from './gzip.js';

// The text goes into WebAssembly memory this much at a time; the converted
// bytes are taken out after every piece, so that memory stays small.
const PIECE_SIZE = 1 << 20;

const VERDICTS = ['pending', 'draft', 'final', 'illegal'];
const STATUS_OK = 0;

// Why a world could not be converted: `code` is 'damaged-gzip' (cut,
// corrupt, or followed by something that is no gzip member) or 'too-big'
// (more than this tab or process can hold).
export class FinalizeError extends Error {
  constructor(code, message, options) {
    super(message, options);
    this.name = 'FinalizeError';
    this.code = code;
  }
}

let instance = null;

function loadModule() {
  instance ??= createVrmlFinalize();
  return instance;
}

function toBytes(input) {
  if (typeof input === 'string') return new TextEncoder().encode(input);
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) {
    return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  }
  throw new TypeError('finalize: the input must be a Uint8Array, an ArrayBuffer or a string');
}

function concat(pieces, size) {
  if (pieces.length === 1) return pieces[0];
  const all = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    all.set(piece, at);
    at += piece.length;
  }
  return all;
}

// Runs the converter over `text` and collects what it writes.
function convertText(module, text, onProgress) {
  const session = module._vf_start();
  const piecePointer = module._malloc(Math.min(PIECE_SIZE, Math.max(text.length, 1)));
  if (!session || !piecePointer) {
    throw new FinalizeError('too-big', 'not enough memory to start a conversion');
  }
  try {
    const pieces = [];
    let size = 0;
    const takeOutput = () => {
      const length = module._vf_output_size(session);
      if (length === 0) return;
      const at = module._vf_output(session);
      pieces.push(module.HEAPU8.slice(at, at + length));
      size += length;
      module._vf_output_clear(session);
    };
    let status = STATUS_OK;
    for (let at = 0; at < text.length && status === STATUS_OK; at += PIECE_SIZE) {
      const piece = text.subarray(at, at + PIECE_SIZE);
      module.HEAPU8.set(piece, piecePointer);
      status = module._vf_feed(session, piecePointer, piece.length);
      takeOutput();
      onProgress?.((at + piece.length) / text.length);
    }
    if (status === STATUS_OK) status = module._vf_finish(session);
    takeOutput();
    const header = VERDICTS[module._vf_header(session)];
    const reportAt = module._vf_report(session);
    const report = new TextDecoder().decode(
      module.HEAPU8.subarray(reportAt, reportAt + module._vf_report_size(session)));
    return { header, report, pieces: status === STATUS_OK ? pieces : [], size };
  } finally {
    module._free(piecePointer);
    module._vf_end(session);
  }
}

// Converts one world. `input` is its bytes (or a string, taken as UTF-8);
// a gzip-compressed world is decompressed first and its output compressed.
// Resolves to { output, header, report, compressed }:
//   output   the converted bytes, as the command line writes them; empty
//            when the header is illegal
//   header   'draft', 'final' (converted all the same) or 'illegal'
//   report   what `-v` prints: one line per rule that fired
// Rejects with a FinalizeError for a damaged gzip stream or a world too big
// for the memory at hand.
export async function finalize(input, { onProgress } = {}) {
  const bytes = toBytes(input);
  const compressed = isGzip(bytes);
  const module = await loadModule();
  let converted;
  try {
    const text = compressed ? gunzip(bytes) : bytes;
    converted = convertText(module, text, onProgress);
  } catch (error) {
    if (error instanceof DamagedGzipError) {
      throw new FinalizeError('damaged-gzip', error.message, { cause: error });
    }
    if (error instanceof RangeError) {
      throw new FinalizeError('too-big', 'the world is too big for the memory at hand',
        { cause: error });
    }
    // A WebAssembly instance that stopped is not used again.
    if (error instanceof WebAssembly.RuntimeError) instance = null;
    throw error;
  }
  const { header, report, pieces, size } = converted;
  let output;
  if (header === 'illegal') output = new Uint8Array(0);
  else if (compressed) output = await gzip(pieces);
  else output = concat(pieces, size);
  return { output, header, report, compressed };
}
