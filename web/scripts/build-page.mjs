// Builds the page: one self-contained dist/site/index.html, with the style,
// the script and the worker (the WebAssembly inside it) all inline, so that
// it works from any static host and from a file opened in the browser
// (where a page may load no module and no worker by URL); beside it, for
// hosts, a manifest, an icon and a service worker for use offline.
import { createHash } from 'node:crypto';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

import * as esbuild from 'esbuild';

import './check-built.mjs';

const web = fileURLToPath(new URL('..', import.meta.url));
const common = {
  bundle: true,
  format: 'iife',
  minify: true,
  write: false,
  target: 'es2020',
  legalComments: 'none',
  // The emscripten module reads import.meta.url only to find a .wasm file
  // beside it, and it has none: the wasm is inside.
  logOverride: { 'empty-import-meta': 'silent' },
};

const worker = await esbuild.build({ ...common, entryPoints: [`${web}/page/worker.js`] });
const main = await esbuild.build({
  ...common,
  entryPoints: [`${web}/page/main.js`],
  define: { WORKER_SOURCE: JSON.stringify(worker.outputFiles[0].text) },
});
// Inline text must not end the element it stands in.
const inline = (text, tag) => text.replace(new RegExp(`</${tag}`, 'gi'), `<\\/${tag}`);
const template = await readFile(`${web}/page/index.html`, 'utf8');
const style = await readFile(`${web}/page/style.css`, 'utf8');
const html = template
  .replace('/*STYLE*/', () => inline(style, 'style'))
  .replace('/*SCRIPT*/', () => inline(main.outputFiles[0].text, 'script'));
await mkdir(`${web}/dist/site`, { recursive: true });
await writeFile(`${web}/dist/site/index.html`, html);
console.log(`dist/site/index.html: ${(html.length / 1024).toFixed(0)} KB`);

// For hosts (a page opened from a file has no service worker and needs
// none): the manifest and icon that make the page installable, and the
// service worker that keeps it for use with no network, named after the
// files it keeps so that a new page replaces them.
const manifest = await readFile(`${web}/page/manifest.webmanifest`, 'utf8');
const icon = await readFile(`${web}/page/icon.svg`, 'utf8');
const digest = createHash('sha256').update(html).update(manifest).update(icon).digest('hex').slice(0, 16);
const serviceWorker = (await readFile(`${web}/page/sw.js`, 'utf8')).replace('/*DIGEST*/', digest);
await writeFile(`${web}/dist/site/manifest.webmanifest`, manifest);
await writeFile(`${web}/dist/site/icon.svg`, icon);
await writeFile(`${web}/dist/site/sw.js`, serviceWorker);
