// The page's worker: everything that touches a file's bytes happens here,
// off the page's thread, so that the page answers at once however big the
// world or the folder. A folder is treated as `vrml-finalize --in-place`
// treats it: draft worlds are converted, everything else is kept as it was.
// As there, a draft behind a byte-order mark is a draft, converted with its
// mark kept.
// A converted world's bytes go back to the page to be kept, so that a save
// or the zip need not convert it again: as bytes up to KEEP_BYTES, as a Blob
// (which the browser may hold on disk) past that, and up to KEEP_LIMIT in
// all; past that a world is converted again as it is saved, streaming.
import { finalize, finalizeStream, FinalizeError } from '../src/index.js';
import { concat, GzipReader, isGzip } from '../src/gzip.js';
import { openMembers } from './bundle-reader.js';
import { markChanges } from './marks.js';
import { isWorldName } from './world-names.js';
import { wasmZipWork, ZipWriter } from './zip.js';

// How much of a world the before and after view shows.
const VIEW_LIMIT = 256 * 1024;
// How much converted output one worker hands back to be kept in all, and
// up to which size a world's is handed back as bytes.
const KEEP_LIMIT = 1024 * 1024 * 1024;
const KEEP_BYTES = 8 * 1024 * 1024;
let kept = 0;

// How every world here is converted: as `--in-place` converts one.
const CONVERTING = { keepGzipHeader: true, markBeforeHeader: true };

// A file that could not be read: the browser says so in its own words
// (Chromium's is a TypeError, "network error"), which mean nothing to the
// user; every failed read is this instead.
class UnreadableError extends Error {
  constructor(cause) {
    super('could not be read', { cause });
    this.unreadable = true;
  }
}

function failure(error) {
  let code = 'failed';
  if (error?.unreadable) code = 'unreadable';
  else if (error instanceof FinalizeError) code = error.code;
  else if (error instanceof RangeError) code = 'too-big';
  return { code, message: String(error?.message ?? error) };
}

// `fn`, called at most once in 100 ms, and not before 100 ms after `since`.
function throttled(fn, since = performance.now()) {
  let last = since;
  return (...args) => {
    const now = performance.now();
    if (now - last <= 100) return;
    last = now;
    fn(...args);
  };
}

// The file's bytes, with `onRead` told how many have been read; any failure
// to read is an UnreadableError.
function reading(file, onRead = () => {}) {
  let read = 0;
  let reader;
  return new ReadableStream({
    start() {
      try {
        reader = file.stream().getReader();
      } catch (error) {
        throw new UnreadableError(error);
      }
    },
    async pull(controller) {
      let next;
      try {
        next = await reader.read();
      } catch (error) {
        throw new UnreadableError(error);
      }
      if (next.done) {
        controller.close();
        return;
      }
      read += next.value.length;
      onRead(read);
      controller.enqueue(next.value);
    },
    cancel: (reason) => reader.cancel(reason).catch(() => {}),
  }, { highWaterMark: 4 });
}

// Pieces of bytes that become a Blob, folded into one now and then, which
// the browser may keep on disk.
function blobMaker() {
  let parts = [];
  let held = 0;   // in `parts` not yet folded
  let total = 0;
  return {
    add(bytes) {
      parts.push(bytes);
      if (bytes instanceof Blob) {
        total += bytes.size;
        return;
      }
      held += bytes.length;
      total += bytes.length;
      if (held > 16 << 20) {
        parts = [new Blob(parts)];
        held = 0;
      }
    },
    blob: () => new Blob(parts),
    // As bytes, while they are not folded: a Blob each for thousands of
    // files would cost the page's thread a moment for each whenever they
    // are sent on.
    bytes: () => (held === total ? concat(parts, total) : null),
    size: () => total,
    drop() { parts = []; },
  };
}

// A file that changed while it was read: its bytes may mix two versions.
class ChangedError extends UnreadableError {
  constructor(cause) {
    super(cause);
    this.message = CHANGED;
  }
}
const CHANGED = 'changed while it was read';

// How a file is read for its conversion: in pieces of PIECE bytes, up to
// AHEAD of them asked for at once, so that the browser reads the next ones
// while this one is converted. Each piece is a read of its own, for which
// the browser checks the file's size and time against those it had when the
// file was chosen, and once the last piece is in, the file is looked at once
// more: a file changed while it was read fails one of those, or comes short.
const PIECE = 2 << 20;
const AHEAD = 8;
// Small files are read again whole for that last look, which costs the
// browser less than a piece of one (a piece is a Blob of its own).
const SMALL = 64 * 1024;

// Helpers: workers of this worker's own, each made when first needed, the
// same script in another part. The thread that asks for a file's bytes is
// the one that copies them in as they come, and making a Blob copies its
// bytes too, so a `reader` reads while this worker converts, and a `keeper`
// makes the Blobs of big worlds' output. Until a helper has started (the
// WebAssembly inside this script takes it a moment), this worker does its
// part itself; without workers inside workers it always does.
let nextRead = 1;
const reads = new Map();  // key -> what waits for a helper's answer
const helpers = {};
function helper(name) {
  if (!(name in helpers)) {
    try {
      const worker = new Worker(location.href);
      worker.up = false;
      worker.onmessage = ({ data }) => {
        if (data.key === 0) {
          worker.up = true;
          return;
        }
        const { resolve, reject } = reads.get(data.key);
        reads.delete(data.key);
        if (data.bytes || data.blob) resolve(data.bytes ?? data.blob);
        else reject(new Error(data.message));
      };
      worker.postMessage({ type: 'hello' });
      helpers[name] = worker;
    } catch {
      helpers[name] = null;
    }
  }
  return helpers[name]?.up ? helpers[name] : null;
}
function part(file, start, end) {
  return start === 0 && end === file.size ? file : file.slice(start, end);
}
function readBytes(file, start, end) {
  const reader = helper('reader');
  if (!reader) return part(file, start, end).arrayBuffer();
  return new Promise((resolve, reject) => {
    const key = nextRead++;
    reads.set(key, { resolve, reject });
    reader.postMessage({ type: 'read', key, file, start, end });
  });
}
// As the reader: one such read, for the worker that made this one.
async function read({ key, file, start, end }) {
  try {
    const bytes = await part(file, start, end).arrayBuffer();
    postMessage({ key, bytes }, [bytes]);
  } catch (error) {
    postMessage({ key, message: String(error?.message ?? error) });
  }
}

// A converted world's bytes, kept for the page: as bytes while they are
// few, as a Blob past KEEP_BYTES, which the keeper makes (making a Blob
// copies the bytes, a fifth of a big world's conversion, so it is done
// beside the conversion, not in its way).
function keeping() {
  let here = blobMaker();
  let keeper = null;
  let there = 0;  // the keeper's key, once the bytes go there
  let total = 0;
  const away = (bytes) => {
    const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
    const own = whole ? bytes : bytes.slice();
    keeper.postMessage({ type: 'keep', key: there, bytes: own }, [own.buffer]);
  };
  return {
    add(bytes) {
      total += bytes.length;
      if (there) {
        away(bytes);
        return;
      }
      here.add(bytes);
      if (total > KEEP_BYTES && (keeper = helper('keeper'))) {
        there = nextRead++;
        const parts = here.bytes();
        if (parts) away(parts);
        else keeper.postMessage({ type: 'keep', key: there, bytes: here.blob() });
        here.drop();
      }
    },
    size: () => total,
    drop() {
      here.drop();
      if (there) keeper.postMessage({ type: 'kept', key: there, drop: true });
    },
    // Bytes, or a Blob past KEEP_BYTES.
    result() {
      if (!there) return total <= KEEP_BYTES ? here.bytes() : here.blob();
      return new Promise((resolve, reject) => {
        reads.set(there, { resolve, reject });
        keeper.postMessage({ type: 'kept', key: there });
      });
    },
  };
}
// As the keeper: the bytes it keeps for the worker that made it.
const keptHere = new Map();
function keep({ key, bytes }) {
  if (!keptHere.has(key)) keptHere.set(key, blobMaker());
  keptHere.get(key).add(bytes);
}
function kept_({ key, drop }) {
  const maker = keptHere.get(key);
  keptHere.delete(key);
  if (!drop) postMessage({ key, blob: maker?.blob() ?? new Blob([]) });
}

async function readPiece(file, start, end, first) {
  try {
    return new Uint8Array(await readBytes(file, start, end));
  } catch (error) {
    throw first ? new UnreadableError(error) : new ChangedError(error);
  }
}

// Calls `take` with each piece of `file` in turn (awaiting it), then makes
// sure that the file did not change meanwhile; `stop` ends the read.
async function readPieces(file, take, stop) {
  const size = file.size;
  const asked = [];
  let at = 0;
  const ask = () => {
    const end = Math.min(at + PIECE, size);
    const bytes = readPiece(file, at, end, at === 0);
    // A piece that fails while an earlier one is converted is no uncaught
    // error: its turn to be awaited comes, or the read ends before it.
    bytes.catch(() => {});
    asked.push({ end, bytes });
    at = end;
  };
  do ask(); while (asked.length < AHEAD && at < size);
  let read = 0;
  while (asked.length > 0) {
    const { end, bytes: waiting } = asked.shift();
    const bytes = await waiting;
    if (stop.aborted) return false;
    read += bytes.length;
    if (read !== end) throw new ChangedError();
    if (at < size) ask();
    if (!await take(bytes)) return false;
  }
  // The last look: the file as it is now must still be the one read.
  const from = size <= SMALL ? 0 : size - 1;
  const again = await readPiece(file, from, size, false);
  if (again.length !== size - from) throw new ChangedError();
  return true;
}

// The same for a member of a bundle, which has no pieces to ask for: its
// bytes come inflated from its own stream, whose end checks them.
async function readMember(file, take, stop) {
  const reader = file.stream().getReader();
  try {
    for (;;) {
      let next;
      try {
        next = await reader.read();
      } catch (error) {
        throw new UnreadableError(error);
      }
      if (stop.aborted) return false;
      if (next.done) return true;
      if (!await take(next.value)) return false;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}

// Finds what a file is. A draft world is converted whole, so that its
// report is known and a damaged stream found, and its output handed back
// while KEEP_LIMIT allows; anything else is known from its first line and
// read no further, as the command line does. A file that cannot be read,
// or changed while it was read, is said to be unreadable, and nothing of it
// kept. `stop` aborts it.
async function examineKeeping({ id, file, path, inFolder }, stop, state) {
  const started = performance.now();
  if (inFolder && !isWorldName(path)) {
    send({ id, type: 'done', verdict: 'not-world', milliseconds: 0 });
    return;
  }
  // Said only of a file big enough to take a while: thousands of small
  // ones would only crowd the page's thread with messages.
  if (file.size >= 256 * 1024) send({ id, type: 'start' });
  const conversion = finalizeStream(CONVERTING);
  let header = null;
  conversion.header.then((verdict) => { header = verdict; }, () => {});
  state.output = kept + file.size <= KEEP_LIMIT ? keeping() : null;
  const drained = conversion.readable.pipeTo(new WritableStream({
    write(bytes) {
      if (state.output && kept + state.output.size() + bytes.length > KEEP_LIMIT) {
        state.output.drop();
        state.output = null;
      }
      state.output?.add(bytes);
    },
  }));
  drained.catch(() => {});
  const writer = conversion.writable.getWriter();
  const progress = throttled((read) => send({ id, type: 'progress', fraction: read / file.size }), started);
  let read = 0;
  try {
    const whole = await (typeof file.slice === 'function' ? readPieces : readMember)(file, async (bytes) => {
      await writer.write(bytes);
      read += bytes.length;
      progress(read);
      // Known from its first line: the rest need not be read.
      return header === null || header === 'draft';
    }, stop.signal);
    if (stop.signal.aborted) {
      writer.abort().catch(() => {});
      return;
    }
    if (whole) await writer.close();
    else writer.abort().catch(() => {});
  } catch (error) {
    writer.abort().catch(() => {});
    if (stop.signal.aborted) return;
    // A damaged stream after a first line that is no draft's is not looked at.
    if (error?.unreadable || header === null || header === 'draft') {
      send({ id, type: 'failed', ...failure(error) });
      return;
    }
  }
  try {
    const verdict = await conversion.header;
    const report = verdict === 'draft' ? (await conversion.result).report : '';
    if (verdict === 'draft') await drained;
    if (stop.signal.aborted) return;
    let keep = null;
    if (verdict === 'draft' && state.output) keep = await state.output.result();
    if (stop.signal.aborted) return;
    state.handed = true;
    if (keep) kept += keep.length ?? keep.size;
    send({ id, type: 'done', verdict, report, output: keep,
      milliseconds: performance.now() - started }, keep instanceof Uint8Array ? [keep.buffer] : []);
  } catch (error) {
    if (!stop.signal.aborted) send({ id, type: 'failed', ...failure(error) });
  }
}

// What examineKeeping kept and did not hand to the page is let go, on every
// way out (the keeper holds a big world's bytes until told).
async function examine(file, stop) {
  const state = { output: null, handed: false };
  try {
    await examineKeeping(file, stop, state);
  } finally {
    if (!state.handed) state.output?.drop();
  }
}

// What the conversions say to the page goes in one message a task, however
// many files finished in it: a message each for thousands of small files
// would cost the page's thread more than the rows they change.
let outbox = [];
let transfers = [];
function send(message, transfer = []) {
  if (outbox.length === 0) setTimeout(flush, 0);
  outbox.push(message);
  transfers.push(...transfer);
}
function flush() {
  postMessage({ type: 'batch', messages: outbox }, transfers);
  outbox = [];
  transfers = [];
}

// The text of a world's first `limit` bytes or so, and whether there is more.
async function textStart(file, limit) {
  const reader = file.stream().getReader();
  const pieces = [];
  let size = 0;
  let gzip = null;
  let more = false;
  const add = (text) => {
    pieces.push(text);
    size += text.length;
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (gzip === null && pieces.length === 0 && value.length >= 2) {
        gzip = isGzip(value) ? new GzipReader(add) : false;
      }
      if (gzip) gzip.push(value);
      else add(value);
      if (size > limit) {
        more = true;
        break;
      }
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  return { text: concat(pieces, size), more };
}

// The before and after view: the first part of the text, converted.
async function view({ id, file }) {
  try {
    // A margin past what is shown, so that no word shown is cut.
    const { text, more } = await textStart(file, VIEW_LIMIT + 64 * 1024);
    const { output } = await finalize(text, CONVERTING);
    const marks = markChanges(text, output, VIEW_LIMIT);
    postMessage({ id, type: 'view', ...marks, cut: marks.cut || more });
  } catch (error) {
    postMessage({ id, type: 'view-failed', message: String(error?.message ?? error) });
  }
}

// Where a save goes: a file the user chose (File System Access API),
// written as it is made; else pieces that become a Blob for a download.
async function destination(handle) {
  if (handle) {
    const writable = await handle.createWritable();
    return {
      write: (bytes) => writable.write(bytes),
      close: async () => {
        await writable.close();
        return null;
      },
      abort: () => writable.abort().catch(() => {}),
    };
  }
  const blob = blobMaker();
  return {
    write: (bytes) => blob.add(bytes),
    close: async () => blob.blob(),
    abort: () => blob.drop(),
  };
}

// The bytes a file has in the output: its converted bytes if it is a draft
// world (kept from its conversion, or converted again), else its own.
function output(file, convert, kept, onRead = () => {}) {
  if (convert && kept) return counted(kept instanceof Blob ? kept.stream() : inPieces(kept), onRead);
  const bytes = reading(file, onRead);
  return convert ? bytes.pipeThrough(finalizeStream(CONVERTING)) : bytes;
}

// Kept bytes as a stream in pieces of 1 MB, straight from memory: through a
// Blob, each file's bytes came a task or more later, which for thousands of
// small files cost more than deflating them.
function inPieces(bytes) {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) controller.close();
      else controller.enqueue(bytes.subarray(at, at += 1 << 20));
    },
  });
}

// `stream` with `onRead` told how many bytes have gone through.
function counted(stream, onRead) {
  let read = 0;
  return stream.pipeThrough(new TransformStream({
    transform(chunk, controller) {
      read += chunk.length;
      onRead(read);
      controller.enqueue(chunk);
    },
  }));
}

async function save({ job, file, output: converted, handle }) {
  let to;
  try {
    to = await destination(handle);
    const reader = output(file, true, converted).getReader();
    for (let next = await reader.read(); !next.done; next = await reader.read()) {
      await to.write(next.value);
    }
    const blob = await to.close();
    postMessage({ job, type: 'saved', blob });
  } catch (error) {
    to?.abort();
    postMessage({ job, type: 'save-failed', ...failure(error) });
  }
}

// The zip of the whole list (which came before in 'zip-part' messages),
// with progress in bytes read: of a converted world's kept bytes, else of
// the file. A file that cannot be read is left out, and
// named in `left`.
const zipParts = new Map();
async function zip({ job, handle }) {
  const entries = zipParts.get(job) ?? [];
  zipParts.delete(job);
  let to;
  try {
    to = await destination(handle);
    const sizeOf = ({ file, convert, output: converted }) =>
      (convert && converted ? converted.size ?? converted.length : file.size);
    const total = entries.reduce((sum, entry) => sum + sizeOf(entry), 0);
    let done = 0;
    const left = [];
    const progress = throttled((fraction) => postMessage({ job, type: 'zip-progress', fraction }), -Infinity);
    const archive = new ZipWriter((bytes) => to.write(bytes), await wasmZipWork());
    for (const entry of entries) {
      const { path, file, convert, output: converted } = entry;
      const size = sizeOf(entry);
      try {
        await archive.add(path, new Date(file.lastModified || Date.now()), output(file, convert, converted,
          (read) => progress(total === 0 ? 1 : (done + read) / total)), { size });
      } catch (error) {
        if (!error?.unreadable) throw error;
        left.push(path);
      }
      done += size;
    }
    await archive.finish();
    const blob = await to.close();
    postMessage({ job, type: 'saved', blob, left });
  } catch (error) {
    to?.abort();
    postMessage({ job, type: 'save-failed', ...failure(error) });
  }
}

// The files to examine, in the order they came, several at a time (up to
// AT_ONCE files, whose reads ahead come to at most READ_BUDGET bytes, one
// file at least): the browser reads a file while others are converted, and
// small files cost the browser more in opening than in reading. `cancel`
// takes files off the list, and stops those under way that are among them.
// A save, the zip and the view each come to a worker of their own, so that
// none waits behind another.
const AT_ONCE = 16;
const READ_BUDGET = 32 << 20;
const waiting = [];
const current = new Map();  // id -> { stop, cost }
let reserved = 0;
function work() {
  while (waiting.length > 0 && current.size < AT_ONCE) {
    const cost = Math.min(waiting[0].file.size, PIECE * AHEAD);
    if (current.size > 0 && reserved + cost > READ_BUDGET) break;
    const next = waiting.shift();
    const turn = { stop: new AbortController(), cost };
    current.set(next.id, turn);
    reserved += cost;
    examine(next, turn.stop).finally(() => {
      current.delete(next.id);
      reserved -= cost;
      work();
    });
  }
}
// The page's converter gets ready at once: the WebAssembly compiled and
// its helpers started, so that the first files chosen need not wait.
if (self.name === 'converter') {
  finalize(new Uint8Array(0)).catch(() => {});
  helper('reader');
  helper('keeper');
}

onmessage = ({ data }) => {
  openMembers(data);
  if (data.type === 'files') {
    waiting.push(...data.files);
    helper('reader');
    if (data.files.some(({ file }) => file.size > KEEP_BYTES)) helper('keeper');
    work();
  } else if (data.type === 'cancel') {
    const ids = new Set(data.ids);
    const stay = waiting.filter((file) => !data.all && !ids.has(file.id));
    waiting.splice(0, waiting.length, ...stay);
    for (const [id, { stop }] of current) if (data.all || ids.has(id)) stop.abort();
  } else if (data.type === 'zip-part') {
    if (!zipParts.has(data.job)) zipParts.set(data.job, []);
    zipParts.get(data.job).push(...data.entries);
  } else if (data.type === 'forget') {
    kept = Math.max(0, kept - data.size);
  } else {
    ({ view, save, zip, read, keep, kept: kept_, hello: () => postMessage({ key: 0 }) })[data.type]?.(data);
  }
};
