// Stop in the page, and its rows for screen readers, in headless Chromium:
// a folder of 2,000 small worlds is chosen, Stop is pressed once 100 are
// converted, and the script prints what the status said in the click's own
// task, how long after the click it first gave its final count, and how
// many of the list's items Chromium's accessibility tree holds whole (with
// their Remove button). Each --site is a built page (dist/site), so that a
// build before a change and one after can be run side by side, alternated.
//
//   cmake --workflow --preset wasm && npm --prefix web ci && npm --prefix web run build
//   node bench/page_stop.mjs [--runs N] [--site DIR]...
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, newPage, serve } from '../web/test/browser.js';

const root = fileURLToPath(new URL('..', import.meta.url));
const options = { runs: 3, sites: [] };
for (let i = 2; i < process.argv.length; i += 2) {
  if (process.argv[i] === '--site') options.sites.push(process.argv[i + 1]);
  else options[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);
}
if (options.sites.length === 0) options.sites.push(join(root, 'web/dist/site'));

const lamp = readFileSync(join(root, 'examples/spinning_lamp.wrl'));
const lampFinal = readFileSync(join(root, 'examples/spinning_lamp.final.wrl'));
const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-page-stop-'));
const folder = join(scratch, 'many');
for (let i = 0; i < 2000; i++) {
  const part = join(folder, `part${Math.floor(i / 200)}`);
  mkdirSync(part, { recursive: true });
  writeFileSync(join(part, `w${String(i).padStart(4, '0')}.wrl`), i % 10 === 9 ? lampFinal : lamp);
}

const browser = await launch();
try {
  console.log(`${cpus()[0].model}, ${cpus().length} cores; ${await browser.version()}; ` +
    `load ${loadavg().map((n) => n.toFixed(1)).join(' ')}`);
  for (let run = 0; run < options.runs; run++) {
    for (const site of options.sites) {
      const server = await serve(site);
      const page = await newPage(browser);
      await page.setViewport({ width: 1280, height: 900 });
      await page.goto(server.url);
      await (await page.$('#pick-folder')).uploadFile(folder);
      await page.waitForFunction(() => [...document.querySelectorAll('#files .verdict')]
        .filter((v) => v.textContent.startsWith('Converted')).length >= 100, { polling: 20, timeout: 120_000 });
      const inTheClick = await page.evaluate(() => {
        const summary = document.querySelector('#summary');
        const start = performance.now();
        window.final = new Promise((resolve) => {
          const check = () => /^2,000 files/.test(summary.textContent) &&
            resolve([performance.now() - start, summary.textContent]);
          new MutationObserver(check).observe(summary, { childList: true, characterData: true, subtree: true });
          document.querySelector('#stop').click();
          check();
        });
        return summary.textContent;
      });
      const [after, final] = await page.evaluate(() => window.final);
      await page.waitForFunction(() => document.querySelectorAll('#files li').length === 2000);
      const { nodes } = await (await page.createCDPSession()).send('Accessibility.getFullAXTree');
      const byId = new Map(nodes.map((node) => [node.nodeId, node]));
      const removable = (node) => (node.childIds ?? []).some((id) => {
        const child = byId.get(id);
        return child && ((!child.ignored && child.role?.value === 'button' && /^Remove /.test(child.name?.value)) ||
          removable(child));
      });
      const items = nodes.filter((node) => !node.ignored && node.role?.value === 'listitem');
      console.log(`run ${run + 1}, ${site}: in the click "${inTheClick}"; final ${Math.round(after)} ms after ` +
        `it: "${final}"; ${items.filter(removable).length} of ${items.length} list items whole`);
      await page.close();
      await server.close();
    }
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
