// Before `npm pack`: the package is nothing without its WebAssembly.
import { existsSync } from 'node:fs';

const wasm = new URL('../dist/vrml_finalize_wasm.js', import.meta.url);
if (!existsSync(wasm)) {
  console.error('web/dist/vrml_finalize_wasm.js is missing: run `cmake --workflow --preset wasm` first');
  process.exit(1);
}
