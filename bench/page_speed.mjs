// The page against the command line on the same files, in the same run: a
// folder of many small worlds and one large world, each converted by the
// page in headless Chromium (a fresh page each time) and by
// `vrml-finalize -i` on a fresh copy, the sides taking turns. Prints the
// medians and the ratios page / command line, and the page's peak memory
// (in further runs of the page).
//
//   cmake --workflow --preset release && cmake --workflow --preset wasm
//   npm --prefix web ci && npm --prefix web run build
//   node bench/page_speed.mjs [--files N] [--size MB] [--runs N] [--site DIR] [--binary PATH]
//     [--compare DIR]
//
// --compare takes another build of the page (web/dist/site of another
// commit), timed in the same runs, the three sides in turn.
//
// The page is handed the folder two ways: through the input, as a folder
// chosen with the button comes, and dropped, where the page lists the
// folder itself (its entries, and in Chromium a handle on it). Chosen through the
// input, the page's time runs from the moment it is handed the files (the
// input's change event) to its last word on them ("2,000 files: ..."); the
// time the browser takes before that, listing the folder and making its
// File objects, is printed beside it ("listing"), since no page can shorten
// it. Dropped, it runs from the drop, the page's own listing included.
// The command line's is the wall time of `vrml-finalize -i` with its
// default number of jobs, its copy made untimed beforehand, page cache warm.
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { largeWorld } from './large_world.mjs';

const root = fileURLToPath(new URL('..', import.meta.url));
const options = { files: 2000, size: 200, runs: 5, site: join(root, 'web/dist/site'),
  binary: process.env.VRML_FINALIZE_BINARY ?? join(root, 'build/release/vrml-finalize') };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  options[name] = ['site', 'binary', 'compare'].includes(name) ? process.argv[i + 1] : Number(process.argv[i + 1]);
}

const { launch, serve } = await import('../web/test/browser.js');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Memory of `pid` and every process under it (proportional set size), MB.
function treeMemory(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  let kilobytes = 0;
  const walk = (id) => {
    try {
      kilobytes += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${id}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch { /* gone meanwhile */ }
    for (const child of children.get(id) ?? []) walk(child);
  };
  walk(pid);
  return kilobytes / 1024;
}

const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-page-speed-'));
// The folder: mostly drafts, every tenth final, every twentieth no world.
const folder = join(scratch, 'many');
const lamp = readFileSync(join(root, 'examples/spinning_lamp.wrl'));
for (let i = 0; i < options.files; i++) {
  const dir = join(folder, `part${Math.floor(i / 100)}`);
  mkdirSync(dir, { recursive: true });
  if (i % 20 === 19) writeFileSync(join(dir, `notes${i}.txt`), `notes ${i}\n`);
  else if (i % 10 === 9) writeFileSync(join(dir, `w${i}.wrl`), `#VRML V2.0 utf8\n# ${i}\n`);
  else writeFileSync(join(dir, `w${i}.wrl`), Buffer.concat([lamp, Buffer.from(`# ${i}\n`)]));
}
const big = join(scratch, 'big');
mkdirSync(big);
writeFileSync(join(big, 'big.wrl'), Buffer.from(largeWorld(options.size), 'latin1'));

// The command line: a fresh copy, then `-i` on it, timed.
function commandLine(source) {
  const copy = join(scratch, 'copy');
  rmSync(copy, { recursive: true, force: true });
  cpSync(source, copy, { recursive: true });
  spawnSync('sync');
  const started = performance.now();
  const run = spawnSync(options.binary, ['-q', '-i', copy], { encoding: 'utf8' });
  const milliseconds = performance.now() - started;
  if (run.status !== 0) throw new Error(`${options.binary} -i: status ${run.status}: ${run.stderr}`);
  return milliseconds;
}

const server = await serve(options.site);
const other = options.compare ? await serve(options.compare) : null;
const browser = await launch();
// The page: handed the folder, timed to its last word on it.
// Memory is sampled in runs of its own: reading a process's memory map
// stops its threads for a moment, which slowed the page by a fifth.
async function page(source, count, url = server.url, sample = false, dropped = false) {
  const tab = await browser.newPage();
  await tab.evaluateOnNewDocument(() => {
    document.addEventListener('change', () => { window.handedAt ??= performance.now(); }, true);
    document.addEventListener('drop', () => { window.handedAt ??= performance.now(); }, true);
    document.addEventListener('DOMContentLoaded', () => {
      const summary = document.querySelector('#summary');
      new MutationObserver(() => {
        if (/^[\d,]+ files?:/.test(summary.textContent)) window.doneAt ??= performance.now();
      }).observe(summary, { childList: true, characterData: true, subtree: true });
    });
  });
  await tab.goto(url);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const pid = browser.process().pid;
  const baseline = treeMemory(pid);
  let peak = baseline;
  const sampler = sample ? setInterval(() => { peak = Math.max(peak, treeMemory(pid)); }, 50) : 0;
  const uploadAt = await tab.evaluate(() => performance.now());
  if (dropped) {
    const session = await tab.createCDPSession();
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await session.send('Input.dispatchDragEvent', { type, x: 100, y: 100,
        data: { items: [], files: [source], dragOperationsMask: 1 } });
    }
  } else {
    await (await tab.$('#pick-folder')).uploadFile(source);
  }
  await tab.waitForFunction(() => window.doneAt !== undefined, { timeout: 600_000, polling: 20 });
  clearInterval(sampler);
  const { handedAt, doneAt, summary } = await tab.evaluate(() => ({ handedAt: window.handedAt,
    doneAt: window.doneAt, summary: document.querySelector('#summary').textContent }));
  if (!summary.startsWith(`${count.toLocaleString('en')} file`)) throw new Error(`the page said: ${summary}`);
  await tab.close();
  return { page: doneAt - handedAt, listing: handedAt - uploadAt, memory: peak - baseline };
}

// The floor of any page: a page that only asks the size of each file it is
// handed. Chromium learns a chosen file's size and time from the browser
// process, one file at a time and waiting for each, on the page's thread,
// the first time the page touches the file (reads it, sends it to a worker
// or asks its size); no page can go faster than this.
async function sizesOnly(source) {
  const tab = await browser.newPage();
  await tab.goto(server.url);
  await tab.evaluate(() => {
    document.body.replaceChildren(Object.assign(document.createElement('input'),
      { type: 'file', id: 'sizes', webkitdirectory: true }));
    document.querySelector('#sizes').addEventListener('change', ({ target }) => {
      const started = performance.now();
      let bytes = 0;
      for (const file of target.files) bytes += file.size;
      window.sized = { milliseconds: performance.now() - started, bytes };
    });
  });
  await (await tab.$('#sizes')).uploadFile(source);
  await tab.waitForFunction(() => window.sized !== undefined, { timeout: 600_000, polling: 20 });
  const { milliseconds } = await tab.evaluate(() => window.sized);
  await tab.close();
  return milliseconds;
}

// The floor of a page handed the folder whole: the folder walked through
// the handle the drop gives, every File asked for at once, as the page
// does; then, in a worker, every file read (sixteen at a time, as the page
// reads them), then read once more, as the page does at the end of a small
// file to see it did not change during the read. Resolves to the
// milliseconds from the drop to the end of each step.
async function handleFloor(source) {
  // A blank page, made here, of an origin the page's service worker does
  // not answer for (localhost, secure as 127.0.0.1 is).
  const tab = await browser.newPage();
  await tab.setRequestInterception(true);
  tab.on('request', (request) => request.respond({ status: 200, contentType: 'text/html',
    body: '<!doctype html><title>floor</title><body style="height: 100vh">' }));
  await tab.goto('http://localhost/floor');
  await tab.evaluate(() => {
    const reader = new Worker(URL.createObjectURL(new Blob([`
      const readAll = async (files) => {
        let next = 0;
        await Promise.all(Array.from({ length: 16 }, async () => {
          while (next < files.length) await files[next++].arrayBuffer();
        }));
      };
      onmessage = async ({ data: files }) => {
        await readAll(files);
        postMessage('read');
        await readAll(files);
        postMessage('again');
      };`], { type: 'text/javascript' })));
    for (const type of ['dragenter', 'dragover']) document.addEventListener(type, (event) => event.preventDefault());
    document.addEventListener('drop', async (event) => {
      event.preventDefault();
      const started = performance.now();
      const files = [];
      const walk = async (folder) => {
        const waits = [];
        for await (const handle of folder.values()) {
          waits.push(handle.kind === 'file' ? handle.getFile().then((file) => files.push(file)) : walk(handle));
        }
        await Promise.all(waits);
      };
      await walk(await event.dataTransfer.items[0].getAsFileSystemHandle());
      const floor = { listed: performance.now() - started };
      reader.onmessage = ({ data }) => {
        floor[data] = performance.now() - started;
        if (data === 'again') window.floor = floor;
      };
      reader.postMessage(files);
    });
  });
  const session = await tab.createCDPSession();
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await session.send('Input.dispatchDragEvent', { type, x: 100, y: 100,
      data: { items: [], files: [source], dragOperationsMask: 1 } });
  }
  await tab.waitForFunction(() => window.floor !== undefined, { timeout: 600_000, polling: 20 });
  const floor = await tab.evaluate(() => window.floor);
  await tab.close();
  return floor;
}

try {
  const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');
  console.log(`${cpus()[0].model}, ${cpus().length} processors; ${await browser.version()}; load ${load()}`);
  for (const [what, source, count] of [[`${options.files.toLocaleString('en')} files`, folder, options.files],
    [`one ${options.size} MB world`, big, 1]]) {
    const times = { page: [], listing: [], memory: [], native: [], other: [], otherMemory: [], sizes: [],
      dropped: [], droppedMemory: [], otherDropped: [], handle: [] };
    // One of each untimed, then the sides in turn, the first turning each run.
    commandLine(source);
    await page(source, count);
    await page(source, count, server.url, false, true);
    if (other) await page(source, count, other.url);
    for (let run = 0; run < options.runs; run++) {
      const sides = [() => times.native.push(commandLine(source)), async () => {
        const figures = await page(source, count);
        times.page.push(figures.page);
        times.listing.push(figures.listing);
        times.memory.push((await page(source, count, server.url, true)).memory);
      }, async () => {
        times.dropped.push((await page(source, count, server.url, false, true)).page);
        times.droppedMemory.push((await page(source, count, server.url, true, true)).memory);
      }];
      if (other) {
        sides.push(async () => {
          times.other.push((await page(source, count, other.url)).page);
          times.otherMemory.push((await page(source, count, other.url, true)).memory);
          times.otherDropped.push((await page(source, count, other.url, false, true)).page);
        });
      }
      if (count > 1) sides.push(async () => times.sizes.push(await sizesOnly(source)));
      if (count > 1) sides.push(async () => times.handle.push(await handleFloor(source)));
      if (run % 2) sides.reverse();
      for (const side of sides) await side();
    }
    const [pageTime, native] = [median(times.page), median(times.native)];
    const ms = (values) => values.map(Math.round).join(', ');
    console.log(`${what}: page, chosen through the input, ${Math.round(pageTime)} ms (runs ${ms(times.page)}; the browser's listing ` +
      `before it ${Math.round(median(times.listing))} ms more), vrml-finalize -i ${Math.round(native)} ms ` +
      `(runs ${ms(times.native)}): ratio ${(pageTime / native).toFixed(2)}; ` +
      `with the listing ${((pageTime + median(times.listing)) / native).toFixed(2)}; ` +
      `page's peak memory above the idle page ${Math.round(median(times.memory))} MB ` +
      `(runs ${ms(times.memory)}); load ${load()}`);
    const dropped = median(times.dropped);
    console.log(`  dropped (the page lists the folder itself): ` +
      `${Math.round(dropped)} ms (runs ${ms(times.dropped)}), its listing included: ratio ${(dropped / native).toFixed(2)}; ` +
      `peak memory above the idle page ${Math.round(median(times.droppedMemory))} MB`);
    if (count > 1) {
      const step = (name) => median(times.handle.map((floor) => floor[name]));
      console.log(`  the floor of a page handed the folder whole: listed through the handle ${Math.round(step('listed'))} ms, ` +
        `every file read once ${Math.round(step('read'))} ms (ratio ${(step('read') / native).toFixed(2)}), ` +
        `and once more ${Math.round(step('again'))} ms (ratio ${(step('again') / native).toFixed(2)})`);
    }
    if (count > 1) console.log(`  the page's floor, its thread asking each file's size alone: ${Math.round(median(times.sizes))} ms ` +
      `(runs ${ms(times.sizes)}): ratio ${(median(times.sizes) / native).toFixed(2)}`);
    if (other) {
      console.log(`  ${options.compare}: page ${Math.round(median(times.other))} ms (runs ${ms(times.other)}): ` +
        `ratio ${(median(times.other) / native).toFixed(2)}; peak memory above the idle page ` +
        `${Math.round(median(times.otherMemory))} MB (runs ${ms(times.otherMemory)}); dropped ` +
        `${Math.round(median(times.otherDropped))} ms: ratio ${(median(times.otherDropped) / native).toFixed(2)}`);
    }
  }
} finally {
  await browser.close();
  await server.close();
  await other?.close();
  rmSync(scratch, { recursive: true, force: true });
}
