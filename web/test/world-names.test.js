// The page takes a file in a folder for a world by the names the command
// line's --in-place takes: the command line is run on a folder of names,
// and each name it converted, and only those, the page calls a world's.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { isWorldName, WORLD_ENDINGS } from '../page/world-names.js';
import { commandLineBinary } from './command-line.js';

test('the page and --in-place take the same names for worlds', (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'vrml-finalize-names-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const endings = [...WORLD_ENDINGS, '.WRL', '.Wrz', '.wRl.Gz', '.VRML', '.VRML.GZ', '.gz', '.wrl.bak', '.wrl.z',
    '.wrz.gz', '.vrm', '.vrmlgz', '.vrml.gzip', '.x3dv', '.txt', 'wrl', '.wrl ', '.wr', '.vrml.tgz', '.iv'];
  const names = endings.flatMap((ending) => [`a${ending}`, `wrl${ending}`]);
  const draft = '#VRML Draft #2 V2.0 utf8\nShape { }\n';
  for (const name of names) writeFileSync(join(folder, name), draft);
  const run = spawnSync(commandLineBinary(), ['--in-place', folder], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const converted = names.filter((name) => readFileSync(join(folder, name), 'utf8') !== draft);
  assert.ok(converted.length >= WORLD_ENDINGS.length, 'the command line converted nothing: nothing tested');
  assert.deepEqual(names.filter((name) => isWorldName(`folder/${name}`)), converted);
});
