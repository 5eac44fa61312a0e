// The page's worker: everything that touches a file's bytes happens here,
// off the page's thread, so that the page answers at once however big the
// world or the folder. A folder is treated as `vrml-finalize --in-place`
// treats it: draft worlds are converted, everything else is kept as it was.
// Converted bytes are not kept: a save or the zip converts again, streaming,
// so that memory stays the size of a few pieces.
import { finalize, finalizeStream, FinalizeError } from '../src/index.js';
import { concat, GzipReader, isGzip } from '../src/gzip.js';
import { markChanges } from './marks.js';
import { ZipWriter } from './zip.js';

// How much of a world the before and after view shows.
const VIEW_LIMIT = 256 * 1024;
// The names --in-place looks for in a folder.
const WORLD_NAME = /\.(wrl|wrz|wrl\.gz|vrml|vrml\.gz)$/i;

function failure(error) {
  let code = 'failed';
  if (error instanceof FinalizeError) code = error.code;
  else if (error instanceof RangeError) code = 'too-big';
  else if (error?.name === 'NotReadableError' || error?.name === 'NotFoundError') code = 'unreadable';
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

// The file's bytes, with `onRead` told how many have been read.
function reading(file, onRead) {
  let read = 0;
  return file.stream().pipeThrough(new TransformStream({
    transform(chunk, controller) {
      read += chunk.length;
      onRead(read);
      controller.enqueue(chunk);
    },
  }));
}

// Finds what a file is. A draft world is converted whole (its output
// dropped) so that its report is known and a damaged stream found;
// anything else is known from its first line and read no further, as the
// command line does.
async function examine({ id, file, path, inFolder }) {
  const started = performance.now();
  if (inFolder && !WORLD_NAME.test(path)) {
    postMessage({ id, type: 'done', verdict: 'not-world', milliseconds: 0 });
    return;
  }
  const stop = new AbortController();
  const conversion = finalizeStream();
  conversion.header.then((header) => {
    if (header !== 'draft') stop.abort();
  }, () => {});
  try {
    await reading(file, throttled((read) => postMessage({ id, type: 'progress', fraction: read / file.size }),
      started)).pipeThrough(conversion).pipeTo(new WritableStream(), { signal: stop.signal });
  } catch (error) {
    if (!stop.signal.aborted) {
      postMessage({ id, type: 'failed', ...failure(error) });
      return;
    }
  }
  try {
    const header = await conversion.header;
    const report = header === 'draft' ? (await conversion.result).report : '';
    postMessage({ id, type: 'done', verdict: header, report, milliseconds: performance.now() - started });
  } catch (error) {
    postMessage({ id, type: 'failed', ...failure(error) });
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
    const { output } = await finalize(text);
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
  let parts = [];
  let held = 0;
  return {
    write(bytes) {
      parts.push(bytes);
      held += bytes.length;
      // Folded into a Blob now and then, which the browser may keep on disk.
      if (held > 16 << 20) {
        parts = [new Blob(parts)];
        held = 0;
      }
    },
    close: async () => new Blob(parts),
    abort() { parts = []; },
  };
}

// The bytes a file has in the output: converted if it is a draft world.
function output(file, convert, onRead = () => {}) {
  const bytes = reading(file, onRead);
  return convert ? bytes.pipeThrough(finalizeStream({ keepGzipHeader: true })) : bytes;
}

async function save({ job, file, handle }) {
  let to;
  try {
    to = await destination(handle);
    const reader = output(file, true).getReader();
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

// The zip of the whole list, with progress in bytes read.
async function zip({ job, entries, handle }) {
  let to;
  try {
    to = await destination(handle);
    const total = entries.reduce((sum, entry) => sum + entry.file.size, 0);
    let done = 0;
    const progress = throttled((fraction) => postMessage({ job, type: 'zip-progress', fraction }), 0);
    const archive = new ZipWriter((bytes) => to.write(bytes));
    for (const { path, file, convert } of entries) {
      await archive.add(path, new Date(file.lastModified || Date.now()), output(file, convert,
        (read) => progress(total === 0 ? 1 : (done + read) / total)));
      done += file.size;
    }
    await archive.finish();
    const blob = await to.close();
    postMessage({ job, type: 'saved', blob });
  } catch (error) {
    to?.abort();
    postMessage({ job, type: 'save-failed', ...failure(error) });
  }
}

// One job at a time, in the order they came; a view never waits behind a
// conversion, since the page gives views their own worker.
let queue = Promise.resolve();
onmessage = ({ data }) => {
  const run = { view, save, zip }[data.type] ?? null;
  if (data.type === 'files') {
    for (const file of data.files) queue = queue.then(() => examine(file));
  } else if (run) {
    queue = queue.then(() => run(data));
  }
};
