// The page in headless Chromium: a folder of worlds in, verdicts and
// reports shown, the before and after view, the zip back byte for byte.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
  writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { launch, newPage, serve } from './browser.js';
import { examples } from './command-line.js';

const site = fileURLToPath(new URL('../dist/site', import.meta.url));
const artifacts = fileURLToPath(new URL('../test-output', import.meta.url));
const lamp = readFileSync(`${examples}/spinning_lamp.wrl`);
const lampFinal = readFileSync(`${examples}/spinning_lamp.final.wrl`);
const lampReport = readFileSync(`${examples}/spinning_lamp.report`, 'utf8');

let scratch;
let server;
let browser;

// The folder the user picks: a world, a compressed one in a subfolder,
// something that is no world and a damaged .gz.
const FOLDER = {
  'worlds/spinning_lamp.wrl': lamp,
  'worlds/compressed/spinning_lamp.wrl.gz': zlib.gzipSync(lamp),
  'worlds/readme.txt': Buffer.from('Spinning lamp, 1996.\n'),
  'worlds/broken.wrl.gz': zlib.gzipSync(lamp).subarray(0, 300),
};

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

// The rows of the list once every file is done: path -> { verdict, report }.
async function finishedRows(page, count) {
  await page.waitForFunction((n) => new RegExp(`^${n} files?:`).test(
    document.querySelector('#summary').textContent), { timeout: 60_000 }, count);
  return Object.fromEntries(await page.$$eval('#files li', (rows) => rows.map((row) => [
    row.querySelector('.name').textContent,
    { verdict: row.querySelector('.verdict').textContent,
      report: row.querySelector('.report').hidden ? null : row.querySelector('.report pre').textContent },
  ])));
}

// Waits for the download called `name` in `folder`.
async function downloaded(folder, name) {
  for (let waited = 0; waited < 30_000; waited += 100) {
    if (readdirSync(folder).includes(name)) return join(folder, name);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no download ${name}`);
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

test('a folder: verdicts, reports, the before and after view and the zip', async () => {
  const page = await newPage(browser);
  const downloads = mkdtempSync(join(scratch, 'downloads-'));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(join(scratch, 'worlds'));

  const rows = await finishedRows(page, 4);
  assert.deepEqual(Object.keys(rows).sort(), Object.keys(FOLDER).sort());
  for (const path of ['worlds/spinning_lamp.wrl', 'worlds/compressed/spinning_lamp.wrl.gz']) {
    assert.equal(rows[path].verdict, 'Converted: 13 words renamed', path);
    assert.equal(rows[path].report, lampReport, path);
  }
  assert.match(rows['worlds/readme.txt'].verdict, /^Not a VRML 2\.0 draft world/);
  assert.match(rows['worlds/broken.wrl.gz'].verdict, /^Damaged \.gz file: the stream is cut short/);
  assert.equal(rows['worlds/readme.txt'].report, null);

  // From the keyboard: the row's button opens the view and takes the focus there.
  await page.focus('button[aria-label="Before and after: worlds/compressed/spinning_lamp.wrl.gz"]');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /marked/.test(document.querySelector('#view-note').textContent));
  assert.equal(await page.$eval('#view-note', (note) => note.textContent),
    'The new header and 13 renamed words are marked.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view-title');
  const marks = await page.$$eval('#view mark', (all) => all.map((m) => [m.closest('pre').id, m.textContent]));
  const marked = (side) => marks.filter(([id]) => id === side).map(([, text]) => text);
  const pairs = marked('before').map((word, i) => `${word} -> ${marked('after')[i]}`);
  assert.deepEqual(pairs.slice(0, 4), ['#VRML Draft #2 V2.0 utf8 -> #VRML V2.0 utf8',
    'whichChild -> whichChoice', 'choices -> choice', 'levels -> level']);
  assert.equal(pairs.length, 14);  // the header and the 13 renamed words
  assert.equal(await page.$eval('#before', (pre) => pre.textContent), lamp.toString());
  assert.equal(await page.$eval('#after', (pre) => pre.textContent), lampFinal.toString());
  await (await page.$('#view')).screenshot({ path: join(artifacts, 'before-after.png') });

  await page.focus('#download-all');
  await page.keyboard.press('Enter');
  const files = unzip(await downloaded(downloads, 'worlds-final.zip'));
  assert.deepEqual(Object.keys(files).sort(), Object.keys(FOLDER).sort());
  assert.ok(files['worlds/spinning_lamp.wrl'].equals(lampFinal));
  const compressed = files['worlds/compressed/spinning_lamp.wrl.gz'];
  assert.deepEqual([...compressed.subarray(0, 2)], [0x1f, 0x8b]);
  assert.ok(zlib.gunzipSync(compressed).equals(lampFinal));
  // What was not converted is in the zip as it was.
  assert.ok(files['worlds/readme.txt'].equals(FOLDER['worlds/readme.txt']));
  assert.ok(files['worlds/broken.wrl.gz'].equals(FOLDER['worlds/broken.wrl.gz']));

  // One file: under its own name, compressed as it came.
  await page.click('button[aria-label="Download worlds/compressed/spinning_lamp.wrl.gz"]');
  const one = readFileSync(await downloaded(downloads, 'spinning_lamp.wrl.gz'));
  assert.ok(zlib.gunzipSync(one).equals(lampFinal));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('on a phone: nothing runs off the side', async () => {
  const page = await newPage(browser);
  await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  await page.goto(server.url);
  await (await page.$('#pick-folder')).uploadFile(join(scratch, 'worlds'));
  await finishedRows(page, 4);
  await page.click('button[aria-label="Before and after: worlds/spinning_lamp.wrl"]');
  await page.waitForFunction(() => /marked/.test(document.querySelector('#view-note').textContent));
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(widths[0] <= widths[1], `page ${widths[0]} px wide on a ${widths[1]} px screen`);
  await page.screenshot({ path: join(artifacts, 'phone.png'), fullPage: true });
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
