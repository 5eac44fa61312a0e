// A world read from a zip against the same world chosen alone, in headless
// Chromium: the time from the choice to "1 file: 1 converted", in fresh
// pages, the two alternated run by run, and their ratio; the plain world
// is the floor.
//
//   cmake --workflow --preset wasm && npm --prefix web ci && npm --prefix web run build
//   node bench/page_bundle.mjs [--size MB] [--runs N]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { largeWorld } from './large_world.mjs';
import { launch, pageSavingTo, serve } from '../web/test/browser.js';

const root = fileURLToPath(new URL('..', import.meta.url));
const options = { size: 200, runs: 3 };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-page-bundle-'));
const world = join(scratch, 'big.wrl');
const zip = join(scratch, 'big.zip');
writeFileSync(world, largeWorld(options.size), 'latin1');
const zipped = spawnSync('zip', ['-q', '-j', zip, world]);
if (zipped.status !== 0) throw new Error(`zip: ${zipped.stderr}`);

const server = await serve(join(root, 'web/dist/site'));
const browser = await launch();
const times = { plain: [], zip: [] };
try {
  console.log(`${cpus()[0].model}, ${cpus().length} cores; ${await browser.version()}; ` +
    `${(statSync(world).size / 1024 / 1024).toFixed(0)} MB world, ${(statSync(zip).size / 1024 / 1024).toFixed(1)} MB zipped`);
  for (let run = 0; run < options.runs; run++) {
    for (const [kind, path] of [['plain', world], ['zip', zip]]) {
      const downloads = mkdtempSync(join(scratch, 'downloads-'));
      const page = await pageSavingTo(browser, downloads);
      await page.goto(server.url);
      const start = Date.now();
      await (await page.$('#pick-files')).uploadFile(path);
      await page.waitForFunction(() => /^1 file: 1 converted/.test(document.querySelector('#summary').textContent),
        { timeout: 600_000, polling: 20 });
      times[kind].push(Date.now() - start);
      await page.close();
      rmSync(downloads, { recursive: true, force: true });
    }
    console.log(`run ${run + 1}: alone ${times.plain.at(-1)} ms, in a zip ${times.zip.at(-1)} ms`);
  }
  console.log(`median: alone ${median(times.plain)} ms, in a zip ${median(times.zip)} ms, ` +
    `zip / alone ${(median(times.zip) / median(times.plain)).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
  rmSync(scratch, { recursive: true, force: true });
}
