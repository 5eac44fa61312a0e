// The page's zip against its conversion, in headless Chromium: a folder
// holding one large draft world is chosen, converted, then zipped as a
// download; the time from the choice to "1 file: 1 converted" against the
// time from the click to the zip on disk, in fresh pages, run by run.
// With --corpus, the folder holds instead the real worlds of DIR (its
// `*.wrl` files, with the draft header in place of their first line).
//
//   cmake --workflow --preset wasm && npm --prefix web ci && npm --prefix web run build
//   node bench/page_zip.mjs [--size MB] [--runs N] [--corpus DIR]
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { largeWorld } from './large_world.mjs';
import { launch, pageSavingTo, serve } from '../web/test/browser.js';

const root = fileURLToPath(new URL('..', import.meta.url));
const options = { size: 200, runs: 3, site: join(root, 'web/dist/site') };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  options[name] = name === 'site' || name === 'corpus' ? process.argv[i + 1] : Number(process.argv[i + 1]);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-page-zip-'));
const folder = join(scratch, 'big');
mkdirSync(folder);
let count = 1;
if (options.corpus) {
  const names = readdirSync(options.corpus, { recursive: true }).filter((name) => name.endsWith('.wrl'));
  for (const name of names) {
    const text = readFileSync(join(options.corpus, name));
    writeFileSync(join(folder, name.replaceAll('/', '_')),
      Buffer.concat([Buffer.from('#VRML Draft #2 V2.0 utf8'), text.subarray(text.indexOf('\n'))]));
  }
  count = names.length;
} else {
  writeFileSync(join(folder, 'big.wrl'), largeWorld(options.size), 'latin1');
}
const bytes = readdirSync(folder).reduce((sum, name) => sum + statSync(join(folder, name)).size, 0);
const done = new RegExp(`^${count.toLocaleString('en')} files?: ${count.toLocaleString('en')} converted`);

const server = await serve(options.site);
const browser = await launch();
const times = { converted: [], zipped: [] };
try {
  console.log(`${cpus()[0].model}, ${cpus().length} cores; ${await browser.version()}; ` +
    `${count} ${count === 1 ? 'world' : 'worlds'}, ${(bytes / 1024 / 1024).toFixed(1)} MB; load ${loadavg()[0].toFixed(2)}`);
  for (let run = 0; run < options.runs; run++) {
    const downloads = mkdtempSync(join(scratch, 'downloads-'));
    const page = await pageSavingTo(browser, downloads);
    await page.goto(server.url);
    let start = Date.now();
    await (await page.$('#pick-folder')).uploadFile(folder);
    await page.waitForFunction((source) => new RegExp(source).test(document.querySelector('#summary').textContent),
      { timeout: 600_000, polling: 20 }, done.source);
    times.converted.push(Date.now() - start);
    start = Date.now();
    await page.click('#download-all');
    await page.waitForFunction(() => /The zip went/.test(document.querySelector('#summary').textContent),
      { timeout: 600_000, polling: 20 });
    const said = Date.now() - start;
    let zip;
    while (!(zip = readdirSync(downloads).find((name) => name.endsWith('.zip')))) await wait(20);
    times.zipped.push(Date.now() - start);
    console.log(`run ${run + 1}: converted in ${times.converted.at(-1)} ms, zipped in ${times.zipped.at(-1)} ms, ` +
      `zip / conversion ${(times.zipped.at(-1) / times.converted.at(-1)).toFixed(2)}, the status saying so ` +
      `after ${said} ms ` +
      `(${(statSync(join(downloads, zip)).size / 1024 / 1024).toFixed(1)} MB)`);
    await page.close();
    rmSync(downloads, { recursive: true, force: true });
  }
  console.log(`median: converted ${median(times.converted)} ms, zipped ${median(times.zipped)} ms, ` +
    `zip / conversion ${(median(times.zipped) / median(times.converted)).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
  rmSync(scratch, { recursive: true, force: true });
}
