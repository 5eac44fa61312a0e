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
  for (const name of Object.keys(files).concat(['out.wrl', 'out.wrl.gz', 'new.wrl'])) {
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
    ['a final world', ['-v', 'final.wrl', 'new.wrl']],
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

// A shell glob of two files names the second as the output: both sides
// write it only where it is plainly meant as one, and refuse anything else
// with the same usage lines, message and status, leaving both files as
// they were. The cases of the command line's own test, and a few that only
// a gzip stream read as far as its first line tells apart.
test('npx vrml-finalize: an existing OUTFILE is written only where it is an earlier output', (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-bin-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const DRAFT = '#VRML Draft #2 V2.0 utf8\n';
  const FINAL = '#VRML V2.0 utf8\n';
  const world = Buffer.from(`${DRAFT}DEF T TimeSensor { }\nROUTE T.fraction TO I.set_fraction\n`);
  const converted = Buffer.from(`${FINAL}DEF T TimeSensor { }\nROUTE T.fraction_changed TO I.set_fraction\n`);
  const finalWorld = Buffer.from(`${FINAL}Shape { }\n`);
  const text = (string) => Buffer.from(string, 'latin1');
  const gzip = (bytes) => zlib.gzipSync(bytes);
  const refusal = (message) => 'usage: vrml-finalize [-v] [infile] [outfile]\n' +
    '\t-v : print out replacement info\n\t(NOTE: infile may equal outfile)\n' +
    `vrml-finalize: ${message}; to convert each file where it is, use 'vrml-finalize --in-place'\n`;
  const draft = refusal('b.wrl is a draft world of its own, which the output would overwrite');
  const other = refusal('b.wrl is a file of its own, not an earlier output, which the output would overwrite');
  const finals = refusal('a.wrl and b.wrl are both final worlds, and the output would overwrite the second with the first');
  const warning = 'vrml-finalize: Warning: file has final draft header.\nProceeding with conversion anyway.\n';
  // A draft whose gzip stream is damaged past its first line: its CRC-32.
  const damagedLate = Buffer.from(gzip(world));
  damagedLate[damagedLate.length - 8] ^= 0xff;
  const twoMembers = Buffer.concat([gzip(DRAFT.slice(0, 10)), gzip(DRAFT.slice(10))]);
  // [what, a.wrl, b.wrl before; what the command line does: status, standard error, b.wrl after]
  const cases = [
    ['plain draft', world, world, 255, draft],
    ['compressed draft', world, gzip(world), 255, draft],
    ['draft without line feed', world, text(DRAFT.slice(0, 24)), 255, draft],
    ['earlier output', world, converted, 0, '', converted],
    ['earlier compressed output', world, gzip(finalWorld), 0, '', converted],
    ['final world, refreshed', world, finalWorld, 0, '', converted],
    ['empty', world, Buffer.alloc(0), 0, '', converted],
    ['other text', world, text('notes\n'), 255, other],
    ['cut header', world, text('#VRML Draft #2'), 255, other],
    ['VRML 1.0', world, text('#VRML V1.0 ascii\nCube { }\n'), 255, other],
    ['draft behind a byte-order mark', world, Buffer.concat([text('\xef\xbb\xbf'), world]), 255, other],
    ['bytes', world, text('\x89PNG\r\n\x1a\n\0\0'), 255, other],
    ['damaged gzip', world, gzip(world).subarray(0, 12), 255, other],
    ['final over another final', finalWorld, converted, 255, finals],
    ['final over its own conversion', converted, converted, 0, warning, converted],
    ['final over a longer one', converted, Buffer.concat([converted, text('more\n')]), 255, finals],
    ['final over a shorter one', converted, converted.subarray(0, -1), 255, finals],
    ['final over a draft', converted, world, 255, draft],
    ['no world over a draft', text('notes\n'), world, 255, 'Illegal Vrml 2.0 Draft 2: line 1\n'],
    ['compressed draft damaged past its first line', world, damagedLate, 255, draft],
    ['compressed draft, its first line across two members', world, twoMembers, 255, draft],
    ['compressed final, zero padding after it', world, Buffer.concat([gzip(FINAL), Buffer.alloc(16)]), 0, '',
      converted],
    ['compressed final cut inside its first line', world, gzip(FINAL).subarray(0, 14), 255, other],
    ['compressed final over its own conversion', gzip(converted), gzip(converted), 0, warning, gzip(converted)],
    ['compressed final over another', gzip(converted), gzip(finalWorld), 255, finals],
  ];
  // The package's command says whose --in-place it means.
  const hint = ' (the native command line)\n';
  for (const [what, input, output, status, stderr, after = output] of cases) {
    const files = { 'a.wrl': input, 'b.wrl': output };
    const native = runIn(join(scratch, 'native'), files, [commandLineBinary()], ['a.wrl', 'b.wrl']);
    const npx = runIn(join(scratch, 'npx'), files, [process.execPath, bin], ['a.wrl', 'b.wrl']);
    if (native.stderr.includes('--in-place')) {
      assert.ok(npx.stderr.endsWith(hint), `${what}: ${npx.stderr}`);
      npx.stderr = `${npx.stderr.slice(0, -hint.length)}\n`;
    }
    assert.deepEqual(npx, native, what);
    assert.deepEqual([native.status, native.stderr], [status, stderr], what);
    assert.deepEqual(native.after, { 'a.wrl': input.toString('base64'), 'b.wrl': after.toString('base64') }, what);
  }
  // Text from standard input, which is not read ahead, meets the same rule:
  // a final OUTFILE is an earlier output of a draft, and is judged once the
  // text is converted, so that a final text is not copied over another.
  const streamFinals = refusal('standard input and b.wrl are both final worlds, and the output would overwrite the second with the first');
  const streamCases = [
    ['draft, from standard input', world, world, 255, draft],
    ['VRML 1.0, from standard input', world, text('#VRML V1.0 ascii\nCube { }\n'), 255, other],
    ['final world, from standard input', world, finalWorld, 0, '', converted],
    ['empty, from standard input', world, Buffer.alloc(0), 0, '', converted],
    ['final text from standard input over another final', finalWorld, converted, 255, warning + streamFinals],
    ['final text from standard input over its own conversion', converted, converted, 0, warning, converted],
  ];
  for (const [what, input, output, status, stderr, after = output] of streamCases) {
    const files = { 'b.wrl': output };
    const native = runIn(join(scratch, 'native'), files, [commandLineBinary()], ['-', 'b.wrl'], input);
    const npx = runIn(join(scratch, 'npx'), files, [process.execPath, bin], ['-', 'b.wrl'], input);
    if (native.stderr.includes('--in-place')) {
      assert.ok(npx.stderr.endsWith(hint), `${what}: ${npx.stderr}`);
      npx.stderr = `${npx.stderr.slice(0, -hint.length)}\n`;
    }
    assert.deepEqual(npx, native, what);
    assert.deepEqual([native.status, native.stderr], [status, stderr], what);
    assert.deepEqual(native.after, { 'b.wrl': after.toString('base64') }, what);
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
  writeFileSync(join(scratch, 'kept.wrl'), '#VRML V2.0 utf8\n# an earlier output\n');
  chmodSync(join(scratch, 'kept.wrl'), 0o640);
  symlinkSync('kept.wrl', join(scratch, 'link.wrl'));
  assert.equal(npx('lamp.wrl', 'link.wrl').status, 0);
  assert.ok(readFileSync(join(scratch, 'kept.wrl')).equals(lampFinal));
  assert.equal(statSync(join(scratch, 'kept.wrl')).mode & 0o777, 0o640);
  assert.ok(statSync(join(scratch, 'link.wrl'), { throwIfNoEntry: false }) && existsSync(join(scratch, 'link.wrl')));
  assert.equal(npx('--version').stdout, `vrml-finalize ${JSON.parse(readFileSync(new URL('../package.json', import.meta.url))).version}\n`);
});
