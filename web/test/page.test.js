// The page in headless Chromium: a folder of worlds in, verdicts and
// reports shown, the before and after view, the zip back byte for byte.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, closeSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync,
  readFileSync, rmSync, truncateSync, writeFileSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { launch, newPage, pageSavingTo, serve } from './browser.js';
import { commandLineBinary, examples } from './command-line.js';

const site = fileURLToPath(new URL('../dist/site', import.meta.url));
const artifacts = fileURLToPath(new URL('../test-output', import.meta.url));
const lamp = readFileSync(`${examples}/spinning_lamp.wrl`);
const lampFinal = readFileSync(`${examples}/spinning_lamp.final.wrl`);
const lampReport = readFileSync(`${examples}/spinning_lamp.report`, 'utf8');

let scratch;
let server;
let browser;

// A gzip member of `text` whose header has a name, a time and the OS byte
// of another system, all of which --in-place keeps.
function gzipWithName(text, name) {
  const plain = zlib.gzipSync(text);
  const head = Buffer.from([0x1f, 0x8b, 8, 8, 0x78, 0x56, 0x34, 0x12, 0, 0]);
  return Buffer.concat([head, Buffer.from(`${name}\0`, 'latin1'), plain.subarray(10)]);
}

// The folder the user picks: drafts plain and compressed, a final world, a
// VRML 1.0 world, something that is no world, a damaged .gz and a draft in
// which no word changes, deep in long folder names.
const DEEP = 'worlds/a-folder-with-a-long-name/another-folder-inside/and-one-more';
const FOLDER = {
  'worlds/spinning_lamp.wrl': lamp,
  'worlds/compressed/spinning_lamp.wrl.gz': gzipWithName(lamp, 'spinning_lamp.wrl'),
  'worlds/compressed/OLD.Vrml.Gz': gzipWithName(lamp, 'OLD.Vrml'),
  'worlds/already-final.wrl': lampFinal,
  'worlds/old/cone.wrl': Buffer.from('#VRML V1.0 ascii\nSeparator { Cone { } }\n'),
  'worlds/readme.txt': Buffer.from('#VRML Draft #2 V2.0 utf8\nSpinning lamp, 1996: keys and values.\n'),
  'worlds/broken.wrl.gz': zlib.gzipSync(lamp).subarray(0, 300),
  [`${DEEP}/plain.wrl`]: Buffer.from('#VRML Draft #2 V2.0 utf8\nShape { }\n'),
};
const VERDICTS = {
  'worlds/spinning_lamp.wrl': 'Converted: 13 words renamed',
  'worlds/compressed/spinning_lamp.wrl.gz': 'Converted: 13 words renamed',
  'worlds/compressed/OLD.Vrml.Gz': 'Converted: 13 words renamed',
  'worlds/already-final.wrl': 'Already final: left as it was',
  'worlds/old/cone.wrl': 'Not a VRML 2.0 draft world: left as it was',
  'worlds/readme.txt': 'Not a world by its name: left as it was',
  'worlds/broken.wrl.gz': /^Damaged \.gz file: the stream is cut short\. Left as it was\.$/,
  [`${DEEP}/plain.wrl`]: 'Converted: header rewritten, no words renamed',
};
const PROBLEMS = ['worlds/broken.wrl.gz'];

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-page-'));
  for (const [path, bytes] of Object.entries(FOLDER)) {
    mkdirSync(join(scratch, path, '..'), { recursive: true });
    writeFileSync(join(scratch, path), bytes);
  }
  mkdirSync(artifacts, { recursive: true });
  server = await serve(site);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// The rows of the list once every file is done: path -> { verdict, report, problem }.
// (After a Stop the status is said at once, while the rows of files not
// yet listed are still being made.)
async function finishedRows(page, count) {
  await page.waitForFunction((n) => new RegExp(`^${n.toLocaleString('en')} files?:`).test(
    document.querySelector('#summary').textContent) && document.querySelectorAll('#files li').length === n,
  { timeout: 120_000 }, count);
  return Object.fromEntries(await page.$$eval('#files li', (rows) => rows.map((row) => [
    row.querySelector('.name').textContent,
    { verdict: row.querySelector('.verdict').textContent,
      report: row.querySelector('.report').hidden ? null : row.querySelector('.report pre').textContent,
      problem: row.classList.contains('problem') },
  ])));
}

// Drops `folder` on the page, as a user drags it from a file manager.
async function dropFolder(page, folder) {
  const session = await page.createCDPSession();
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await session.send('Input.dispatchDragEvent', { type, x: 200, y: 200,
      data: { items: [], files: [folder], dragOperationsMask: 1 } });
  }
  await session.detach();
}

// Waits for the download called `name` in `folder`; if none comes, says
// what the page and the folder show instead.
async function downloaded(page, folder, name) {
  for (let waited = 0; waited < 60_000; waited += 100) {
    if (readdirSync(folder).includes(name)) return join(folder, name);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const [summary, viewOpen, focus] = await page.evaluate(() => [document.querySelector('#summary').textContent,
    document.querySelector('#view').open, document.activeElement?.id || document.activeElement?.ariaLabel]);
  throw new Error(`no download ${name}: the folder holds ${JSON.stringify(readdirSync(folder))}, ` +
    `the summary says ${JSON.stringify(summary)}, the view is ${viewOpen ? 'open' : 'closed'}, the focus is on ${focus}`);
}

function writeFile(path, bytes) {
  writeFileSync(path, bytes);
  return path;
}

// A copy of the folder after `vrml-finalize --in-place`: what every save
// from the page must equal, byte for byte.
let inPlaceFolder;
function inPlaceCopy() {
  if (inPlaceFolder) return inPlaceFolder;
  const folder = join(scratch, 'in-place');
  cpSync(join(scratch, 'worlds'), join(folder, 'worlds'), { recursive: true });
  const run = spawnSync(commandLineBinary(), ['--in-place', '-j', '1', join(folder, 'worlds')], { encoding: 'utf8' });
  assert.match(run.stderr, /broken\.wrl\.gz/);  // the one file it could not convert
  inPlaceFolder = folder;
  return folder;
}

// Unpacks `zip` with Python's zipfile, which checks every CRC: path -> bytes.
function unzip(zip) {
  const into = mkdtempSync(join(scratch, 'unzipped-'));
  const script = 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n' +
    'bad = z.testzip()\nassert bad is None, bad\nz.extractall(sys.argv[2])\nprint("\\n".join(z.namelist()))';
  const run = spawnSync('python3', ['-c', script, zip, into], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return Object.fromEntries(run.stdout.trim().split('\n').map((path) => [path, readFileSync(join(into, path))]));
}

// A page where downloads land in a folder of their own and saving goes
// through a download (no file picker in a test).
async function pageWithDownloads() {
  const downloads = mkdtempSync(join(scratch, 'downloads-'));
  return { page: await pageSavingTo(browser, downloads), downloads };
}

const axeSource = readFileSync(fileURLToPath(import.meta.resolve('axe-core/axe.min.js')), 'utf8');

// axe-core's findings on the page as it is, light and dark: none allowed.
async function assertAccessible(page, when) {
  if (!await page.evaluate(() => typeof window.axe === 'object')) await page.evaluate(axeSource);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
    const violations = await page.evaluate(async () => (await window.axe.run(document)).violations
      .map((v) => `${v.id}: ${v.nodes.length} nodes, e.g. ${v.nodes[0].target} ${v.nodes[0].failureSummary}`));
    assert.deepEqual(violations, [], `${when}, ${scheme}`);
  }
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
}

test('a folder as --in-place sees it: verdicts, the view, the zip byte for byte, from the keyboard', async () => {
  const { page, downloads } = await pageWithDownloads();
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(server.url);
  await assertAccessible(page, 'empty');
  await (await page.$('#pick-folder')).uploadFile(join(scratch, 'worlds'));

  const rows = await finishedRows(page, Object.keys(FOLDER).length);
  assert.deepEqual(Object.keys(rows).sort(), Object.keys(FOLDER).sort());
  for (const [path, verdict] of Object.entries(VERDICTS)) {
    if (typeof verdict === 'string') assert.equal(rows[path].verdict, verdict, path);
    else assert.match(rows[path].verdict, verdict, path);
    assert.equal(rows[path].problem, PROBLEMS.includes(path), path);
  }
  for (const path of ['worlds/spinning_lamp.wrl', 'worlds/compressed/spinning_lamp.wrl.gz']) {
    assert.equal(rows[path].report, lampReport, path);
  }
  assert.equal(rows['worlds/already-final.wrl'].report, null);
  assert.match(await page.$eval('#summary', (s) => s.textContent),
    /^8 files: 4 converted, 4 left as they were \(1 with problems\)$/);
  await assertAccessible(page, 'after a folder');

  // Problems only: the damaged file alone is left to see.
  await page.click('#problems-only');
  assert.deepEqual(await page.$$eval('#files li', (all) => all.filter((li) => li.offsetParent !== null)
    .map((li) => li.querySelector('.name').textContent)), PROBLEMS);
  await page.click('#problems-only');

  // The list is one Tab stop per row, problem rows too (every row can be
  // removed), named with the row's file and described by its verdict; the
  // arrows go across a row and from row to row.
  const stops = await page.$$eval('#files button, #files summary, #files [tabindex]',
    (all) => all.filter((e) => e.tabIndex >= 0 && e.offsetParent !== null).map((e) => [e.ariaLabel,
      document.getElementById(e.getAttribute('aria-describedby'))?.textContent]));
  assert.equal(stops.length, Object.keys(FOLDER).length);
  assert.deepEqual(stops.find(([label]) => label.includes('broken')),
    ['Remove worlds/broken.wrl.gz', rows['worlds/broken.wrl.gz'].verdict]);
  assert.deepEqual(stops.find(([label]) => label.includes('already-final')),
    ['Remove worlds/already-final.wrl', VERDICTS['worlds/already-final.wrl']]);
  await page.focus('#download-all');
  let presses = 0;
  while (await page.evaluate(() => !document.activeElement.closest('#files')) && presses < 10) {
    await page.keyboard.press('Tab');
    presses++;
  }
  const focused = () => page.evaluate(() => document.activeElement.getAttribute('aria-label') ?? document.activeElement.textContent);
  // The first row has no report: nothing was renamed.
  assert.equal(await focused(), `Before and after: ${DEEP}/plain.wrl`);
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(), `Download ${DEEP}/plain.wrl`);
  for (const stop of ['Remove worlds/already-final.wrl', 'Remove worlds/broken.wrl.gz',
    'Report: worlds/compressed/OLD.Vrml.Gz', 'Report: worlds/compressed/spinning_lamp.wrl.gz']) {
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), stop);
  }
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(), 'Before and after: worlds/compressed/spinning_lamp.wrl.gz');

  // The view: a dialog, closed with Escape, the focus back where it was.
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /marked/.test(document.querySelector('#view-note').textContent));
  assert.equal(await page.$eval('#view-note', (note) => note.textContent),
    'The new header and 13 renamed words are marked.');
  assert.equal(await page.evaluate(() => document.querySelector('#view').open), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view-close');
  const marks = await page.$$eval('#view mark', (all) => all.map((m) => [m.closest('pre').id, m.textContent]));
  const marked = (side) => marks.filter(([id]) => id === side).map(([, text]) => text);
  const pairs = marked('before').map((word, i) => `${word} -> ${marked('after')[i]}`);
  assert.deepEqual(pairs.slice(0, 4), ['#VRML Draft #2 V2.0 utf8 -> #VRML V2.0 utf8',
    'whichChild -> whichChoice', 'choices -> choice', 'levels -> level']);
  assert.equal(pairs.length, 14);  // the header and the 13 renamed words
  assert.equal(await page.$eval('#before', (pre) => pre.textContent), lamp.toString());
  assert.equal(await page.$eval('#after', (pre) => pre.textContent), lampFinal.toString());
  await page.screenshot({ path: join(artifacts, 'before-after.png') });
  await assertAccessible(page, 'the view open');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('#view').open), false);
  assert.equal(await focused(), 'Before and after: worlds/compressed/spinning_lamp.wrl.gz');

  // The zip holds what `vrml-finalize --in-place` leaves in the folder, every byte.
  await page.focus('#download-all');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'download-all');
  await page.keyboard.press('Enter');
  const files = unzip(await downloaded(page, downloads, 'worlds-final.zip'));
  const inPlace = inPlaceCopy();
  assert.deepEqual(Object.keys(files).sort(), Object.keys(FOLDER).sort());
  for (const path of Object.keys(FOLDER)) {
    assert.ok(files[path].equals(readFileSync(join(inPlace, path))), `${path}: not what --in-place left`);
  }
  assert.ok(files['worlds/already-final.wrl'].equals(lampFinal));
  assert.ok(files['worlds/spinning_lamp.wrl'].equals(lampFinal));

  // One file: under its own name, compressed as it came, its header kept.
  await page.click('button[aria-label="Download worlds/compressed/spinning_lamp.wrl.gz"]');
  const one = readFileSync(await downloaded(page, downloads, 'spinning_lamp.wrl.gz'));
  assert.ok(one.equals(files['worlds/compressed/spinning_lamp.wrl.gz']));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A draft behind a byte-order mark (editors on Windows write one) is a
// draft to --in-place, converted with its mark kept: so it is to the page,
// plain and compressed, in its row, its view and the zip.
// Handed whole (dropped: Chromium gives the page a handle on the folder,
// which the page walks itself), a folder comes out as the same folder
// chosen with the input: the same rows in the same order, the same zip.
test('a dropped folder: the rows and the zip of the same folder chosen', async () => {
  const { page, downloads } = await pageWithDownloads();
  await page.goto(server.url);
  await dropFolder(page, join(scratch, 'worlds'));
  const rows = await finishedRows(page, Object.keys(FOLDER).length);
  assert.deepEqual(Object.keys(rows), Object.keys(FOLDER).sort());
  for (const [path, verdict] of Object.entries(VERDICTS)) {
    if (verdict instanceof RegExp) assert.match(rows[path].verdict, verdict, path);
    else assert.equal(rows[path].verdict, verdict, path);
    assert.equal(rows[path].problem, PROBLEMS.includes(path), path);
  }
  await page.click('#download-all');
  const files = unzip(await downloaded(page, downloads, 'worlds-final.zip'));
  assert.deepEqual(Object.keys(files).sort(), Object.keys(FOLDER).sort());
  for (const path of Object.keys(FOLDER)) {
    assert.ok(files[path].equals(readFileSync(join(inPlaceCopy(), path))), `${path}: as --in-place leaves it`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Names Chromium's handles leave out without a word (what it thinks unsafe
// for a file on Windows): a drop lists them through its entries, and the
// input gives them too, a backslash in a file's name kept whole.
test('names the browser\'s handles leave out: listed and zipped, dropped or chosen', async () => {
  const folder = join(scratch, 'odd');
  const worlds = ['q?r/w?x.wrl', 'plain/b\\s.wrl', 'c:colon/ok.wrl', 'plain/star*.wrl', 'plain/CON.wrl',
    'plain/lt<gt>.wrl', 'plain/~tilde.wrl', 'plain/ok.wrl'];
  const others = ['plain/desktop.ini', 'plain/x.lnk', 'plain/x.url', 'plain/trail.wrl.'];
  for (const path of [...worlds, ...others]) {
    mkdirSync(join(folder, path, '..'), { recursive: true });
    writeFileSync(join(folder, path), worlds.includes(path) ? lamp : Buffer.from(`kept ${path}\n`));
  }
  const expected = (path) => (/\.wrl$/.test(path) ? lampFinal : Buffer.from(`kept ${path}\n`));
  for (const how of ['dropped', 'chosen']) {
    const { page, downloads } = await pageWithDownloads();
    await page.goto(server.url);
    if (how === 'dropped') await dropFolder(page, folder);
    else await (await page.$('#pick-folder')).uploadFile(folder);
    const all = [...worlds, ...others].map((path) => `odd/${path}`).sort();
    const rows = await finishedRows(page, all.length);
    assert.deepEqual(Object.keys(rows), all, how);
    await page.click('#download-all');
    const files = unzip(await downloaded(page, downloads, 'odd-final.zip'));
    assert.deepEqual(Object.keys(files).sort(), all, how);
    for (const path of all) assert.ok(files[path].equals(expected(path.slice(4))), `${how}: ${path}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
  // A '\' in a folder's name, which the input gives as a '/': the second
  // file of the same path is said, not silently dropped; a drop lists both.
  const collide = join(scratch, 'collide');
  for (const path of ['x\\y/ok.wrl', 'x/y/ok.wrl']) {
    mkdirSync(join(collide, path, '..'), { recursive: true });
    writeFileSync(join(collide, path), lamp);
  }
  const page = await newPage(browser);
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(collide);
  assert.deepEqual(Object.keys(await finishedRows(page, 1)), ['collide/x/y/ok.wrl']);
  assert.match(await page.$eval('#summary', (s) => s.textContent), /^1 file: 1 converted, 0 left as they were\. Not listed: 1 file of a chosen folder whose path the browser gave for another file too/);
  await page.click('#clear');
  await dropFolder(page, collide);
  assert.deepEqual(Object.keys(await finishedRows(page, 2)), ['collide/x/y/ok.wrl', 'collide/x\\y/ok.wrl']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a draft behind a byte-order mark: converted, the mark kept, as --in-place converts it', async () => {
  const mark = Buffer.from([0xef, 0xbb, 0xbf]);
  const worlds = {
    'marked/lamp.wrl': Buffer.concat([mark, lamp]),
    'marked/LAMP.WRZ': gzipWithName(Buffer.concat([mark, lamp]), 'lamp.wrl'),
    'marked/final.wrl': Buffer.concat([mark, lampFinal]),
  };
  for (const [path, bytes] of Object.entries(worlds)) {
    mkdirSync(join(scratch, path, '..'), { recursive: true });
    writeFileSync(join(scratch, path), bytes);
  }
  const inPlace = join(scratch, 'marked-in-place');
  cpSync(join(scratch, 'marked'), join(inPlace, 'marked'), { recursive: true });
  const run = spawnSync(commandLineBinary(), ['--in-place', '-j', '1', join(inPlace, 'marked')], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(readFileSync(join(inPlace, 'marked/lamp.wrl')).equals(Buffer.concat([mark, lampFinal])));

  const { page, downloads } = await pageWithDownloads();
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(join(scratch, 'marked'));
  const rows = await finishedRows(page, 3);
  for (const path of ['marked/lamp.wrl', 'marked/LAMP.WRZ']) {
    assert.deepEqual([rows[path].verdict, rows[path].report], ['Converted: 13 words renamed', lampReport], path);
  }
  assert.equal(rows['marked/final.wrl'].verdict, 'Already final: left as it was');
  assert.equal(await page.$eval('#summary', (s) => s.textContent), '3 files: 2 converted, 1 left as it was');

  await page.click('button[aria-label="Before and after: marked/LAMP.WRZ"]');
  await page.waitForFunction(() => /marked/.test(document.querySelector('#view-note').textContent));
  assert.equal(await page.$eval('#view-note', (note) => note.textContent),
    'The new header and 13 renamed words are marked.');
  assert.deepEqual(await page.$$eval('#before mark, #after mark', (all) => ['before', 'after'].map((side) =>
    all.find((m) => m.closest('pre').id === side).textContent)), ['#VRML Draft #2 V2.0 utf8', '#VRML V2.0 utf8']);
  await page.keyboard.press('Escape');

  await page.click('#download-all');
  const files = unzip(await downloaded(page, downloads, 'marked-final.zip'));
  assert.deepEqual(Object.keys(files).sort(), Object.keys(worlds).sort());
  for (const path of Object.keys(worlds)) {
    assert.ok(files[path].equals(readFileSync(join(inPlace, path))), `${path}: not what --in-place left`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Stands in for the save picker with files of the origin's private file
// system; window.picked lists the names the page asked for.
function standInForThePicker(page) {
  return page.evaluateOnNewDocument(() => {
    window.picked = [];
    window.showSaveFilePicker = async ({ suggestedName }) => {
      const handle = await (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
      window.picked.push(suggestedName);
      return handle;
    };
  });
}

// What the page has written so far into the picked file `name`.
async function pickedFile(page, name) {
  return Buffer.from(await page.evaluate(async (file) => {
    const handle = await (await navigator.storage.getDirectory()).getFileHandle(file);
    return [...new Uint8Array(await (await handle.getFile()).arrayBuffer())];
  }, name));
}

// Where the browser can write a file as it is made, the zip and a single
// world go straight into the files the user picked, never held in the tab.
// The picker is stood in for by files of the origin's private file system.
test('saved through the file picker, the zip and one world are what --in-place leaves', async () => {
  const page = await newPage(browser);
  await standInForThePicker(page);
  await page.evaluateOnNewDocument(() => {
    // Every text the summary shows, so that a zip made in a moment is seen.
    window.summaries = [];
    document.addEventListener('DOMContentLoaded', () => {
      const summary = document.querySelector('#summary');
      new MutationObserver(() => window.summaries.push(summary.textContent))
        .observe(summary, { childList: true, characterData: true, subtree: true });
    });
  });
  await page.goto(server.url);
  assert.doesNotMatch(await page.$eval('#zip-note', (note) => note.textContent), /held in this tab/);
  await (await page.$('#pick-folder')).uploadFile(join(scratch, 'worlds'));
  await finishedRows(page, Object.keys(FOLDER).length);
  const saved = (name) => pickedFile(page, name);

  await page.click('#download-all');
  await page.waitForFunction(() => window.summaries.some((text) => text.startsWith('Making the zip')) &&
    /^8 files:/.test(document.querySelector('#summary').textContent));
  const files = unzip(writeFile(join(mkdtempSync(join(scratch, 'picked-')), 'worlds-final.zip'), await saved('worlds-final.zip')));
  assert.equal(await page.$eval('#summary', (s) => s.textContent),
    '8 files: 4 converted, 4 left as they were (1 with problems). The zip was saved as worlds-final.zip');
  const inPlace = inPlaceCopy();
  assert.deepEqual(Object.keys(files).sort(), Object.keys(FOLDER).sort());
  for (const path of Object.keys(FOLDER)) {
    assert.ok(files[path].equals(readFileSync(join(inPlace, path))), `${path}: not what --in-place left`);
  }

  await page.click('button[aria-label="Download worlds/compressed/spinning_lamp.wrl.gz"]');
  await page.waitForFunction(() => window.picked.length === 2);
  const path = 'worlds/compressed/spinning_lamp.wrl.gz';
  for (let tries = 0; !(await saved('spinning_lamp.wrl.gz')).equals(readFileSync(join(inPlace, path))); tries++) {
    assert.ok(tries < 100, `${path}: what the picker's file holds is not what --in-place left`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(await page.evaluate(() => window.picked), ['worlds-final.zip', 'spinning_lamp.wrl.gz']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Big worlds: one of repeated text that deflates to little, and one of
// 12 MB of text that does not deflate, which the page keeps as a Blob.
// Saved one by one and zipped, both must be what --in-place leaves.
test('big worlds, one that deflates well and one that does not: saved alone and zipped, each is what --in-place leaves', async () => {
  const folder = join(scratch, 'big-worlds');
  const noise = randomBytes(9 * 1024 * 1024).toString('base64').replace(/.{76}/g, '# $&\n');
  const worlds = {
    'big/repeated.wrl': Buffer.concat([lamp, ...Array(2000).fill(lamp.subarray(lamp.indexOf('\n') + 1))]),
    'big/noisy.wrl': Buffer.concat([lamp, Buffer.from(noise), lamp.subarray(lamp.indexOf('\n') + 1)]),
  };
  for (const [path, bytes] of Object.entries(worlds)) {
    mkdirSync(join(folder, path, '..'), { recursive: true });
    writeFileSync(join(folder, path), bytes);
  }
  assert.ok(worlds['big/repeated.wrl'].length > 1 << 20, 'more than a megabyte');
  const inPlace = join(scratch, 'big-in-place');
  cpSync(folder, inPlace, { recursive: true });
  const run = spawnSync(commandLineBinary(), ['--in-place', '-j', '1', inPlace], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);

  const page = await newPage(browser);
  await standInForThePicker(page);
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(join(folder, 'big'));
  const rows = await finishedRows(page, 2);
  for (const path of Object.keys(worlds)) assert.match(rows[path].verdict, /^Converted/, path);
  const saved = async (name, size) => {
    for (let tries = 0; ; tries++) {
      const bytes = await pickedFile(page, name);
      if ((size === null ? bytes.length > 0 : bytes.length === size) || tries >= 300) return bytes;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };

  for (const [at, path] of Object.keys(worlds).entries()) {
    await page.click(`button[aria-label="Download ${path}"]`);
    await page.waitForFunction((n) => window.picked.length === n, {}, at + 1);
    const expected = readFileSync(join(inPlace, path));
    assert.ok((await saved(path.split('/').pop(), expected.length)).equals(expected), `${path}: saved alone`);
  }
  await page.click('#download-all');
  await page.waitForFunction(() => window.picked.length === 3);
  const zip = await saved('big-final.zip', null);
  const files = unzip(writeFile(join(mkdtempSync(join(scratch, 'picked-')), 'big-final.zip'), zip));
  assert.deepEqual(Object.keys(files).sort(), Object.keys(worlds).sort());
  for (const path of Object.keys(worlds)) {
    assert.ok(files[path].equals(readFileSync(join(inPlace, path))), `${path}: zipped`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A folder of one world: the zip is named after the folder; its progress,
// for a world whose converted bytes were kept, moves from 0; the status
// says where the zip went.
test('a folder of one world: the zip named after it, its progress moving, where it went said', async () => {
  const folder = join(scratch, 'solo');
  mkdirSync(folder);
  const world = Buffer.concat([lamp, ...Array(400).fill(lamp.subarray(lamp.indexOf('\n') + 1))]);
  writeFileSync(join(folder, 'alone.wrl'), world);
  const { page, downloads } = await pageWithDownloads();
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(folder);
  await finishedRows(page, 1);
  await page.evaluate(() => {
    window.zipProgress = [];
    const overall = document.querySelector('#overall');
    new MutationObserver(() => {
      if (/^Making the zip/.test(document.querySelector('#summary').textContent)) window.zipProgress.push(overall.value);
    }).observe(overall, { attributes: true, attributeFilter: ['value'] });
  });
  await page.click('#download-all');
  const files = unzip(await downloaded(page, downloads, 'solo-final.zip'));
  assert.deepEqual(Object.keys(files), ['solo/alone.wrl']);
  await page.waitForFunction(() => !/^Making the zip/.test(document.querySelector('#summary').textContent));
  assert.ok(Math.max(...await page.evaluate(() => window.zipProgress)) > 0, 'the progress stayed at 0');
  assert.equal(await page.$eval('#summary', (s) => s.textContent),
    '1 file: 1 converted, 0 left as they were. The zip went to the browser\'s downloads as solo-final.zip');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The close event comes a task after the dialog has closed and the browser
// has given the focus back: a focus moved in between must stay where it went
// (a fast Enter on the zip button once opened the view again instead).
test('closing the view never takes the focus back from where it has gone since', async () => {
  const page = await newPage(browser);
  await page.goto(server.url);
  await (await page.$('#pick-files')).uploadFile(`${examples}/spinning_lamp.wrl`);
  await finishedRows(page, 1);
  await page.click('button[aria-label="Before and after: spinning_lamp.wrl"]');
  await page.waitForFunction(() => /marked/.test(document.querySelector('#view-note').textContent));
  const focus = await page.evaluate(async () => {
    document.querySelector('#view-close').click();
    const onClosing = document.activeElement.ariaLabel;
    document.querySelector('#download-all').focus();
    await new Promise((resolve) => setTimeout(resolve, 50));
    return [onClosing, document.activeElement.id];
  });
  assert.deepEqual(focus, ['Before and after: spinning_lamp.wrl', 'download-all']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Every text the summary (the page's status, which screen readers read
// out) shows, with when: window.said, [milliseconds, text].
async function recordSummaries(page) {
  await page.evaluateOnNewDocument(() => {
    window.said = [];
    document.addEventListener('DOMContentLoaded', () => {
      const summary = document.querySelector('#summary');
      new MutationObserver(() => window.said.push([performance.now(), summary.textContent]))
        .observe(summary, { childList: true, characterData: true, subtree: true });
    });
  });
}

test('2,000 files: shown at once, zipped with the page free, the status said every few seconds', async () => {
  const many = join(scratch, 'many');
  for (let i = 0; i < 2000; i++) {
    const folder = join(many, `part${Math.floor(i / 100)}`);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `w${i}.wrl`), i % 10 === 9 ? lampFinal : Buffer.concat([lamp, Buffer.from(`# ${i}\n`)]));
  }
  const { page, downloads } = await pageWithDownloads();
  await recordSummaries(page);
  await page.goto(server.url);
  // The browser lists the folder and makes its 2,000 File objects in one
  // task of its own before the page hears of them; from then on, the page's.
  await (await page.$('#pick-folder')).uploadFile(many);
  await page.waitForFunction(() => document.querySelector('#summary').textContent !== '', { polling: 'raf' });
  const chosen = await page.evaluate(() => performance.now());
  await finishedRows(page, 2000);
  const zipStart = await page.evaluate(() => performance.now());
  await page.click('#download-all');
  const files = unzip(await downloaded(page, downloads, 'many-final.zip'));
  assert.equal(Object.keys(files).length, 2000);
  assert.ok(files['many/part0/w9.wrl'].equals(lampFinal));
  assert.ok(files['many/part0/w0.wrl'].equals(Buffer.concat([lampFinal, Buffer.from('# 0\n')])));
  // Progress is said at most once in 3 s (the timers may fire a little
  // early); the start and the end at once.
  const said = await page.evaluate(() => window.said);
  console.log(`# the status changed ${said.length} times`);
  const progress = /^(Converting|Making the zip): /;
  for (let i = 1; i < said.length; i++) {
    if (progress.test(said[i - 1][1]) && progress.test(said[i][1])) {
      assert.ok(said[i][0] - said[i - 1][0] >= 2900, `"${said[i - 1][1]}", then "${said[i][1]}" ` +
        `${Math.round(said[i][0] - said[i - 1][0])} ms later`);
    }
  }
  assert.match(said.find(([, text]) => text !== 'Waiting for the folder: a big one takes a moment to list…' &&
    text !== '')[1], /^Converting: \d+ of 2,000 files done$/);
  assert.equal(said.findLast(([, text]) => !progress.test(text))[1],
    '2,000 files: 1,800 converted, 200 left as they were. The zip went to the browser\'s downloads as many-final.zip');
  assert.deepEqual(page.errors, []);
  // Long tasks are reported a moment after they end.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const tasks = await page.evaluate(() => window.tasks);
  const longest = (from, to = Infinity) => Math.max(0, ...tasks
    .filter(([start]) => start >= from && start < to).map(([, duration]) => duration));
  const converting = longest(chosen, zipStart);
  const zipping = longest(zipStart);
  // A figure to read, not a verdict: how long a task takes depends on the
  // machine and what else runs on it (bench/web_memory.mjs measures it).
  console.log(`# longest main-thread task: ${Math.round(converting)} ms converting, ${Math.round(zipping)} ms zipping`);
  await page.close();
});

test('on a phone: nothing runs off the side', async () => {
  const page = await newPage(browser);
  await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(join(scratch, 'worlds'));
  await finishedRows(page, Object.keys(FOLDER).length);
  // The button itself is pressed: a tap at a point, on a narrow page whose
  // rows may still move as the last are laid out, can land beside it.
  await page.$eval('button[aria-label="Before and after: worlds/spinning_lamp.wrl"]', (button) => button.click());
  await page.waitForFunction(() => /marked/.test(document.querySelector('#view-note').textContent));
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(widths[0] <= widths[1], `page ${widths[0]} px wide on a ${widths[1]} px screen`);
  await page.keyboard.press('Escape');
  // A long path breaks only after a '/': where a line ends, a '/' ends it.
  const deep = await page.evaluateHandle((path) => [...document.querySelectorAll('#files .name')]
    .find((name) => name.textContent === path), `${DEEP}/plain.wrl`);
  const breaks = await deep.evaluate((name) => {
    const text = name.textContent;
    const node = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
    const lineEnds = [];
    let last = null;
    let at = 0;
    for (let t = node.nextNode(); t; t = node.nextNode()) {
      for (let i = 0; i < t.length; i++, at++) {
        const range = document.createRange();
        range.setStart(t, i);
        range.setEnd(t, i + 1);
        const top = range.getClientRects()[0]?.top;
        if (last !== null && top > last + 1) lineEnds.push(text[at - 1]);
        last = top;
      }
    }
    return lineEnds;
  });
  assert.ok(breaks.length > 0, 'the long path fits one line: nothing tested');
  assert.deepEqual(breaks, breaks.map(() => '/'));
  await page.screenshot({ path: join(artifacts, 'phone.png'), fullPage: true });
  // Scrolled down the list, the toolbar leaves the screen to the list.
  for (const [width, height] of [[390, 844], [360, 640]]) {
    await page.setViewport({ width, height, isMobile: true, hasTouch: true });
    const covered = await page.evaluate(() => {
      const list = document.querySelector('#files');
      window.scrollTo(0, list.getBoundingClientRect().top + window.scrollY + 200);
      const box = document.querySelector('.toolbar').getBoundingClientRect();
      return [Math.max(0, Math.min(box.bottom, innerHeight) - Math.max(box.top, 0)) / innerHeight,
        list.getBoundingClientRect().top < -100];
    });
    console.log(`# the toolbar covers ${Math.round(covered[0] * 100)}% of a ${width}×${height} screen`);
    assert.ok(covered[1], `${width}×${height}: the list is too short to scroll past its top`);
    assert.ok(covered[0] <= 0.1, `${width}×${height}: the toolbar covers ${Math.round(covered[0] * 100)}%`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('opened from a file, without a server', async () => {
  assert.ok(existsSync(join(site, 'index.html')));
  const page = await newPage(browser);
  await page.goto(`file://${join(site, 'index.html')}`);
  const world = join(scratch, 'from-file.wrl');
  copyFileSync(`${examples}/spinning_lamp.wrl`, world);
  await (await page.$('#pick-files')).uploadFile(world);
  const rows = await finishedRows(page, 1);
  assert.equal(rows['from-file.wrl'].verdict, 'Converted: 13 words renamed');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A draft world of about `megabytes` MB whose comments deflate slowly, as
// real worlds' coordinates do.
function bigDraft(megabytes) {
  const parts = [lamp];
  let size = lamp.length;
  let seed = 1;
  while (size < megabytes * 1024 * 1024) {
    let line = '#';
    for (let i = 0; i < 12; i++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      line += ` ${(seed >> 8).toString(36)}`;
    }
    parts.push(Buffer.from(`${line}\nShape { }\n`));
    size += parts.at(-1).length;
  }
  return Buffer.concat(parts);
}

// A file deleted before its turn, and files changed or deleted before the
// zip reads them: each is named in its row, and the zip is made without them.
test('files that cannot be read are named and left out of the zip', async () => {
  const folder = join(scratch, 'changing');
  mkdirSync(folder);
  const names = { 'a-big.wrl': bigDraft(24), 'b-gone.wrl': lamp, 'c-kept.wrl': lamp,
    'd-notes.txt': Buffer.from('notes\n'), 'e-old.wrl': FOLDER['worlds/old/cone.wrl'], 'f-kept.txt': Buffer.from('kept\n') };
  for (const [name, bytes] of Object.entries(names)) writeFileSync(join(folder, name), bytes);
  const { page, downloads } = await pageWithDownloads();
  // The page is handed the folder only once the browser has listed all of
  // it and the test has deleted a file: deleted before its turn, whatever
  // the machine's speed (deleted sooner, the browser would not list it;
  // later, the page could have read it already).
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('change', (event) => {
      if (window.held !== undefined) return;
      event.stopImmediatePropagation();
      window.held = event.target.files.length;
      window.handOn = () => event.target.dispatchEvent(new Event('change'));
    }, true);
  });
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(folder);
  await page.waitForFunction(() => window.held === 6);
  rmSync(join(folder, 'b-gone.wrl'));
  await page.evaluate(() => window.handOn());
  let rows = await finishedRows(page, 6);
  const unreadable = 'Could not be read: moved, changed or deleted since it was chosen. Choose it again.';
  assert.equal(rows['changing/b-gone.wrl'].verdict, unreadable);
  assert.equal(rows['changing/b-gone.wrl'].problem, true);
  // What is not converted is read again for the zip.
  writeFileSync(join(folder, 'd-notes.txt'), 'notes, changed since\n');
  rmSync(join(folder, 'e-old.wrl'));
  await page.click('#download-all');
  const files = unzip(await downloaded(page, downloads, 'changing-final.zip'));
  assert.deepEqual(Object.keys(files).sort(), ['changing/a-big.wrl', 'changing/c-kept.wrl', 'changing/f-kept.txt']);
  assert.ok(files['changing/c-kept.wrl'].equals(lampFinal));
  assert.ok(files['changing/f-kept.txt'].equals(names['f-kept.txt']));
  await page.waitForFunction(() => /without/.test(document.querySelector('#summary').textContent));
  assert.equal(await page.$eval('#summary', (s) => s.textContent), '6 files: 2 converted, 4 left as they were ' +
    '(3 with problems). The zip went to the browser\'s downloads as changing-final.zip. The zip was made ' +
    'without 3 files that could not be read or were stopped: ' +
    'changing/b-gone.wrl, changing/d-notes.txt, changing/e-old.wrl');
  rows = await finishedRows(page, 6);
  for (const path of ['changing/b-gone.wrl', 'changing/d-notes.txt', 'changing/e-old.wrl']) {
    assert.equal(rows[path].verdict, unreadable, path);
  }
  const text = await page.$eval('body', (body) => body.textContent);
  assert.doesNotMatch(text, /network error/i);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A file changed while the page reads it: overwritten in place (its size
// the same), appended to, cut short. Each is named in its row, nothing of
// it is kept, and the zip is made without it, saying so.
test('a file changed while it is read is not converted, and the zip names it', async () => {
  const folder = join(scratch, 'changed-while-read');
  mkdirSync(folder);
  const world = bigDraft(160);
  const changes = {
    'overwritten.wrl': (path) => {
      const handle = openSync(path, 'r+');
      writeSync(handle, Buffer.alloc(16, 'x'), 0, 16, Math.floor(world.length * 0.9));
      closeSync(handle);
    },
    'appended.wrl': (path) => appendFileSync(path, 'Shape { }\n'),
    'truncated.wrl': (path) => truncateSync(path, world.length >> 1),
  };
  const { page, downloads } = await pageWithDownloads();
  await page.goto(server.url);
  for (const [name, change] of Object.entries(changes)) {
    // Under way: the row shows how far the read has come. Past half of it,
    // the change may come after the last piece was read: chosen again.
    let fraction = 1;
    for (let turn = 0; turn < 3 && fraction > 0.5; turn++) {
      const path = writeFile(join(folder, name), world);
      await (await page.$('#pick-files')).uploadFile(path);
      fraction = await (await page.waitForFunction((file) => {
        const row = [...document.querySelectorAll('#files li')].find((r) => r.querySelector('.name').textContent === file);
        const progress = row?.querySelector('progress');
        if (row && !row.classList.contains('state-converting') && !row.classList.contains('state-waiting')) return 1;
        return progress && !progress.hidden && progress.value > 0 && progress.value;
      }, { polling: 5, timeout: 60_000 }, name)).jsonValue();
      change(path);
      console.log(`# ${name} changed ${Math.round(fraction * 100)}% into its read`);
    }
    assert.ok(fraction <= 0.5, `${name}: read to its end before the test could change it, three times`);
  }
  const untouched = writeFile(join(folder, 'untouched.wrl'), lamp);
  await (await page.$('#pick-files')).uploadFile(untouched);
  const rows = await finishedRows(page, 4);
  for (const name of Object.keys(changes)) {
    assert.equal(rows[name].verdict, 'Could not be read: changed while it was read. Choose it again.', name);
    assert.equal(rows[name].problem, true, name);
  }
  assert.equal(rows['untouched.wrl'].verdict, 'Converted: 13 words renamed');
  await page.click('#download-all');
  const files = unzip(await downloaded(page, downloads, 'vrml-final.zip'));
  assert.deepEqual(Object.keys(files), ['untouched.wrl']);
  await page.waitForFunction(() => /without/.test(document.querySelector('#summary').textContent));
  assert.equal(await page.$eval('#summary', (s) => s.textContent), '4 files: 1 converted, 3 left as they were ' +
    '(3 with problems). The zip went to the browser\'s downloads as vrml-final.zip. The zip was made without ' +
    '3 files that could not be read or were stopped: overwritten.wrl, appended.wrl, truncated.wrl');
  assert.deepEqual(page.errors, []);
  await page.close();
  rmSync(folder, { recursive: true, force: true });
});

// Stop leaves what is not done undone and gives up a zip; a file chosen
// while the zip is made is converted at once; Remove and Clear empty the list.
test('stop, remove and clear; a file chosen during a zip does not wait for it', async () => {
  const folder = join(scratch, 'stopping');
  mkdirSync(folder);
  writeFileSync(join(folder, 'a-big.wrl'), bigDraft(48));
  // Big enough, each, that Stop comes before whichever is first is done,
  // in whatever order the browser hands them over.
  writeFileSync(join(folder, 'b.wrl'), bigDraft(8));
  writeFileSync(join(folder, 'c.wrl'), bigDraft(8));
  const { page, downloads } = await pageWithDownloads();
  await page.goto(server.url);
  const verdict = (path) => page.evaluate((p) => [...document.querySelectorAll('#files li')]
    .find((li) => li.querySelector('.name').textContent === p)?.querySelector('.verdict').textContent, path);

  await (await page.$('#pick-folder')).uploadFile(folder);
  await page.waitForFunction(() => [...document.querySelectorAll('#files li .verdict')]
    .some((v) => v.textContent === 'Converting…'));
  await page.click('#stop');
  let rows = await finishedRows(page, 3);
  for (const path of ['stopping/a-big.wrl', 'stopping/b.wrl', 'stopping/c.wrl']) {
    assert.equal(rows[path].verdict, 'Stopped before it was examined: not in the zip.', path);
  }
  assert.equal(await page.$eval('#stop', (b) => b.disabled), true);

  // Chosen again: done from the start, not after the old turns. (The
  // summary still says "3 files:" of the stopped ones for a moment.)
  await (await page.$('#pick-folder')).uploadFile(folder);
  await page.waitForFunction(() => /^3 files: 3 converted/.test(document.querySelector('#summary').textContent),
    { timeout: 120_000 });
  rows = await finishedRows(page, 3);

  // Remove: the row goes, the focus to the row after it.
  await page.click('button[aria-label="Remove stopping/b.wrl"]');
  assert.equal(await page.evaluate(() => document.activeElement.ariaLabel), 'Report: stopping/c.wrl');
  await finishedRows(page, 2);
  await assertAccessible(page, 'Stop and Clear to hand');

  // A small world chosen while the zip is being made.
  await page.click('#download-all');
  await page.waitForFunction(() => /^Making the zip/.test(document.querySelector('#summary').textContent));
  const small = writeFile(join(scratch, 'small.wrl'), FOLDER[`${DEEP}/plain.wrl`]);
  await (await page.$('#pick-files')).uploadFile(small);
  await page.waitForFunction(() => [...document.querySelectorAll('#files .verdict')]
    .some((v) => v.id && /^Converted/.test(v.textContent) && v.closest('li').textContent.includes('small.wrl')));
  assert.equal(await verdict('small.wrl'), 'Converted: header rewritten, no words renamed');
  assert.match(await page.$eval('#summary', (s) => s.textContent), /^Making the zip/,
    'the zip was done before the small world: nothing tested');
  await page.click('#stop');
  await page.waitForFunction(() => document.querySelector('#summary').textContent ===
    '3 files: 3 converted, 0 left as they were. The zip was stopped: nothing was saved.');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.deepEqual(readdirSync(downloads).filter((name) => !name.endsWith('.crdownload')), []);

  // Clear: nothing left.
  await page.click('#clear');
  assert.equal(await page.$$eval('#files li', (all) => all.length), 0);
  // The status is said at most once in three seconds (for screen readers),
  // so the cleared one may come a moment after the click.
  await page.waitForFunction(() => document.querySelector('#summary').textContent === '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'list-title');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Served, the page can be installed, and after one visit it opens and
// converts with the server gone and the network off.
test('installable, and after one visit it works with no network', async () => {
  const host = await serve(site);
  const page = await newPage(browser);
  const session = await page.createCDPSession();
  let hostUp = true;
  try {
    await page.goto(host.url);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
    await host.close();
    hostUp = false;
    await page.setOfflineMode(true);
    await page.reload();
    await (await page.$('#pick-files')).uploadFile(`${examples}/spinning_lamp.wrl`);
    const rows = await finishedRows(page, 1);
    assert.equal(rows['spinning_lamp.wrl'].verdict, 'Converted: 13 words renamed');
    assert.deepEqual(page.errors, []);
    // Nothing answers from there now: the page came from the worker's copy.
    assert.equal(await page.evaluate(() => fetch('nothing-here').then(() => 'reached', () => 'unreachable')),
      'unreachable');
  } finally {
    if (hostUp) await host.close();
    await page.close();
  }
});

// Stop pressed while a big choice is still being made into rows: the rows
// still to come are listed as stopped, not lost; Clear drops them.
test('stop while the rows are still being made lists the rest as stopped', async () => {
  const folder = join(scratch, 'many-to-stop');
  for (let i = 0; i < 15; i++) mkdirSync(join(folder, `p${i}`), { recursive: true });
  for (let i = 0; i < 1500; i++) writeFileSync(join(folder, `p${i % 15}`, `w${i}.wrl`), lamp);
  const page = await newPage(browser);
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(folder);
  await page.waitForFunction(() => document.querySelector('#files li') !== null, { polling: 'raf' });
  const made = await page.evaluate(() => {
    document.querySelector('#stop').click();
    return document.querySelectorAll('#files li').length;
  });
  assert.ok(made < 1500, 'every row was made before Stop: nothing tested');
  const rows = await finishedRows(page, 1500);
  const stopped = Object.values(rows).filter((row) => row.verdict === 'Stopped before it was examined: not in the zip.');
  assert.ok(stopped.length >= 1500 - made, `${stopped.length} stopped of the ${1500 - made} rows made after Stop`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// What a screen reader is given: Chromium's own accessibility tree, not the
// DOM. Every row of a long list, far off the screen too, must be there with
// its file's name and its buttons (rows drawn only near the screen once
// left the rest as empty list items, their Remove absent until focused).
test('2,000 rows: every one in the accessibility tree with its name and its buttons', async () => {
  const folder = join(scratch, 'many-to-read');
  for (let i = 0; i < 2000; i++) {
    const part = join(folder, `part${Math.floor(i / 200)}`);
    mkdirSync(part, { recursive: true });
    if (i % 20 === 0) writeFileSync(join(part, `w${i}.wrl`), lamp);
    else writeFileSync(join(part, `n${i}.txt`), `note ${i}\n`);
  }
  const page = await newPage(browser);
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(folder);
  const rows = await finishedRows(page, 2000);
  const session = await page.createCDPSession();
  const { nodes } = await session.send('Accessibility.getFullAXTree');
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  // The texts and the buttons' names under `node`, as the tree gives them.
  const under = (node, into = { texts: [], buttons: [] }) => {
    for (const id of node.childIds ?? []) {
      const child = byId.get(id);
      if (!child) continue;
      if (!child.ignored && child.role?.value === 'StaticText') into.texts.push(child.name?.value ?? '');
      if (!child.ignored && child.role?.value === 'button') into.buttons.push(child.name?.value ?? '');
      under(child, into);
    }
    return into;
  };
  const items = nodes.filter((node) => !node.ignored && node.role?.value === 'listitem')
    .map((node) => under(node)).map((item) => ({ ...item, text: item.texts.join('') }));
  assert.equal(items.length, 2000);
  const wrong = [];
  for (const [path, { verdict }] of Object.entries(rows)) {
    const buttons = [`Remove ${path}`,
      ...(verdict.startsWith('Converted') ? [`Before and after: ${path}`, `Download ${path}`] : [])];
    const item = items.find(({ text }) => text.startsWith(path));
    if (!item) wrong.push(`${path}: no list item with its name`);
    else if (!item.text.includes(verdict)) wrong.push(`${path}: its verdict is not said`);
    else {
      for (const name of buttons) if (!item.buttons.includes(name)) wrong.push(`${path}: no button "${name}"`);
    }
  }
  assert.deepEqual(wrong.slice(0, 5), [], `${wrong.length} of 2,000 rows are not whole in the tree`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Stop mid-run: the status says at once what became of every file, the
// files never examined as such (not as "left as they were"), and the zip
// names what it left out in plain English.
test('stop mid-run: the status says at once what was done and what was never examined', async () => {
  const folder = join(scratch, 'many-stopped');
  for (let i = 0; i < 2000; i++) {
    const part = join(folder, `part${Math.floor(i / 200)}`);
    mkdirSync(part, { recursive: true });
    writeFileSync(join(part, `w${String(i).padStart(4, '0')}.wrl`), i % 10 === 9 ? lampFinal : lamp);
  }
  const { page, downloads } = await pageWithDownloads();
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(folder);
  await page.waitForFunction(() => [...document.querySelectorAll('#files .verdict')]
    .filter((v) => v.textContent.startsWith('Converted')).length >= 20, { polling: 50, timeout: 60_000 });
  const said = await page.evaluate(() => {
    document.querySelector('#stop').click();
    return document.querySelector('#summary').textContent;
  });
  const counted = said.match(/^2,000 files: (\d+) converted, (\d+) left as (?:it was|they were), ([\d,]+) not examined \(stopped\)$/);
  assert.ok(counted, `just after Stop the status said "${said}"`);
  const [converted, left, stopped] = counted.slice(1).map((n) => Number(n.replace(/,/g, '')));
  assert.equal(converted + left + stopped, 2000);
  assert.ok(stopped > 0 && converted >= 20, said);
  const rows = Object.values(await finishedRows(page, 2000));
  const verdicts = (start) => rows.filter(({ verdict }) => verdict.startsWith(start)).length;
  assert.deepEqual([verdicts('Converted'), verdicts('Stopped before it was examined: not in the zip.')],
    [converted, stopped]);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await page.$eval('#summary', (s) => s.textContent), said, 'the status changed after Stop');

  await page.click('#download-all');
  const files = unzip(await downloaded(page, downloads, 'many-stopped-final.zip'));
  assert.equal(Object.keys(files).length, 2000 - stopped);
  await page.waitForFunction(() => /without/.test(document.querySelector('#summary').textContent));
  assert.match(await page.$eval('#summary', (s) => s.textContent), new RegExp(`The zip was made without ` +
    `${stopped.toLocaleString('en')} files that could not be read or were stopped: [^,]+, [^,]+, [^,]+ and ` +
    `${(stopped - 3).toLocaleString('en')} more$`));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Where there is no mouse (phones, tablets) there is nothing to drag files
// from: the page does not ask for a drop there.
test('the drop hint shows only where files can be dragged in', async () => {
  const page = await newPage(browser);
  for (const [viewport, hint] of [
    [{ width: 1280, height: 900 }, /^Drop \.wrl and \.wrl\.gz files or a whole folder anywhere on the page/],
    [{ width: 390, height: 844, isMobile: true, hasTouch: true }, /^Choose \.wrl and \.wrl\.gz files or a whole folder\. In a folder/],
  ]) {
    await page.setViewport(viewport);
    await page.goto(server.url);
    assert.match(await page.$eval('#drop p', (p) => p.innerText), hint, JSON.stringify(viewport));
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A name that is not UTF-8 (Latin-1, from an old archive): the browser
// gives the page no trace of it in a folder chosen with the input, so the
// page can only say that it may happen; in a dropped folder such a file or
// folder comes with an empty name, and a folder so named reads as its
// parent: the page counts them and names them in its status, with the
// handles Chromium gives beside the entries and without them.
test('names that are not UTF-8: absent from a chosen folder, counted in a dropped one', async () => {
  const folder = join(scratch, 'latin1');
  const latin1 = (name) => Buffer.concat([Buffer.from(`${folder}/`), Buffer.from(name, 'latin1')]);
  mkdirSync(folder);
  writeFileSync(join(folder, 'plain.wrl'), lamp);
  writeFileSync(latin1('café.wrl'), lamp);
  mkdirSync(latin1('déjà'));
  writeFileSync(Buffer.concat([latin1('déjà'), Buffer.from('/inside.wrl')]), lamp);
  assert.equal(readdirSync(folder).length, 3);

  const chosen = await newPage(browser);
  await chosen.goto(server.url);
  assert.match(await chosen.$eval('#names-note', (note) => note.innerText), /names are not UTF-8/);
  await (await chosen.$('#pick-folder')).uploadFile(folder);
  assert.deepEqual(Object.keys(await finishedRows(chosen, 1)), ['latin1/plain.wrl']);
  assert.equal(await chosen.$eval('#summary', (s) => s.textContent), '1 file: 1 converted, 0 left as they were');
  assert.deepEqual(chosen.errors, []);
  await chosen.close();

  for (const handles of [true, false]) {
    const dropped = await newPage(browser);
    if (!handles) await dropped.evaluateOnNewDocument(() => { delete DataTransferItem.prototype.getAsFileSystemHandle; });
    await dropped.goto(server.url);
    await dropFolder(dropped, folder);
    await dropped.waitForFunction(() => /^1 file:/.test(document.querySelector('#summary').textContent),
      { timeout: 30_000 });
    assert.deepEqual(await dropped.$$eval('#files .name', (all) => all.map((n) => n.textContent)), ['latin1/plain.wrl']);
    assert.equal(await dropped.$eval('#summary', (s) => s.textContent), '1 file: 1 converted, 0 left as they were. ' +
      'Not listed: 1 file and 1 folder dropped whose names the browser cannot give (not UTF-8, as in old archives), ' +
      'nor what that folder holds. ' +
      'Rename them to convert them', handles ? 'through a handle' : 'through an entry');
    await dropped.click('#clear');
    await dropped.waitForFunction(() => document.querySelector('#summary').textContent === '');
    assert.deepEqual(dropped.errors, []);
    await dropped.close();
  }
});
