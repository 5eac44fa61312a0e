// The before and after view's marks: the runs put back together are the two
// texts, and what is marked is exactly what the conversion changed.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { finalize } from '../src/index.js';
import { markChanges } from '../page/marks.js';
import { examples } from './command-line.js';
import { randomWorld, seededRandom } from './worlds.js';

const joined = (runs) => runs.map((run) => run.text).join('');
const marked = (runs) => runs.filter((run) => run.marked).map((run) => run.text);
const lines = (text) => text.split('\n').length;

test('a generated world: whole texts, one mark per renamed word', async () => {
  const world = randomWorld(seededRandom(11), 50_000);
  const { output, report } = await finalize(world);
  const view = markChanges(world, output);
  const decoder = new TextDecoder();
  assert.equal(joined(view.before), decoder.decode(world));
  assert.equal(joined(view.after), decoder.decode(output));
  assert.equal(view.cut, false);
  assert.equal(view.headerChanged, true);
  const renamed = [...report.matchAll(/^Replaced (\d+) /gm)].reduce((sum, m) => sum + Number(m[1]), 0);
  assert.equal(marked(view.after).length, renamed + 1);
  assert.equal(marked(view.before).length, renamed + 1);
});

test('a limit cuts both sides at the same word', async () => {
  const world = randomWorld(seededRandom(12), 300_000);
  const { output } = await finalize(world);
  const view = markChanges(world, output, 100_000);
  const decoder = new TextDecoder();
  const before = joined(view.before);
  const after = joined(view.after);
  assert.equal(view.cut, true);
  assert.ok(before.length >= 100_000 / 3 && new TextEncoder().encode(before).length < 110_000);
  assert.ok(decoder.decode(world).startsWith(before));
  assert.ok(decoder.decode(output).startsWith(after));
  assert.equal(lines(before), lines(after));
});

test('a final world: nothing marked where nothing changed', async () => {
  const text = readFileSync(`${examples}/spinning_lamp.final.wrl`);
  const { output, header } = await finalize(text);
  assert.equal(header, 'final');
  const view = markChanges(text, output);
  assert.deepEqual(marked(view.before), []);
  assert.equal(view.headerChanged, false);
});

test('a draft behind a byte-order mark: the mark stays unmarked, the header and the words are marked', async () => {
  const lamp = readFileSync(`${examples}/spinning_lamp.wrl`);
  const world = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), lamp]);
  const { output, report } = await finalize(world, { markBeforeHeader: true });
  const view = markChanges(world, output);
  assert.equal(view.headerChanged, true);
  assert.equal(view.cut, false);
  assert.equal(marked(view.before)[0], '#VRML Draft #2 V2.0 utf8');
  assert.equal(marked(view.after)[0], '#VRML V2.0 utf8');
  const renamed = [...report.matchAll(/^Replaced (\d+) /gm)].reduce((sum, m) => sum + Number(m[1]), 0);
  assert.equal(renamed, 13);
  assert.equal(marked(view.after).length, renamed + 1);
  assert.equal(joined(view.after), new TextDecoder().decode(output));
});
