// `npx vrml-finalize [-v] [infile [outfile]]` against the command line's
// first form: the same output bytes, messages and exit statuses, and the
// same "no output unless all went well".
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync,
  writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { commandLineBinary, examples } from './command-line.js';
import { randomWorld, seededRandom } from './worlds.js';

const bin = fileURLToPath(new URL('../bin/vrml-finalize.js', import.meta.url));
const lamp = readFileSync(`${examples}/spinning_lamp.wrl`);

// A gzip member with a name and a time in its header, as gzip writes one.
function gzipWithName(text) {
  const member = Buffer.from(zlib.gzipSync(text));
  member[3] |= 8;
  member.writeUInt32LE(0x3212_5678, 4);
  return Buffer.concat([member.subarray(0, 10), Buffer.from('lamp.wrl\0'), member.subarray(10)]);
}

// Runs one side in `folder` (its own copy of the files); returns what a
// user sees: the status, standard output and error, and the files after.
function runIn(folder, files, command, args, stdin) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder);
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(folder, name), bytes);
  const run = spawnSync(command[0], [...command.slice(1), ...args],
    { cwd: folder, input: stdin, maxBuffer: 1 << 28 });
  const after = {};
  for (const name of Object.keys(files).concat(['out.wrl', 'out.wrl.gz'])) {
    if (existsSync(join(folder, name))) after[name] = readFileSync(join(folder, name)).toString('base64');
  }
  return { status: run.status, stdout: run.stdout.toString('base64'),
    stderr: run.stderr.toString('latin1').replaceAll(command.at(-1) === bin ? '\0' : commandLineBinary(),
      'vrml-finalize'), after };
}

test('npx vrml-finalize: the bytes, messages and statuses of the command line\'s first form', (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-bin-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const gzipped = gzipWithName(lamp);
  const files = {
    'lamp.wrl': lamp,
    'lamp.wrl.gz': gzipped,
    'cut.wrl.gz': gzipped.subarray(0, 100),
    'junk.wrl.gz': Buffer.concat([gzipped, Buffer.from('junk')]),
    'final.wrl': Buffer.from('#VRML V2.0 utf8\nkeys values\n'),
    'v1.wrl': Buffer.from('#VRML V1.0 ascii\nkeys\n'),
    'big.wrl': randomWorld(seededRandom(3), 2_500_000),
    'empty.wrl': Buffer.alloc(0),
    'out.wrl': Buffer.from('#VRML V2.0 utf8\n# an earlier output\n'),
  };
  const cases = [
    ['a draft world to a file', ['lamp.wrl', 'out.wrl']],
    ['-v, and the output over an earlier output', ['-v', 'lamp.wrl', 'out.wrl']],
    ['gzip, its header kept', ['lamp.wrl.gz', 'out.wrl.gz']],
    ['gzip to standard output', ['-v', 'lamp.wrl.gz']],
    ['a world over a megabyte, in place', ['-v', 'big.wrl', 'big.wrl']],
    ['standard input to standard output', ['-v'], lamp],
    ['"-" for both', ['-', '-', '-v'], gzipped],
    ['a final world', ['-v', 'final.wrl', 'out.wrl']],
    ['not a draft world', ['v1.wrl', 'out.wrl']],
    ['not a draft world, to standard output', ['v1.wrl']],
    ['an empty file', ['empty.wrl']],
    ['a missing file', ['missing.wrl', 'out.wrl']],
    ['a folder', ['.', 'out.wrl']],
    ['gzip cut short', ['cut.wrl.gz', 'out.wrl']],
    ['gzip followed by junk, to standard output', ['junk.wrl.gz']],
    ['damaged gzip on standard input', [], gzipped.subarray(0, 100)],
    ['an output folder that is missing', ['lamp.wrl', 'no/such/out.wrl']],
    ['three paths', ['lamp.wrl', 'a', 'b']],
    ['an unknown option', ['-x', 'lamp.wrl']],
    ['-- ends the options', ['--', 'lamp.wrl', 'out.wrl']],
  ];
  for (const [what, args, stdin] of cases) {
    const native = runIn(join(scratch, 'native'), files, [commandLineBinary()], args, stdin);
    const npx = runIn(join(scratch, 'npx'), files, [process.execPath, bin], args, stdin);
    assert.deepEqual(npx, native, what);
    assert.ok([0, 255].includes(native.status), what);
  }
});

test('npx vrml-finalize: the many-file forms are the native tool\'s; another draft world is not overwritten; a link and a mode are kept', (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-bin-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  writeFileSync(join(scratch, 'lamp.wrl'), lamp);
  writeFileSync(join(scratch, 'other.wrl'), lamp);
  const npx = (...args) => spawnSync(process.execPath, [bin, ...args], { cwd: scratch, encoding: 'latin1' });
  for (const option of ['--in-place', '-i', '--check', '--diff', '-q', '-vk']) {
    const run = npx(option, 'lamp.wrl');
    assert.equal(run.status, 255, option);
    assert.match(run.stderr, /^usage: vrml-finalize \[-v\] \[infile\] \[outfile\]\n/, option);
    assert.match(run.stderr, /is an option of the native vrml-finalize command line; this package converts one text/, option);
    assert.ok(readFileSync(join(scratch, 'lamp.wrl')).equals(lamp), option);
  }
  writeFileSync(join(scratch, 'other.wrl.gz'), zlib.gzipSync(lamp));
  for (const other of ['other.wrl', 'other.wrl.gz']) {
    const before = readFileSync(join(scratch, other));
    const refused = npx('lamp.wrl', other);
    assert.equal(refused.status, 255, other);
    assert.match(refused.stderr, new RegExp(`${other.replaceAll('.', '\\.')} is a draft world of its own`), other);
    assert.ok(readFileSync(join(scratch, other)).equals(before), other);
  }

  const lampFinal = readFileSync(`${examples}/spinning_lamp.final.wrl`);
  writeFileSync(join(scratch, 'kept.wrl'), 'old');
  chmodSync(join(scratch, 'kept.wrl'), 0o640);
  symlinkSync('kept.wrl', join(scratch, 'link.wrl'));
  assert.equal(npx('lamp.wrl', 'link.wrl').status, 0);
  assert.ok(readFileSync(join(scratch, 'kept.wrl')).equals(lampFinal));
  assert.equal(statSync(join(scratch, 'kept.wrl')).mode & 0o777, 0o640);
  assert.ok(statSync(join(scratch, 'link.wrl'), { throwIfNoEntry: false }) && existsSync(join(scratch, 'link.wrl')));
  assert.equal(npx('--version').stdout, `vrml-finalize ${JSON.parse(readFileSync(new URL('../package.json', import.meta.url))).version}\n`);
});
