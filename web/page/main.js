// The page: files in (picked or dropped, folders too), one row per file with
// its verdict and report, the before and after view, and the downloads.
// Every byte is read and written by a worker in this tab; this thread only
// keeps the list, in small steps, so that the page always answers. Nothing
// leaves the machine.

/* global WORKER_SOURCE */
import { expandBundles, zipName } from './bundles.js';
import { filesDropped, UNLISTED } from './folders.js';

// Served over http(s), the page can be installed and kept for use with no
// network (web/dist/site holds the manifest and the service worker); opened
// from a file it is whole as it is.
if (/^https?:$/.test(location.protocol) && 'serviceWorker' in navigator) {
  document.head.append(Object.assign(document.createElement('link'), { rel: 'manifest', href: 'manifest.webmanifest' }));
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
const workerUrl = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' }));
// Named, so that it gets ready for the first files before they come.
const converter = new Worker(workerUrl, { name: 'converter' });
let viewer = null;  // a second worker, so that a view never waits behind conversions

const $ = (selector) => document.querySelector(selector);
const rowsElement = $('#files');
const summary = $('#summary');
const overall = $('#overall');
const downloadAll = $('#download-all');
const stopButton = $('#stop');
const clearButton = $('#clear');
const problemsOnly = $('#problems-only');

// path -> { id, path, file, inFolder, row, state, report, ... }
const entries = new Map();
const byId = new Map();
let nextId = 1;
let adding = 0;       // files chosen whose rows are not all made yet
// The choices still being made into rows: { left, generation }, left the
// files of it with no row yet, generation the one it was chosen in.
const choices = new Set();
let zipping = false;
let notice = '';      // what the last zip left out, until the list changes
// What dropped folders held that the browser gives no name for (names not
// in UTF-8): counted, since such files cannot be listed, until Clear.
const unnamed = { files: 0, folders: 0 };
// Files of a chosen folder left out because the browser gave another file
// of it the same path (below): counted, until Clear.
let samePath = 0;

const CONVERTED = new Set(['draft']);
const PROBLEMS = new Set(['damaged-gzip', 'too-big', 'unreadable', 'failed', 'refused']);
const FINISHED = new Set(['draft', 'final', 'illegal', 'not-world', 'stopped', ...PROBLEMS]);
// What the zip cannot hold: files that were not read to the end, and the
// members of a bundle refused.
const LEFT_OUT = new Set(['unreadable', 'stopped', 'refused']);
const counts = { finished: 0, converted: 0, problems: 0, stopped: 0 };

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

const plural = (count, one, many = `${one}s`) => `${count.toLocaleString('en')} ${count === 1 ? one : many}`;

function renamedCount(report) {
  let total = 0;
  for (const match of report.matchAll(/^Replaced (\d+) /gm)) total += Number(match[1]);
  return total;
}

function element(tag, properties = {}, children = []) {
  const node = Object.assign(document.createElement(tag), properties);
  for (const child of children) node.append(child);
  return node;
}

// A path whose lines break after a '/', and inside a name only when the
// name alone is longer than the line: each part, its '/' included, is a box
// of its own.
function pathNode(path) {
  const node = element('div', { className: 'name' });
  const parts = path.split('/');
  parts.forEach((part, i) => {
    node.append(element('span', { className: 'part', textContent: i < parts.length - 1 ? `${part}/` : part }));
  });
  return node;
}

function verdictText(entry) {
  switch (entry.state) {
    case 'waiting': return 'Waiting';
    case 'converting': return 'Converting…';
    case 'draft': {
      const count = renamedCount(entry.report);
      return count === 0 ? 'Converted: header rewritten, no words renamed'
        : `Converted: ${plural(count, 'word')} renamed`;
    }
    case 'final': return 'Already final: left as it was';
    case 'illegal':
      // A pipe or other special file in a folder comes to the page as an
      // empty file, which is all the browser shows of it.
      return entry.file.size === 0 ? 'Empty: left as it was (pipes and other special files look empty here)'
        : 'Not a VRML 2.0 draft world: left as it was';
    case 'not-world': return 'Not a world by its name: left as it was';
    case 'damaged-gzip':
      return `Damaged .gz file: ${entry.message.replace(/^damaged gzip stream: /, '')}. Left as it was.`;
    case 'too-big':
      return `Too big for this tab's memory (${formatSize(entry.file.size)}). Convert it with the command-line tool.`;
    case 'unreadable':
      if (entry.file.bundle) return 'Could not be read: damaged in its bundle (cut short, corrupt, or longer than the bundle says). Not in the zip.';
      if (entry.message === UNLISTED) return 'Could not be read: a folder the browser could not list (gone, or not to be read). Choose it again.';
      return entry.message === 'changed while it was read'
        ? 'Could not be read: changed while it was read. Choose it again.'
        : 'Could not be read: moved, changed or deleted since it was chosen. Choose it again.';
    case 'stopped':
      return 'Stopped before it was examined: not in the zip.';
    case 'refused':
      return `Failed: ${entry.message}.`;
    default:
      return `Could not convert: ${entry.message}`;
  }
}

// Rows are drawn once a frame, however many messages came, for at most
// DRAW_MS a frame: the rest wait for the next one.
const DRAW_MS = 8;
const dirty = new Set();
let drawing = 0;
function redraw(entry) {
  if (entry) dirty.add(entry);
  drawing ||= requestAnimationFrame(() => {
    drawing = 0;
    const start = performance.now();
    for (const each of dirty) {
      renderRow(each);
      dirty.delete(each);
      if (performance.now() - start > DRAW_MS) break;
    }
    showRows(false);
    if (dirty.size > 0 || unshown.length > 0) redraw();
    renderSummary();
  });
}

// A row made is put in the list once its file is done, or ROW_WAIT_MS after
// it was made, whichever comes first, in the order the rows were made: most
// small files are done by then, and a row laid out once, with its verdict,
// costs the browser half of one laid out waiting and again when done (for
// 2,000 files, the browser's layout of the rows was most of the page's time).
// A big file's row, whose bar will move, is put in at once. At most
// ROWS_A_FRAME rows go in a frame, so that laying them out stays a task
// the page answers between (2,000 rows at once held it 130 ms).
const ROW_WAIT_MS = 250;
const ROWS_A_FRAME = 150;
const BIG_FILE = 1024 * 1024;
const unshown = [];  // entries whose rows are made and not yet in the list
let unshownFrom = 0;
function showRows(all) {
  const now = performance.now();
  const fragment = document.createDocumentFragment();
  let shown = 0;
  while (unshownFrom < unshown.length && (all || shown < ROWS_A_FRAME)) {
    const entry = unshown[unshownFrom];
    const show = all || FINISHED.has(entry.state) || entry.state === 'removed' || entry.file.size >= BIG_FILE ||
      now - entry.madeAt >= ROW_WAIT_MS;
    if (!show) break;
    if (entry.state !== 'removed') {
      fragment.append(entry.row);
      shown++;
    }
    unshownFrom++;
  }
  rowsElement.append(fragment);
  if (unshownFrom === unshown.length) {
    unshown.length = 0;
    unshownFrom = 0;
  }
}

function renderRow(entry) {
  const { row } = entry;
  row.className = `file state-${entry.state}${PROBLEMS.has(entry.state) ? ' problem' : ''}`;
  row.querySelector('.verdict').textContent = verdictText(entry);
  // A bar for big files only, made when first needed.
  let progress = row.querySelector('progress');
  const showProgress = entry.state === 'converting' && entry.file.size >= BIG_FILE;
  if (showProgress && !progress) {
    progress = element('progress', { max: 1, value: 0 });
    progress.ariaLabel = `Converting ${entry.path}`;
    row.querySelector('.time').after(progress);
  }
  if (progress) {
    progress.hidden = !showProgress;
    progress.value = entry.fraction ?? 0;
  }
  const details = row.querySelector('.report');
  const hasReport = CONVERTED.has(entry.state) && entry.report !== '';
  details.hidden = !hasReport;
  if (hasReport) details.querySelector('pre').textContent = entry.report;
  const actions = row.querySelector('.actions');
  const converted = CONVERTED.has(entry.state);
  if (converted && actions.childElementCount === 1) {
    const view = button('Before and after', `Before and after: ${entry.path}`, entry);
    view.addEventListener('click', () => showView(entry, view));
    const download = button('Download', `Download ${entry.path}`, entry);
    download.addEventListener('click', () => saveOne(entry));
    actions.prepend(view, download);
  } else if (!converted && actions.childElementCount > 1) {
    actions.replaceChildren(actions.lastChild);
  }
  const time = row.querySelector('.time');
  time.textContent = entry.milliseconds === undefined || !CONVERTED.has(entry.state) ? ''
    : `${Math.round(entry.milliseconds)} ms`;
  rowStops(row);
}

// A row's button, described by the row's verdict.
function button(text, label, entry) {
  const node = element('button', { type: 'button', textContent: text });
  node.setAttribute('aria-label', label);
  node.setAttribute('aria-describedby', `verdict-${entry.id}`);
  return node;
}

// The summary is the page's status, which screen readers read out as it
// changes: while files are converted or zipped it changes at most once in
// SAY_EVERY_MS, and at once when the work starts or ends.
const SAY_EVERY_MS = 3000;
let saidAt = -Infinity;
let sayLater = 0;
let wasBusy = false;
function say(text, now) {
  clearTimeout(sayLater);
  sayLater = 0;
  const wait = saidAt + SAY_EVERY_MS - performance.now();
  if (now || wait <= 0) {
    if (summary.textContent !== text) {
      summary.textContent = text;
      saidAt = performance.now();
    }
  } else {
    sayLater = setTimeout(() => say(text, true), wait);
  }
}

function renderSummary() {
  // Files still to be made into rows: after a Clear they are dropped, after
  // a Stop they are listed as stopped, so the status can say so at once.
  let dropped = 0;
  let stoppedToCome = 0;
  for (const choice of choices) {
    if (choice.generation < cleared) dropped += choice.left;
    else if (choice.generation !== generation) stoppedToCome += choice.left;
  }
  const total = entries.size + adding - dropped;
  const stopped = counts.stopped + stoppedToCome;
  overall.max = Math.max(total, 1);
  overall.value = counts.finished + stoppedToCome;
  // Done once every row shows it.
  const busy = counts.finished + stoppedToCome < total || dirty.size > 0 || unshown.length > 0;
  overall.hidden = !busy || zipping;
  $('#keys-note').hidden = total === 0;
  stopButton.disabled = !busy && !zipping;
  clearButton.disabled = total === 0;
  downloadAll.disabled = busy || zipping || counts.converted === 0;
  const changed = busy !== wasBusy;
  wasBusy = busy;
  if (zipping) return;
  const note = unnamedNote();
  if (total === 0) {
    say(note, true);
  } else if (busy) {
    say(`Converting: ${counts.finished.toLocaleString('en')} of ${plural(total, 'file')} done`, changed);
  } else {
    const left = total - counts.converted - stopped;
    say(`${plural(total, 'file')}: ${counts.converted.toLocaleString('en')} converted, ` +
      `${left.toLocaleString('en')} left as ${left === 1 ? 'it was' : 'they were'}` +
      (counts.problems > 0 ? ` (${counts.problems.toLocaleString('en')} with problems)` : '') +
      (stopped > 0 ? `, ${stopped.toLocaleString('en')} not examined (stopped)` : '') +
      (note ? `. ${note}` : '') + (notice ? `. ${notice}` : ''), true);
  }
}

function unnamedNote() {
  const twice = samePath === 0 ? '' : `Not listed: ${plural(samePath, 'file')} of a chosen folder whose path the ` +
    'browser gave for another file too (a "\\" in a folder\'s name comes as "/"). Drop the folder to convert ' +
    (samePath === 1 ? 'it' : 'them');
  const { files, folders } = unnamed;
  if (files + folders === 0) return twice;
  const what = [files > 0 && plural(files, 'file'), folders > 0 && plural(folders, 'folder')].filter(Boolean);
  return `Not listed: ${what.join(' and ')} dropped whose ${files + folders === 1 ? 'name' : 'names'} ` +
    'the browser cannot give (not UTF-8, as in old archives)' +
    (folders > 0 ? `, nor what ${folders === 1 ? 'that folder holds' : 'those folders hold'}` : '') +
    '. Rename them to convert them' + (twice ? `. ${twice}` : '');
}

// One Tab stop per row: the row's first control, or the one last used.
function controls(row) {
  return [...row.querySelectorAll('.report:not([hidden]) summary, .actions button')];
}
function rowStops(row) {
  const all = controls(row);
  if (!row.chosen || !all.includes(row.stop)) row.stop = all[0];
  for (const c of all) c.tabIndex = c === row.stop ? 0 : -1;
}
function moveTo(row, control) {
  row.stop = control;
  row.chosen = true;
  rowStops(row);
  control.focus();
}
rowsElement.addEventListener('keydown', (event) => {
  const row = event.target.closest?.('li');
  if (!row || !['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End'].includes(event.key)) return;
  const here = controls(row);
  const at = here.indexOf(event.target);
  if (at < 0) return;
  event.preventDefault();
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    const next = here[at + (event.key === 'ArrowRight' ? 1 : -1)];
    if (next) moveTo(row, next);
    return;
  }
  // Up and down: the same control in the nearest row that has one.
  const rows = [...rowsElement.children].filter((r) => r.offsetParent !== null && controls(r).length > 0);
  const index = rows.indexOf(row);
  const target = event.key === 'Home' ? rows[0] : event.key === 'End' ? rows.at(-1)
    : rows[index + (event.key === 'ArrowDown' ? 1 : -1)];
  if (!target || target === row) return;
  const there = controls(target);
  moveTo(target, there[Math.min(at, there.length - 1)]);
});

problemsOnly.addEventListener('change', () => {
  rowsElement.classList.toggle('problems-only', problemsOnly.checked);
});

function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = element('a', { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function setState(entry, state) {
  if (FINISHED.has(entry.state)) {
    counts.finished--;
    if (CONVERTED.has(entry.state)) counts.converted--;
    if (PROBLEMS.has(entry.state)) counts.problems--;
    if (entry.state === 'stopped') counts.stopped--;
  }
  entry.state = state;
  if (FINISHED.has(state)) {
    counts.finished++;
    if (CONVERTED.has(state)) counts.converted++;
    if (PROBLEMS.has(state)) counts.problems++;
    if (state === 'stopped') counts.stopped++;
  }
}

// Takes a file off the list; the worker is told by the caller.
function removeEntry(old) {
  setState(old, 'removed');
  if (old.output) converter.postMessage({ type: 'forget', size: old.output.length ?? old.output.size });
  old.row.remove();
  dirty.delete(old);
  byId.delete(old.id);
  entries.delete(old.path);
  notice = '';
}

// A row's Remove button: the file goes, and the focus to the row that
// takes its place (or the one before it, or the list's heading).
rowsElement.addEventListener('click', (event) => {
  const remove = event.target.closest?.('button.remove');
  if (!remove) return;
  const row = remove.closest('li');
  const entry = byId.get(Number(row.dataset.id));
  if (!entry) return;
  const visible = (r) => r && r.offsetParent !== null;
  let next = row.nextElementSibling;
  while (next && !visible(next)) next = next.nextElementSibling;
  let previous = row.previousElementSibling;
  while (previous && !visible(previous)) previous = previous.previousElementSibling;
  converter.postMessage({ type: 'cancel', ids: [entry.id] });
  removeEntry(entry);
  const to = next ?? previous;
  if (to) {
    rowStops(to);
    to.stop.focus();
  } else {
    $('#list-title').focus();
  }
  redraw();
});

// Stop: the files not yet done are left undone, and a zip being made is
// given up. Clear: the list is emptied as well. The rows and the status
// say so at once, not frames later.
function stop() {
  generation++;
  converter.postMessage({ type: 'cancel', all: true });
  for (const entry of entries.values()) {
    if (!FINISHED.has(entry.state)) {
      setState(entry, 'stopped');
      dirty.add(entry);
    }
  }
  stopJobs();
  for (const entry of dirty) renderRow(entry);
  dirty.clear();
  showRows(true);
  renderSummary();
}
stopButton.addEventListener('click', stop);
clearButton.addEventListener('click', () => {
  stop();
  cleared = generation;
  unnamed.files = unnamed.folders = samePath = 0;
  for (const entry of [...entries.values()]) removeEntry(entry);
  redraw();
  $('#list-title').focus();
});

// Rows are made and sent to the worker a slice of time at a time, so that
// the page answers between them; the summary says at once how many came.
// Each slice costs the browser a pass over the list as well, so a slice
// is nearly as long as a task may be with the page still answering: for
// 2,000 files, 30 ms slices instead of 12 took 5-10% off the time.
const SLICE_MS = 30;
// Every row starts as a copy of this one.
const ROW = element('li', {}, [
  element('div', { className: 'name' }),
  element('div', { className: 'size' }),
  element('div', { className: 'verdict' }),
  element('div', { className: 'time' }),
  element('details', { className: 'report' }, [
    element('summary', { textContent: 'Report' }), element('pre')]),
  element('div', { className: 'actions' }, [
    element('button', { type: 'button', className: 'remove', textContent: 'Remove' })]),
]);
// Files chosen while earlier ones are still being added wait for them, so
// that rows come in the order chosen and Clear stops them all.
let addingDone = Promise.resolve();
// Moved on by Stop and Clear: files still to be added then are listed as
// stopped, or, after a Clear, not at all.
let generation = 0;
let cleared = 0;  // the generation a Clear began
async function addFiles(files) {
  if (!jobWorker) setTimeout(jobsWorker, 1000);
  adding += files.length;
  const choice = { left: files.length, generation };
  choices.add(choice);
  notice = '';
  renderSummary();
  const mine = generation;
  const before = addingDone;
  let finished;
  addingDone = new Promise((resolve) => { finished = resolve; });
  await before;
  try {
    await addRows(files, mine, choice);
  } finally {
    choices.delete(choice);
    finished();
  }
}
async function addRows(files, mine, choice) {
  // A bundle's members keep the order the bundle stores them in.
  const key = (item) => item.order ?? item.path;
  files.sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));
  let next = 0;
  while (next < files.length) {
    if (next > 0) await new Promise((resolve) => setTimeout(resolve, 0));
    if (cleared > mine) {
      adding -= files.length - next;
      choice.left = 0;
      redraw();
      return;
    }
    const stopped = mine !== generation;
    const sliceStart = performance.now();
    const first = next;
    const sent = [];
    const replaced = [];
    do {
      const { file, path, inFolder, refused, unreadable } = files[next++];
      const old = entries.get(path);
      if (old) {
        replaced.push(old.id);
        removeEntry(old);
      }
      const id = nextId++;
      const row = ROW.cloneNode(true);
      row.dataset.id = id;
      row.firstChild.replaceWith(pathNode(path));
      row.children[1].textContent = unreadable === UNLISTED ? '' : formatSize(file.size);
      row.children[2].id = `verdict-${id}`;
      const summaryNode = row.querySelector('summary');
      summaryNode.setAttribute('aria-label', `Report: ${path}`);
      summaryNode.setAttribute('aria-describedby', `verdict-${id}`);
      const remove = row.querySelector('.remove');
      remove.setAttribute('aria-label', `Remove ${path}`);
      remove.setAttribute('aria-describedby', `verdict-${id}`);
      const entry = { id, path, file, inFolder, row, state: 'waiting', madeAt: sliceStart };
      entries.set(path, entry);
      byId.set(id, entry);
      unshown.push(entry);
      if (stopped) setState(entry, 'stopped');
      else if (unreadable) {
        if (unreadable === UNLISTED) entry.message = UNLISTED;
        setState(entry, 'unreadable');
      }
      else if (refused) {
        entry.message = refused;
        setState(entry, 'refused');
      } else sent.push({ id, file, path, inFolder });
      renderRow(entry);
    } while (next < files.length && performance.now() - sliceStart < SLICE_MS);
    // A file chosen again: its old turn is given up.
    if (replaced.length > 0) converter.postMessage({ type: 'cancel', ids: replaced });
    if (sent.length > 0) converter.postMessage({ type: 'files', files: sent });
    adding -= next - first;
    choice.left -= next - first;
    redraw();
  }
}

// Jobs for the worker that answer with a file to save.
let nextJob = 1;
const jobs = new Map();

// The worker's word on the files, several at a time.
converter.onmessage = ({ data }) => {
  if (data.type === 'batch') for (const message of data.messages) heard(message);
};
function heard(data) {
  const entry = byId.get(data.id);
  // Gone meanwhile, or stopped: an answer that crossed the Stop is dropped.
  if (!entry || FINISHED.has(entry.state)) {
    if (data.output) converter.postMessage({ type: 'forget', size: data.output.length ?? data.output.size });
    return;
  }
  if (data.type === 'start') {
    setState(entry, 'converting');
  } else if (data.type === 'progress') {
    entry.fraction = data.fraction;
  } else if (data.type === 'done') {
    setState(entry, data.verdict);
    Object.assign(entry, { report: data.report ?? '', output: data.output ?? null,
      milliseconds: data.milliseconds });
  } else if (data.type === 'failed') {
    setState(entry, data.code);
    entry.message = data.message;
  }
  redraw(entry);
}

// Whether the browser can write a file as it is made (File System Access API).
const CAN_STREAM = typeof window.showSaveFilePicker === 'function';

// Asks where to save `name`, where the browser can write a file as it is
// made; resolves to a handle, null for a download, or undefined if the
// user said no.
async function saveTarget(name, description) {
  if (!CAN_STREAM) return null;
  try {
    return await window.showSaveFilePicker({ suggestedName: name, types: [description] });
  } catch (error) {
    if (error?.name === 'AbortError') return undefined;
    return null;
  }
}

// Saves and the zip go to a worker of their own, so that files chosen
// meanwhile do not wait behind them; Stop ends it, and with it every job.
// It is made ahead of need, while the first files are converted, so that
// a click never waits for a worker to start.
let jobWorker = null;
function jobsWorker() {
  if (jobWorker) return jobWorker;
  jobWorker = new Worker(workerUrl);
  jobWorker.onmessage = ({ data }) => jobs.get(data.job)?.answer(data);
  return jobWorker;
}
function stopJobs() {
  jobWorker?.terminate();
  jobWorker = null;
  for (const job of [...jobs.values()]) job.stop();
}

// Resolves to { blob, left }. The zip's list goes in small parts, each task
// sending parts for up to SEND_MS and the first part waiting for a task of
// its own, since copying thousands of files' handles and kept bytes to the
// worker takes a while: on a slow, busy machine, 2,000 files sent 250 a
// task made 8 tasks of 70-148 ms. Here no task sends for much more than
// SEND_MS, however slow the machine.
const PART = 25;
const SEND_MS = 10;
function runJob(message, onProgress) {
  const job = nextJob++;
  return new Promise((resolve, reject) => {
    jobs.set(job, {
      answer(data) {
        if (data.type === 'zip-progress') {
          onProgress?.(data.fraction);
          return;
        }
        jobs.delete(job);
        if (data.type === 'saved') resolve(data);
        else reject(Object.assign(new Error(data.message), { code: data.code }));
      },
      stop() {
        jobs.delete(job);
        reject(Object.assign(new Error('stopped'), { code: 'stopped' }));
      },
    });
    (async () => {
      const { entries: list = [] } = message;
      let since = -Infinity;
      for (let at = 0; at < list.length; at += PART) {
        if (performance.now() - since > SEND_MS) {
          await new Promise((go) => setTimeout(go, 0));
          since = performance.now();
        }
        if (!jobs.has(job)) return;
        jobsWorker().postMessage({ type: 'zip-part', job, entries: list.slice(at, at + PART) });
      }
      if (jobs.has(job)) jobsWorker().postMessage({ ...message, entries: undefined, job });
    })();
  });
}

async function saveOne(entry) {
  const name = baseName(entry.path);
  const handle = await saveTarget(name, { description: 'VRML world', accept: { 'model/vrml': ['.wrl', '.gz', '.wrz'] } });
  if (handle === undefined) return;
  try {
    const { blob } = await runJob({ type: 'save', file: entry.file, output: entry.output, handle });
    if (blob) saveBlob(blob, name);
  } catch (error) {
    if (error.code === 'stopped' || !entries.has(entry.path)) return;
    setState(entry, error.code ?? 'failed');
    entry.message = error.message;
    redraw(entry);
  }
}

if (!CAN_STREAM) {
  $('#zip-note').textContent += ' This browser cannot write a file as it is made, so the zip is held in this tab until it is saved: about 2 GB of it at most.';
}

// The names of `paths`, shortened past a few.
function named(paths) {
  const shown = paths.slice(0, 3).join(', ');
  return paths.length > 3 ? `${shown} and ${plural(paths.length - 3, 'more', 'more')}` : shown;
}

downloadAll.addEventListener('click', async () => {
  const paths = [...entries.keys()].map(zipName);
  const folders = new Set(paths.map((path) => path.split('/')[0]));
  const name = folders.size === 1 && paths[0].includes('/')
    ? `${[...folders][0]}-final.zip` : 'vrml-final.zip';
  const handle = await saveTarget(name, { description: 'Zip archive', accept: { 'application/zip': ['.zip'] } });
  if (handle === undefined) return;
  zipping = true;
  notice = '';
  renderSummary();
  say('Making the zip: 0%', true);
  overall.hidden = false;
  overall.max = 1;
  overall.value = 0;
  const inZip = [...entries.values()].filter(({ state }) => !LEFT_OUT.has(state));
  // (A bundle's member refused says so in its row.)
  const skipped = [...entries.values()].filter(({ state }) => LEFT_OUT.has(state) && state !== 'refused')
    .map(({ path }) => path);
  const list = inZip.map(({ path, file, state, output }) => ({ path: zipName(path), file, convert: CONVERTED.has(state),
    output: CONVERTED.has(state) ? output : null }));
  const listed = new Map(inZip.map(({ path }) => [zipName(path), path]));
  try {
    const { blob, left } = await runJob({ type: 'zip', entries: list, handle }, (fraction) => {
      say(`Making the zip: ${Math.floor(fraction * 100)}%`);
      overall.value = fraction;
    });
    for (const path of left) {
      const entry = entries.get(listed.get(path));
      if (!entry) continue;
      setState(entry, 'unreadable');
      redraw(entry);
    }
    if (blob) saveBlob(blob, name);
    const out = [...skipped, ...left];
    // Where it went: the file chosen (which may have been renamed in the
    // picker), or the browser's downloads, which may rename it again.
    notice = (handle ? `The zip was saved as ${handle.name}` : `The zip went to the browser's downloads as ${name}`) +
      (out.length === 0 ? '' : `. The zip was made without ${plural(out.length, 'file')} ` +
      `that could not be read or were stopped: ${named(out)}`);
    zipping = false;
    renderSummary();
  } catch (error) {
    zipping = false;
    if (error.code === 'stopped') notice = 'The zip was stopped: nothing was saved.';
    else if (error.code === 'too-big') notice = 'Too much for one zip in this tab: download the files one by one.';
    else notice = `The zip could not be made: ${error.message}`;
    renderSummary();
  }
});

// The before and after view: a dialog over the list, closed with its button
// or Escape, after which the focus is back on the row's button.
const dialog = $('#view');
let viewing = null;
let opener = null;

function fill(pre, runs) {
  pre.replaceChildren(...runs.map(({ text, marked }) =>
    (marked ? element('mark', { textContent: text }) : document.createTextNode(text))));
}

function showView(entry, button) {
  viewing = entry.id;
  opener = button;
  $('#view-title').textContent = `${entry.path}: before and after`;
  $('#view-note').textContent = 'Preparing…';
  fill($('#before'), []);
  fill($('#after'), []);
  viewer ??= new Worker(workerUrl);
  viewer.onmessage = ({ data }) => {
    if (data.id !== viewing) return;
    if (data.type === 'view-failed') {
      $('#view-note').textContent = `The view could not be made: ${data.message}`;
      return;
    }
    fill($('#before'), data.before);
    fill($('#after'), data.after);
    const renamed = data.after.filter((run) => run.marked).length - (data.headerChanged ? 1 : 0);
    $('#view-note').textContent = `${data.headerChanged ? 'The new header and ' : ''}` +
      `${renamed} renamed ${renamed === 1 ? 'word' : 'words'} are marked` +
      (data.cut ? ' in the first 256 KB; the download holds the whole file.' : '.');
  };
  viewer.postMessage({ type: 'view', id: entry.id, file: entry.file });
  dialog.showModal();
  $('#view-close').focus();
}
$('#view-close').addEventListener('click', () => dialog.close());
// The browser gives the focus back as the dialog closes; the close event
// comes a task later, by which time the user may have moved on, so the
// opener is focused only where the focus was lost.
dialog.addEventListener('close', () => {
  viewing = null;
  const lost = document.activeElement === null || document.activeElement === document.body;
  if (lost && opener?.isConnected) opener.focus();
  opener = null;
});

// The two sides scroll together: their lines match one for one.
for (const [from, to] of [['#before', '#after'], ['#after', '#before']]) {
  $(from).addEventListener('scroll', () => {
    const source = $(from);
    const target = $(to);
    if (Math.abs(target.scrollTop - source.scrollTop) > 1) target.scrollTop = source.scrollTop;
  });
}

// Files in: the two pickers and drops of files and folders.
//
// Chromium gives a chosen file's path with each backslash of its names
// made a '/', so that `plain/b\s.wrl` would be `plain/b/s.wrl`; the file's
// own name, which it gives whole, is put back at its end. (A backslash in
// a folder's name cannot be told from a '/': web/README.md.)
function relativePath(file) {
  const path = file.webkitRelativePath;
  if (path === '') return file.name;
  const asGiven = file.name.replaceAll('\\', '/');
  return asGiven !== file.name && path.endsWith(`/${asGiven}`) ? path.slice(0, -asGiven.length) + file.name : path;
}
function picked(input) {
  input.addEventListener('change', async () => {
    const files = [];
    const paths = new Set();
    for (const file of input.files) {
      const path = relativePath(file);
      if (paths.has(path)) {
        samePath++;
        continue;
      }
      paths.add(path);
      files.push({ file, path, inFolder: file.webkitRelativePath !== '' });
    }
    input.value = '';
    addFiles(await expandBundles(files, workerUrl));
  });
}
picked($('#pick-files'));
picked($('#pick-folder'));
$('#choose-files').addEventListener('click', () => $('#pick-files').click());
// The folder picker of the File System Access API is not used: its
// listing leaves out, without a word, every name the browser thinks unsafe
// on Windows (folders.js); the input lists them all.
$('#choose-folder').addEventListener('click', () => {
  // The browser lists a big folder before the page hears of it: say so.
  if (adding === 0) summary.textContent = 'Waiting for the folder: a big one takes a moment to list…';
  $('#pick-folder').click();
});
$('#pick-folder').addEventListener('cancel', () => renderSummary());
if (!('webkitdirectory' in $('#pick-folder'))) $('#choose-folder').hidden = true;

const dropZone = $('#drop');
for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (event) => {
    event.preventDefault();
    dropZone.classList.add('dragging');
  });
}
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) dropZone.classList.remove('dragging');
});
// Each dropped item as the browser can give it, asked for while the drop is
// under way (its items are gone after): its entry and, where there is one,
// its handle (folders.js walks both), else the file alone.
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  const items = [...event.dataTransfer.items].filter((item) => item.kind === 'file').map((item) => ({
    handle: item.getAsFileSystemHandle?.(), entry: item.webkitGetAsEntry?.(), file: item.getAsFile() }));
  const files = [];
  summary.textContent = 'Reading the folder…';
  for (const { handle, entry, file } of items) {
    if (entry) await filesDropped(entry, handle, files, unnamed);
    else if (file) files.push({ file, path: file.name, inFolder: false });
  }
  addFiles(await expandBundles(files, workerUrl));
});
