// The package against the command line: the same bytes, verdict and report
// for the example world, generated worlds, compressed worlds and every kind
// of first line.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { finalize, FinalizeError } from '../src/index.js';
import { examples, runCommandLine } from './command-line.js';
import { randomWorld, seededRandom } from './worlds.js';

const lamp = readFileSync(`${examples}/spinning_lamp.wrl`);
const lampFinal = readFileSync(`${examples}/spinning_lamp.final.wrl`);
const DRAFT = '#VRML Draft #2 V2.0 utf8';
const FINAL = '#VRML V2.0 utf8';

// Converts `input` both ways and checks that they agree; returns the result.
async function sameAsCommandLine(input, what) {
  const expected = runCommandLine(input);
  const result = await finalize(input);
  if (expected.status !== 0) {
    assert.match(expected.stderr, /^Illegal Vrml 2\.0 Draft 2: line 1$/m, what);
    assert.equal(result.header, 'illegal', what);
    assert.equal(result.output.length, 0, what);
    return result;
  }
  assert.equal(result.header,
    /Warning: file has final draft header/.test(expected.stderr) ? 'final' : 'draft', what);
  const output = result.compressed ? zlib.gunzipSync(result.output) : result.output;
  const expectedOutput = result.compressed ? zlib.gunzipSync(expected.output) : expected.output;
  assert.ok(Buffer.from(output).equals(expectedOutput), `${what}: output differs`);
  assert.equal(result.report, expected.report, what);
  return result;
}

test('the example world: the committed final world and report', async () => {
  const result = await sameAsCommandLine(lamp, 'example');
  assert.ok(Buffer.from(result.output).equals(lampFinal));
  assert.equal(result.report, readFileSync(`${examples}/spinning_lamp.report`, 'utf8'));
  assert.equal(result.header, 'draft');
  assert.equal(result.compressed, false);
});

test('generated worlds with every rule, small and across several pieces', async () => {
  for (const [seed, size] of [[1, 2000], [2, 20_000], [3, 200_000], [4, 3_300_000]]) {
    const world = randomWorld(seededRandom(seed), size);
    const result = await sameAsCommandLine(world, `seed ${seed}`);
    // The larger worlds make every one of the 17 rules fire.
    if (size >= 200_000) assert.equal(result.report.match(/^Replaced /gm).length, 17, `seed ${seed}`);
  }
});

test('every kind of first line', async () => {
  const body = '\nDEF S Switch { whichChild 0 choices [ ] }\nROUTE T.fraction TO I.set_values\n';
  const cases = [
    ['draft', `${DRAFT}${body}`],
    ['draft, more on its line', `${DRAFT} keys values${body}`],
    ['draft, words glued on', `${DRAFT}keys${body}`],
    ['draft, carriage return', `${DRAFT}\r${body}`],
    ['draft alone, no line end', DRAFT],
    ['final', `${FINAL}${body}`],
    ['final, glued on', `${FINAL}x${body}`],
    ['empty', ''],
    ['VRML 1.0', `#VRML V1.0 ascii${body}`],
    ['a blank first', ` ${DRAFT}${body}`],
    ['a byte-order mark first', `\ufeff${DRAFT}${body}`],
    ['other case', `#vrml draft #2 v2.0 utf8${body}`],
    ['half a header', '#VRML Draft'],
    ['header on line two', `\n${DRAFT}${body}`],
  ];
  for (const [what, text] of cases) await sameAsCommandLine(Buffer.from(text), what);
});

test('compressed worlds come out compressed; damaged ones are refused', async () => {
  const world = randomWorld(seededRandom(7), 100_000);
  const gzipped = zlib.gzipSync(lamp);
  const good = [
    ['the example', gzipped],
    ['a generated world', zlib.gzipSync(world)],
    ['two members', Buffer.concat([zlib.gzipSync(world.subarray(0, 5000)),
      zlib.gzipSync(world.subarray(5000))])],
    ['a VRML 1.0 world', zlib.gzipSync('#VRML V1.0 ascii\n')],
    ['a final world', zlib.gzipSync(`${FINAL}\nkeys\n`)],
  ];
  for (const [what, stream] of good) {
    const result = await sameAsCommandLine(stream, what);
    assert.equal(result.compressed, true, what);
    if (result.header !== 'illegal') assert.deepEqual([...result.output.subarray(0, 2)], [0x1f, 0x8b], what);
  }
  const damaged = [
    ['cut', gzipped.subarray(0, gzipped.length - 3)],
    ['junk after the end', Buffer.concat([gzipped, Buffer.from('junk')])],
    ['a wrong CRC-32', Buffer.concat([gzipped.subarray(0, -8), Buffer.from([1, 2, 3, 4]),
      gzipped.subarray(-4)])],
  ];
  for (const [what, stream] of damaged) {
    const expected = runCommandLine(stream);
    assert.equal(expected.status, 255, what);
    assert.match(expected.stderr, /^Cannot read standard input$/m, what);
    assert.equal(expected.output.length, 0, what);
    await assert.rejects(finalize(stream), (error) => error instanceof FinalizeError &&
      error.code === 'damaged-gzip', what);
  }
});

test('a string is taken as UTF-8; progress runs up to the whole text', async () => {
  const text = `${DRAFT}\n# Gr\u00fcn \u65e5\u672c keys\n`;
  const fromString = await finalize(text);
  assert.deepEqual(fromString, await finalize(new TextEncoder().encode(text)));
  const fractions = [];
  await finalize(randomWorld(seededRandom(8), 2_500_000), { onProgress: (f) => fractions.push(f) });
  assert.ok(fractions.length >= 3);
  assert.deepEqual(fractions, [...fractions].sort((a, b) => a - b));
  assert.equal(fractions.at(-1), 1);
});
