// The page's worker: converts one file at a time off the page's thread, so
// that a big world never freezes the page, and prepares the before and after
// view of a converted one.
import { finalize, FinalizeError } from '../src/index.js';
import { gunzip, isGzip } from '../src/gzip.js';
import { markChanges } from './marks.js';

// How much of a world the before and after view shows.
const VIEW_LIMIT = 256 * 1024;

async function convert({ id, file }) {
  const started = performance.now();
  let lastProgress = 0;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const result = await finalize(bytes, {
      onProgress(fraction) {
        const now = performance.now();
        if (now - lastProgress > 100) {
          lastProgress = now;
          postMessage({ id, type: 'progress', fraction });
        }
      },
    });
    const { output, header, report, compressed } = result;
    postMessage({ id, type: 'done', output, header, report, compressed,
      milliseconds: performance.now() - started }, [output.buffer]);
  } catch (error) {
    let code = 'failed';
    if (error instanceof FinalizeError) code = error.code;
    else if (error instanceof RangeError) code = 'too-big';
    else if (error?.name === 'NotReadableError') code = 'unreadable';
    postMessage({ id, type: 'failed', code, message: String(error?.message ?? error) });
  }
}

async function view({ id, file, output }) {
  try {
    let before = new Uint8Array(await file.arrayBuffer());
    let after = output;
    if (isGzip(before)) {
      before = gunzip(before);
      after = gunzip(after);
    }
    postMessage({ id, type: 'view', ...markChanges(before, after, VIEW_LIMIT) });
  } catch (error) {
    postMessage({ id, type: 'view-failed', message: String(error?.message ?? error) });
  }
}

// One job at a time, in the order they came.
let queue = Promise.resolve();
onmessage = ({ data }) => {
  queue = queue.then(() => (data.type === 'view' ? view(data) : convert(data)));
};
