// Builds the package's CommonJS entry, dist/index.cjs (what `require`
// finds, through package.json's "require" condition), from src/index.js and
// the WebAssembly module; its types, dist/index.d.cts, are src/index.d.ts.
// node before 20.19 cannot `require` an ES module at all, and the package
// is for node 20.14 and later. pako stays a dependency of its own: `require`
// finds its CommonJS build, whose deflate writes the same bytes.
import { copyFile, mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

import * as esbuild from 'esbuild';

import './check-built.mjs';

const web = fileURLToPath(new URL('..', import.meta.url));
await mkdir(`${web}/dist`, { recursive: true });
await esbuild.build({
  entryPoints: [`${web}/src/index.js`],
  outfile: `${web}/dist/index.cjs`,
  bundle: true,
  format: 'cjs',
  platform: 'neutral',
  target: 'node20',
  external: ['pako'],
  legalComments: 'inline',
  banner: { js: '// vrml-finalize for CommonJS, built from src/index.js by scripts/build-package.mjs.' },
  logLevel: 'warning',
  // The emscripten module reads import.meta.url only to find a .wasm file
  // beside it in a browser, and it has none: the wasm is inside.
  logOverride: { 'empty-import-meta': 'silent' },
});
await copyFile(`${web}/src/index.d.ts`, `${web}/dist/index.d.cts`);
