// Figures for the page (not a test): node test/measure-page.mjs SITE_DIR
// 2,000 files: how often the status changes, how long they take; the share
// of a phone's screen the toolbar covers once the list is scrolled; a 200 MB
// draft world: how long its zip takes, and how long a small file chosen
// during that zip waits.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, pageSavingTo, serve } from './browser.js';

const site = process.argv[2] ?? fileURLToPath(new URL('../dist/site', import.meta.url));
const examples = fileURLToPath(new URL('../../examples', import.meta.url));
const lamp = readFileSync(`${examples}/spinning_lamp.wrl`);
const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-measure-'));
const server = await serve(site);
const browser = await launch();
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freshPage() {
  const downloads = mkdtempSync(join(scratch, 'downloads-'));
  const page = await pageSavingTo(browser, downloads);
  await page.evaluateOnNewDocument(() => {
    window.changes = 0;
    document.addEventListener('DOMContentLoaded', () => {
      new MutationObserver(() => window.changes++).observe(document.querySelector('#summary'),
        { childList: true, characterData: true, subtree: true });
    });
  });
  await page.goto(server.url);
  return { page, downloads };
}
const done = (page, count) => page.waitForFunction((n) => new RegExp(`^${n.toLocaleString('en')} files?:`)
  .test(document.querySelector('#summary').textContent), { timeout: 600_000, polling: 50 }, count);

// 2,000 files.
const many = join(scratch, 'many');
for (let i = 0; i < 2000; i++) {
  mkdirSync(join(many, `part${Math.floor(i / 100)}`), { recursive: true });
  writeFileSync(join(many, `part${Math.floor(i / 100)}`, `w${i}.wrl`), Buffer.concat([lamp, Buffer.from(`# ${i}\n`)]));
}
{
  const { page } = await freshPage();
  const start = Date.now();
  await (await page.$('#pick-folder')).uploadFile(many);
  await done(page, 2000);
  console.log(`2,000 files: ${Date.now() - start} ms, ${await page.evaluate(() => window.changes)} status changes`);
  for (const [width, height] of [[390, 844], [360, 640]]) {
    // Not isMobile: puppeteer reloads the page to change that, emptying the list.
    await page.setViewport({ width, height });
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight / 2));
    await wait(200);
    const covered = await page.evaluate(() => {
      const r = document.querySelector('.toolbar').getBoundingClientRect();
      return Math.max(0, Math.min(r.bottom, innerHeight) - Math.max(r.top, 0)) / innerHeight;
    });
    console.log(`toolbar at ${width}x${height}, scrolled: ${(covered * 100).toFixed(0)}% of the screen`);
  }
  await page.close();
}
{
  const { page } = await freshPage();
  const start = Date.now();
  await (await page.$('#pick-folder')).uploadFile(many);
  await wait(2000);
  await (await page.$('#pick-folder')).uploadFile(many);
  await done(page, 2000);
  console.log(`2,000 files, chosen again 2 s in: ${Date.now() - start} ms`);
  await page.close();
}

// A 200 MB draft world, zipped; a 63-byte file chosen during the zip.
const big = join(scratch, 'big');
mkdirSync(big);
{
  const body = lamp.subarray(lamp.indexOf('\n') + 1);
  const parts = [lamp];
  let size = lamp.length;
  while (size < 200 * 1024 * 1024) { parts.push(body); size += body.length; }
  writeFileSync(join(big, 'big.wrl'), Buffer.concat(parts));
}
const small = join(scratch, 'small.wrl');
writeFileSync(small, '#VRML Draft #2 V2.0 utf8\nTransform { children [ ] } # 63 bytes...\n'.slice(0, 63));
{
  const { page, downloads } = await freshPage();
  let start = Date.now();
  await (await page.$('#pick-folder')).uploadFile(big);
  await done(page, 1);
  console.log(`200 MB world converted: ${Date.now() - start} ms`);
  start = Date.now();
  await page.click('#download-all');
  await wait(500);
  const smallStart = Date.now();
  await (await page.$('#pick-files')).uploadFile(small);
  await page.waitForFunction(() => [...document.querySelectorAll('#files li')].some((li) =>
    li.querySelector('.name').textContent === 'small.wrl' && /^Converted/.test(li.querySelector('.verdict').textContent)),
  { timeout: 600_000, polling: 50 });
  console.log(`63-byte file chosen during the zip: done after ${Date.now() - smallStart} ms`);
  while (!readdirSync(downloads).includes('big-final.zip') && !readdirSync(downloads).includes('vrml-final.zip')) await wait(50);
  console.log(`200 MB zip: ${Date.now() - start} ms`);
  await page.close();
}
await browser.close();
await server.close();
rmSync(scratch, { recursive: true, force: true });
