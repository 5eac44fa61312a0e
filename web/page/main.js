// The page: files in (picked or dropped, folders too), one row per file with
// its verdict and report, the before and after view, and the downloads.
// Every file is converted by a worker in this tab; nothing leaves the machine.
import { makeZip } from './zip.js';

/* global WORKER_SOURCE */
const workerUrl = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' }));
const converter = new Worker(workerUrl);
let viewer = null;  // a second worker, so that a view never waits behind conversions

const $ = (selector) => document.querySelector(selector);
const rowsElement = $('#files');
const summary = $('#summary');
const overall = $('#overall');
const downloadAll = $('#download-all');

// path -> { path, file, row, state, output, header, report, ... }
const entries = new Map();
let nextId = 1;
const byId = new Map();

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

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

function verdictText(entry) {
  switch (entry.state) {
    case 'waiting': return 'Waiting';
    case 'converting': return 'Converting…';
    case 'draft': {
      const count = renamedCount(entry.report);
      return `Converted: ${count} ${count === 1 ? 'word' : 'words'} renamed`;
    }
    case 'final': {
      const count = renamedCount(entry.report);
      return `Already had the final header; converted anyway (${count} ${count === 1 ? 'word' : 'words'} renamed)`;
    }
    case 'illegal':
      return 'Not a VRML 2.0 draft world: its first line is not “#VRML Draft #2 V2.0 utf8”. Left as it was.';
    case 'damaged-gzip':
      return `Damaged .gz file: ${entry.message.replace(/^damaged gzip stream: /, '')}. Left as it was.`;
    case 'too-big':
      return `Too big for this tab's memory (${formatSize(entry.file.size)}). Convert it with the command-line tool.`;
    case 'unreadable':
      return 'Could not be read: it was moved, changed or deleted after it was chosen. Choose it again.';
    default:
      return `Could not convert: ${entry.message}`;
  }
}

const CONVERTED = new Set(['draft', 'final']);
const FINISHED = new Set(['draft', 'final', 'illegal', 'damaged-gzip', 'too-big', 'unreadable',
  'failed']);

function renderRow(entry) {
  const { row } = entry;
  row.className = `file state-${entry.state}`;
  row.querySelector('.verdict').textContent = verdictText(entry);
  const progress = row.querySelector('progress');
  progress.hidden = entry.state !== 'converting' || entry.file.size < 1024 * 1024;
  progress.value = entry.fraction ?? 0;
  const details = row.querySelector('.report');
  details.hidden = !CONVERTED.has(entry.state) || entry.report === '';
  details.querySelector('pre').textContent = entry.report ?? '';
  const actions = row.querySelector('.actions');
  actions.replaceChildren();
  if (CONVERTED.has(entry.state)) {
    const view = element('button', { type: 'button', textContent: 'Before and after' });
    view.setAttribute('aria-label', `Before and after: ${entry.path}`);
    view.addEventListener('click', () => showView(entry));
    const download = element('button', { type: 'button', textContent: 'Download' });
    download.setAttribute('aria-label', `Download ${entry.path}`);
    download.addEventListener('click', () => saveBlob(new Blob([entry.output]), baseName(entry.path)));
    actions.append(view, download);
  }
  const time = row.querySelector('.time');
  time.textContent = entry.milliseconds === undefined ? '' : `${Math.round(entry.milliseconds)} ms`;
}

function renderSummary() {
  const all = [...entries.values()];
  const finished = all.filter((e) => FINISHED.has(e.state)).length;
  const converted = all.filter((e) => CONVERTED.has(e.state)).length;
  overall.max = Math.max(all.length, 1);
  overall.value = finished;
  overall.hidden = finished === all.length;
  summary.textContent = all.length === 0 ? '' : finished < all.length
    ? `Converting: ${finished} of ${all.length} files done`
    : `${all.length} ${all.length === 1 ? 'file' : 'files'}: ${converted} converted, ${all.length - converted} left as they were`;
  downloadAll.disabled = converted === 0 || finished < all.length;
}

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

function addFiles(files) {
  files.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  for (const { file, path } of files) {
    const old = entries.get(path);
    if (old) {
      old.row.remove();
      byId.delete(old.id);
    }
    const id = nextId++;
    const row = element('li', {}, [
      element('div', { className: 'name', textContent: path }),
      element('div', { className: 'size', textContent: formatSize(file.size) }),
      element('div', { className: 'verdict' }),
      element('progress', { max: 1, value: 0, ariaLabel: `Converting ${path}` }),
      element('div', { className: 'time' }),
      element('details', { className: 'report' }, [
        element('summary', { textContent: 'Report' }), element('pre')]),
      element('div', { className: 'actions' }),
    ]);
    const entry = { id, path, file, row, state: 'waiting' };
    entries.set(path, entry);
    byId.set(id, entry);
    rowsElement.append(row);
    renderRow(entry);
    converter.postMessage({ id, file });
  }
  markConverting();
  renderSummary();
}

converter.onmessage = ({ data }) => {
  const entry = byId.get(data.id);
  if (!entry) return;  // replaced meanwhile
  if (data.type === 'progress') {
    entry.state = 'converting';
    entry.fraction = data.fraction;
  } else if (data.type === 'done') {
    Object.assign(entry, { state: data.header, output: data.output, report: data.report,
      milliseconds: data.milliseconds });
  } else if (data.type === 'failed') {
    Object.assign(entry, { state: data.code, message: data.message });
  }
  renderRow(entry);
  renderSummary();
};

// Marks the next waiting file as being converted: the worker takes them in order.
function markConverting() {
  for (const entry of entries.values()) {
    if (entry.state === 'waiting') {
      entry.state = 'converting';
      renderRow(entry);
      return;
    }
    if (entry.state === 'converting') return;
  }
}
converter.addEventListener('message', markConverting);

// The before and after view.
const viewSection = $('#view');
let viewing = null;

function fill(pre, runs) {
  pre.replaceChildren(...runs.map(({ text, marked }) =>
    (marked ? element('mark', { textContent: text }) : document.createTextNode(text))));
}

function showView(entry) {
  viewing = entry.id;
  viewSection.hidden = false;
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
  viewer.postMessage({ type: 'view', id: entry.id, file: entry.file, output: entry.output });
  $('#view-title').focus();
}

// The two sides scroll together: their lines match one for one.
for (const [from, to] of [['#before', '#after'], ['#after', '#before']]) {
  $(from).addEventListener('scroll', () => {
    const source = $(from);
    const target = $(to);
    if (Math.abs(target.scrollTop - source.scrollTop) > 1) target.scrollTop = source.scrollTop;
  });
}

downloadAll.addEventListener('click', async () => {
  downloadAll.disabled = true;
  summary.textContent = 'Making the zip…';
  try {
    const files = [];
    for (const entry of entries.values()) {
      const bytes = CONVERTED.has(entry.state)
        ? entry.output : new Uint8Array(await entry.file.arrayBuffer());
      files.push({ path: entry.path, bytes, date: new Date(entry.file.lastModified || Date.now()) });
    }
    const zip = await makeZip(files);
    const folders = new Set([...entries.keys()].map((path) => path.split('/')[0]));
    const name = entries.size > 1 && folders.size === 1 && [...entries.keys()][0].includes('/')
      ? `${[...folders][0]}-final.zip` : 'vrml-final.zip';
    saveBlob(zip, name);
    renderSummary();
  } catch (error) {
    summary.textContent = error instanceof RangeError
      ? 'Too much for one zip in this tab: download the files one by one.'
      : `The zip could not be made: ${error.message}`;
    downloadAll.disabled = false;
  }
});

// Files in: the two pickers and drops of files and folders.
function picked(input) {
  input.addEventListener('change', () => {
    addFiles([...input.files].map((file) => ({ file, path: file.webkitRelativePath || file.name })));
    input.value = '';
  });
}
picked($('#pick-files'));
picked($('#pick-folder'));
$('#choose-files').addEventListener('click', () => $('#pick-files').click());
$('#choose-folder').addEventListener('click', () => $('#pick-folder').click());
if (!('webkitdirectory' in $('#pick-folder'))) $('#choose-folder').hidden = true;

function readEntries(reader) {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}

// Every file under a dropped file system entry, with its path.
async function filesUnder(entry, into) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    into.push({ file, path: entry.fullPath.replace(/^\//, '') });
    return;
  }
  const reader = entry.createReader();
  for (let batch = await readEntries(reader); batch.length > 0; batch = await readEntries(reader)) {
    for (const child of batch) await filesUnder(child, into);
  }
}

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
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  const items = [...event.dataTransfer.items].filter((item) => item.kind === 'file');
  const roots = items.map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
  const files = [];
  if (roots.length === items.length) {
    for (const root of roots) await filesUnder(root, files);
  } else {
    for (const file of event.dataTransfer.files) files.push({ file, path: file.name });
  }
  addFiles(files);
});
