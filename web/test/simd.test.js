// The name search's WebAssembly SIMD path against the plain one, in
// WebAssembly: the check that the wasm preset builds beside the package.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const check = fileURLToPath(new URL('../../build/wasm/web/name_search_check.js', import.meta.url));

test('the SIMD name search finds what the plain one finds', { skip: !existsSync(check) &&
  'build/wasm/web/name_search_check.js is missing: run `cmake --workflow --preset wasm`' }, () => {
  const run = spawnSync(process.execPath, [check], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.match(run.stdout, /^\d+ searches agree\n$/);
});
