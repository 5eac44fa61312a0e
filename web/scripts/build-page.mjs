// Builds the page: one self-contained dist/site/index.html, with the style,
// the script and the worker (the WebAssembly inside it) all inline, so that
// it works from any static host and from a file opened in the browser
// (where a page may load no module and no worker by URL).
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
