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

// Finds what a file is. A draft world is converted whole, so that its
// report is known and a damaged stream found, and its output handed back
// while KEEP_LIMIT allows; anything else is known from its first line and
// read no further, as the command line does. `stop` aborts it.
async function examine({ id, file, path, inFolder }, stop) {
  const started = performance.now();
  if (inFolder && !isWorldName(path)) {
    postMessage({ id, type: 'done', verdict: 'not-world', milliseconds: 0 });
    return;
  }
  // Said only of a file big enough to take a while: thousands of small
  // ones would only crowd the page's thread with messages.
  if (file.size >= 256 * 1024) postMessage({ id, type: 'start' });
  const enough = new AbortController();
  stop.signal.addEventListener('abort', () => enough.abort(), { once: true });
  const conversion = finalizeStream(CONVERTING);
  conversion.header.then((header) => {
    if (header !== 'draft') enough.abort();
  }, () => {});
  let output = kept + file.size <= KEEP_LIMIT ? blobMaker() : null;
  try {
    await reading(file, throttled((read) => postMessage({ id, type: 'progress', fraction: read / file.size }),
      started)).pipeThrough(conversion).pipeTo(new WritableStream({
      write(bytes) {
        if (output && kept + output.size() + bytes.length > KEEP_LIMIT) {
          output.drop();
          output = null;
        }
        output?.add(bytes);
      },
    }), { signal: enough.signal });
  } catch (error) {
    if (stop.signal.aborted) return;
    if (!enough.signal.aborted) {
      postMessage({ id, type: 'failed', ...failure(error) });
      return;
    }
  }
  try {
    const header = await conversion.header;
    const report = header === 'draft' ? (await conversion.result).report : '';
    let keep = null;
    if (header === 'draft' && output) keep = output.size() <= KEEP_BYTES ? output.bytes() : output.blob();
    if (keep) kept += keep.length ?? keep.size;
    postMessage({ id, type: 'done', verdict: header, report, output: keep,
      milliseconds: performance.now() - started }, keep instanceof Uint8Array ? [keep.buffer] : []);
  } catch (error) {
    if (!stop.signal.aborted) postMessage({ id, type: 'failed', ...failure(error) });
  }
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
  if (convert && kept) return (kept instanceof Blob ? kept : new Blob([kept])).stream();
  const bytes = reading(file, onRead);
  return convert ? bytes.pipeThrough(finalizeStream(CONVERTING)) : bytes;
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
// with progress in bytes read. A file that cannot be read is left out, and
// named in `left`.
const zipParts = new Map();
async function zip({ job, handle }) {
  const entries = zipParts.get(job) ?? [];
  zipParts.delete(job);
  let to;
  try {
    to = await destination(handle);
    const total = entries.reduce((sum, entry) => sum + entry.file.size, 0);
    let done = 0;
    const left = [];
    const progress = throttled((fraction) => postMessage({ job, type: 'zip-progress', fraction }), 0);
    const archive = new ZipWriter((bytes) => to.write(bytes), await wasmZipWork());
    for (const { path, file, convert, output: converted } of entries) {
      try {
        await archive.add(path, new Date(file.lastModified || Date.now()), output(file, convert, converted,
          (read) => progress(total === 0 ? 1 : (done + read) / total)));
      } catch (error) {
        if (!error?.unreadable) throw error;
        left.push(path);
      }
      done += file.size;
    }
    await archive.finish();
    const blob = await to.close();
    postMessage({ job, type: 'saved', blob, left });
  } catch (error) {
    to?.abort();
    postMessage({ job, type: 'save-failed', ...failure(error) });
  }
}

// The files to examine, in the order they came, one at a time; `cancel`
// takes files off the list, and stops the one under way if it is one of
// them. A save, the zip and the view each come to a worker of their own,
// so that none waits behind another.
const waiting = [];
let current = null;
async function work() {
  while (waiting.length > 0) {
    const next = waiting.shift();
    current = { id: next.id, stop: new AbortController() };
    await examine(next, current.stop);
    current = null;
  }
}
onmessage = ({ data }) => {
  openMembers(data);
  if (data.type === 'files') {
    const idle = waiting.length === 0 && current === null;
    waiting.push(...data.files);
    if (idle) work();
  } else if (data.type === 'cancel') {
    const ids = new Set(data.ids);
    const stay = waiting.filter((file) => !data.all && !ids.has(file.id));
    waiting.splice(0, waiting.length, ...stay);
    if (current && (data.all || ids.has(current.id))) current.stop.abort();
  } else if (data.type === 'zip-part') {
    if (!zipParts.has(data.job)) zipParts.set(data.job, []);
    zipParts.get(data.job).push(...data.entries);
  } else if (data.type === 'forget') {
    kept = Math.max(0, kept - data.size);
  } else {
    ({ view, save, zip })[data.type]?.(data);
  }
};
