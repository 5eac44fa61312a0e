// Peak memory, time and the longest main-thread task of the page (and the
// package in node) for one large world and a folder of many small files.
//
//   cmake --workflow --preset wasm && npm --prefix web ci && npm --prefix web run build
//   node bench/web_memory.mjs [--size MB] [--files N] [--site DIR]
//
// The browser's memory is the proportional set size (shared pages counted
// once) of all of Chromium's processes, read from /proc every 50 ms (Linux),
// less what they held before the files were chosen. The zip is saved as a download (the way
// every browser can), not through the File System Access API.
import { spawnSync } from 'node:child_process';
import { createReadStream, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync,
  writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { Readable } from 'node:stream';
import { fileURLToPath } from 'node:url';

import { largeWorld } from './large_world.mjs';

const root = fileURLToPath(new URL('..', import.meta.url));
const options = { size: 200, files: 2000, site: join(root, 'web/dist/site') };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  options[name] = ['site', 'child', 'path'].includes(name) ? process.argv[i + 1] : Number(process.argv[i + 1]);
}

// In a child process: one conversion in node, its time and peak memory.
if (options.child) {
  const { finalize, finalizeStream } = await import('../web/src/index.js');
  const path = options.path;
  const started = performance.now();
  if (options.child === 'finalize') {
    await finalize(readFileSync(path));
  } else {
    const stream = finalizeStream();
    await Readable.toWeb(createReadStream(path)).pipeThrough(stream)
      .pipeTo(new WritableStream({ write() {} }));
    await stream.result;
  }
  console.log(JSON.stringify({ milliseconds: performance.now() - started,
    peakMB: process.resourceUsage().maxRSS / 1024 }));
  process.exit(0);
}

const { launch, pageSavingTo, serve } = await import('../web/test/browser.js');

// Memory of `pid` and every process under it, in MB.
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
      // Proportional: pages shared between the processes are counted once.
      const rollup = readFileSync(`/proc/${id}/smaps_rollup`, 'utf8');
      kilobytes += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch { /* gone meanwhile */ }
    for (const child of children.get(id) ?? []) walk(child);
  };
  walk(pid);
  return kilobytes / 1024;
}

const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-memory-'));
const big = join(scratch, 'big.wrl');
writeFileSync(big, Buffer.from(largeWorld(options.size), 'latin1'));
const folder = join(scratch, 'folder');
const lamp = readFileSync(join(root, 'examples/spinning_lamp.wrl'));
for (let i = 0; i < options.files; i++) {
  const dir = join(folder, `part${Math.floor(i / 100)}`);
  mkdirSync(dir, { recursive: true });
  // Mostly drafts; every tenth final, every twentieth no world at all.
  if (i % 20 === 19) writeFileSync(join(dir, `notes${i}.txt`), `notes ${i}\n`);
  else if (i % 10 === 9) writeFileSync(join(dir, `w${i}.wrl`), Buffer.from(`#VRML V2.0 utf8\n# ${i}\n`));
  else writeFileSync(join(dir, `w${i}.wrl`), Buffer.concat([lamp, Buffer.from(`# ${i}\n`)]));
}

console.log(`${cpus()[0].model}, ${cpus().length} cores; node ${process.version}`);
for (const kind of ['finalize', 'stream']) {
  const run = spawnSync(process.execPath, [fileURLToPath(import.meta.url), '--child', kind, '--path', big],
    { encoding: 'utf8' });
  const figures = run.status === 0 ? JSON.parse(run.stdout) : { error: run.stderr.trim().split('\n').at(-1) };
  console.log(`node, ${options.size} MB world, ${kind}: ${JSON.stringify(figures, (k, v) => (typeof v === 'number' ? Math.round(v) : v))}`);
}

const server = await serve(options.site);
const browser = await launch();
const downloads = join(scratch, 'downloads');
mkdirSync(downloads);
try {
  console.log(`${await browser.version()}`);
  for (const [what, input, picker, count] of [
    [`${options.size} MB world`, big, '#pick-files', 1],
    [`${options.files}-file folder`, folder, '#pick-folder', options.files]]) {
    const page = await pageSavingTo(browser, downloads);
    await page.evaluateOnNewDocument(() => {
      // When the browser handed the files over, and when the page first said so.
      document.addEventListener('change', () => { window.handedAt ??= performance.now(); }, true);
      new MutationObserver(() => {
        if (document.querySelector('#summary')?.textContent) window.shownAt ??= performance.now();
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    await page.goto(server.url);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const pid = browser.process().pid;
    const baseline = treeMemory(pid);
    let peak = baseline;
    const sampler = setInterval(() => { peak = Math.max(peak, treeMemory(pid)); }, 50);
    const started = performance.now();
    await (await page.$(picker)).uploadFile(input);
    await page.waitForFunction(() => document.querySelector('#summary').textContent !== '',
      { timeout: 600_000, polling: 10 });
    const feedback = performance.now() - started;
    const arrived = await page.evaluate(() => performance.now());
    const shown = await page.evaluate(() => window.shownAt - window.handedAt);
    // "2000 files:" on the first pages, "2,000 files:" since.
    await page.waitForFunction((n) => new RegExp(`^(${n}|${n.toLocaleString('en')}) files?:`).test(
      document.querySelector('#summary').textContent), { timeout: 600_000 }, count);
    const converted = performance.now() - started;
    for (const name of readdirSync(downloads)) rmSync(join(downloads, name));
    const zipStarted = performance.now();
    await page.click('#download-all');
    let zip = null;
    while (!zip) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      zip = readdirSync(downloads).find((name) => name.endsWith('.zip'));
    }
    const zipped = performance.now() - zipStarted;
    clearInterval(sampler);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const tasks = await page.evaluate(() => window.tasks);
    const longest = (from) => Math.max(0, ...tasks.filter(([start]) => start >= from).map(([, d]) => d));
    console.log(`browser, ${what}: first feedback ${Math.round(shown)} ms after the browser handed the files over ` +
      `(${Math.round(feedback)} ms after the upload began), converted ${Math.round(converted)} ms, ` +
      `zip ${Math.round(zipped)} ms (${(statSync(join(downloads, zip)).size / 1048576).toFixed(1)} MB); ` +
      `peak memory ${Math.round(peak)} MB (${Math.round(peak - baseline)} MB above the ${Math.round(baseline)} MB before); ` +
      `longest main-thread task ${Math.round(longest(arrived))} ms once the files were in the page, ` +
      `${Math.round(longest(0))} ms counting the browser's own listing of them`);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(scratch, { recursive: true, force: true });
}
