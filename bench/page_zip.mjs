// The page's zip against its conversion, in headless Chromium: a folder
// holding one large draft world is chosen, converted, then zipped as a
// download; the time from the choice to "1 file: 1 converted" against the
// time from the click to the zip on disk, in fresh pages, run by run.
//
//   cmake --workflow --preset wasm && npm --prefix web ci && npm --prefix web run build
//   node bench/page_zip.mjs [--size MB] [--runs N]
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { largeWorld } from './large_world.mjs';
import { launch, pageSavingTo, serve } from '../web/test/browser.js';

const root = fileURLToPath(new URL('..', import.meta.url));
const options = { size: 200, runs: 3, site: join(root, 'web/dist/site') };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  options[name] = name === 'site' ? process.argv[i + 1] : Number(process.argv[i + 1]);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-page-zip-'));
const folder = join(scratch, 'big');
mkdirSync(folder);
writeFileSync(join(folder, 'big.wrl'), largeWorld(options.size), 'latin1');

const server = await serve(options.site);
const browser = await launch();
const times = { converted: [], zipped: [] };
try {
  console.log(`${cpus()[0].model}, ${cpus().length} cores; ${await browser.version()}; ` +
    `${(statSync(join(folder, 'big.wrl')).size / 1024 / 1024).toFixed(0)} MB world`);
  for (let run = 0; run < options.runs; run++) {
    const downloads = mkdtempSync(join(scratch, 'downloads-'));
    const page = await pageSavingTo(browser, downloads);
    await page.goto(server.url);
    let start = Date.now();
    await (await page.$('#pick-folder')).uploadFile(folder);
    await page.waitForFunction(() => /^1 file: 1 converted/.test(document.querySelector('#summary').textContent),
      { timeout: 600_000, polling: 20 });
    times.converted.push(Date.now() - start);
    start = Date.now();
    await page.click('#download-all');
    let zip;
    while (!(zip = readdirSync(downloads).find((name) => name.endsWith('.zip')))) await wait(20);
    times.zipped.push(Date.now() - start);
    console.log(`run ${run + 1}: converted in ${times.converted.at(-1)} ms, zipped in ${times.zipped.at(-1)} ms ` +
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
