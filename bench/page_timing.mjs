// Times the page (web/dist/site) in headless Chromium: how long its worker
// takes to convert the example world and a large generated one, against a
// floor measured in the same page and run: a worker that reads the same
// file and copies its bytes once, with nothing converted.
//
//   cmake --workflow --preset wasm && npm --prefix web ci && npm --prefix web run build
//   node bench/page_timing.mjs [--size MB] [--runs N]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { largeWorld } from './large_world.mjs';
import { gzipSync } from 'node:zlib';

import { launch, serve } from '../web/test/browser.js';

const root = fileURLToPath(new URL('..', import.meta.url));
const options = { size: 20, runs: 5 };
for (let i = 2; i < process.argv.length; i += 2) {
  options[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-page-timing-'));
const worlds = {
  example: join(root, 'examples/spinning_lamp.wrl'),
  [`${options.size} MB`]: join(scratch, 'large.wrl'),
  [`${options.size} MB, gzip-compressed`]: join(scratch, 'large.wrl.gz'),
};
const large = Buffer.from(largeWorld(options.size), 'latin1');
writeFileSync(worlds[`${options.size} MB`], large);
writeFileSync(worlds[`${options.size} MB, gzip-compressed`], gzipSync(large));

const server = await serve(join(root, 'web/dist/site'));
const browser = await launch();
try {
  console.log(`${cpus()[0].model}, ${cpus().length} cores; ${(await browser.version())}`);
  for (const [name, path] of Object.entries(worlds)) {
    const times = { first: [], again: [], floor: [] };
    for (let run = 0; run < options.runs; run++) {
      const page = await browser.newPage();
      await page.goto(server.url);
      // The page's own figure, from its worker: a fresh page (the
      // WebAssembly is started for the first file), then the same file again.
      for (const kind of ['first', 'again']) {
        await (await page.$('#pick-files')).uploadFile(path);
        await page.waitForFunction(() => /converted/.test(document.querySelector('#summary').textContent) &&
          document.querySelector('#files .time').textContent !== '', { timeout: 120_000 });
        times[kind].push(parseFloat(await page.$eval('#files .time', (e) => e.textContent)));
        await page.evaluate(() => { document.querySelector('#files .time').textContent = ''; });
      }
      // The floor: read the file in a worker and copy it out, nothing more.
      await page.evaluate(() => {
        const input = Object.assign(document.createElement('input'), { type: 'file', id: 'floor' });
        document.body.append(input);
      });
      await (await page.$('#floor')).uploadFile(path);
      times.floor.push(await page.evaluate(() => new Promise((resolve) => {
        const source = `onmessage = async ({ data }) => {
          const started = performance.now();
          const bytes = new Uint8Array(await data.arrayBuffer()).slice();
          postMessage({ milliseconds: performance.now() - started, bytes }, [bytes.buffer]);
        };`;
        const worker = new Worker(URL.createObjectURL(new Blob([source])));
        worker.onmessage = ({ data }) => resolve(data.milliseconds);
        worker.postMessage(document.querySelector('#floor').files[0]);
      })));
      await page.close();
    }
    const floor = median(times.floor);
    console.log(`${name}: first file in a fresh page ${median(times.first)} ms, ` +
      `again ${median(times.again)} ms, floor (read and copy) ${floor.toFixed(1)} ms; ` +
      // The floor of a compressed file copies the compressed bytes only: no ratio there.
      (path.endsWith('.gz') ? '' : `ratio again/floor ${(median(times.again) / floor).toFixed(1)} `) +
      `(medians of ${options.runs}; all: ${JSON.stringify(times)})`);
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(scratch, { recursive: true, force: true });
}
