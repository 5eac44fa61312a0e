// The page's zip writer in node: entries deflated and, for compressed
// files, stored, fed in pieces of awkward sizes; Info-ZIP's unzip, bsdtar
// (libarchive), 7-Zip and Python's zipfile must each take the archive and
// give back every name and byte: with names beyond ASCII, 70,000 entries
// and more than 4 GiB (zip64).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { wasmZipWork, ZipWriter } from '../page/zip.js';
import { randomWorld, seededRandom } from './worlds.js';

// A stream of `bytes` in pieces of `chunk` bytes.
function piecesOf(bytes, chunk) {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) controller.close();
      else controller.enqueue(bytes.slice(at, at += chunk));
    },
  });
}

const DATE = new Date(2001, 2, 3, 4, 5, 6);

// A zip in memory of `entries` ({ path, bytes, chunk }), each fed
// as a stream in pieces of `chunk` bytes.
async function zipOf(entries, work = null) {
  const out = [];
  const archive = new ZipWriter((bytes) => { out.push(Buffer.from(bytes)); }, work);
  for (const { path, bytes, chunk } of entries) await archive.add(path, DATE, piecesOf(bytes, chunk));
  await archive.finish();
  return Buffer.concat(out);
}

// `command args`, in a UTF-8 locale, its standard output to `onOutput`
// (else gathered): resolves to that output as text, rejects unless it ends
// with status 0.
function run(command, args, onOutput = null) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env: { ...process.env, LC_ALL: 'C.UTF-8', LANG: 'C.UTF-8' } });
    const out = [];
    const err = [];
    child.stdout.on('data', (piece) => (onOutput ? onOutput(piece) : out.push(piece)));
    child.stderr.on('data', (piece) => err.push(piece));
    child.on('error', reject);
    child.on('close', (status) => {
      if (status === 0) resolve(Buffer.concat(out).toString('utf8'));
      else reject(new Error(`${command} ${args.join(' ')}: status ${status}\n${Buffer.concat(out)}${Buffer.concat(err)}`));
    });
  });
}

// How each reader extracts `zip` into `into` (all of it, or only the
// entries not under `skip/`), and writes the entry `path` to its output.
const PYTHON_EXTRACT = 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n' +
  'z.extractall(sys.argv[2], [n for n in z.namelist() if not (sys.argv[3] and n.startswith(sys.argv[3] + "/"))])';
const PYTHON_PRINT = 'import shutil, sys, zipfile\n' +
  'shutil.copyfileobj(zipfile.ZipFile(sys.argv[1]).open(sys.argv[2]), sys.stdout.buffer, 1 << 20)';
const READERS = {
  unzip: {
    extract: (zip, into, skip) => run('unzip', ['-qq', zip, ...(skip ? ['-x', `${skip}/*`] : []), '-d', into]),
    print: (zip, path, onOutput) => run('unzip', ['-p', zip, path], onOutput),
  },
  bsdtar: {
    extract: (zip, into, skip) => run('bsdtar', ['-x', '-f', zip, '-C', into, ...(skip ? ['--exclude', `${skip}/*`] : [])]),
    print: (zip, path, onOutput) => run('bsdtar', ['-x', '-O', '-f', zip, path], onOutput),
  },
  '7z': {
    extract: (zip, into, skip) => run('7z', ['x', '-y', '-bd', `-o${into}`, ...(skip ? [`-x!${skip}`] : []), zip]),
    print: (zip, path, onOutput) => run('7z', ['x', '-so', '-bd', zip, path], onOutput),
  },
  python: {
    extract: (zip, into, skip) => run('python3', ['-c', PYTHON_EXTRACT, zip, into, skip ?? '']),
    print: (zip, path, onOutput) => run('python3', ['-c', PYTHON_PRINT, zip, path], onOutput),
  },
};

// Every reader extracts `zip` (a file) into a folder of its own under
// `scratch`, each folder then checked to hold `entries` ({ path, bytes })
// and nothing else, every file with mode rw-r--r--. Unzip and 7-Zip test
// every CRC first, as Python's zipfile and bsdtar do as they extract.
async function assertEveryReaderTakes(zip, scratch, entries, skip = null) {
  await run('unzip', ['-tqq', zip]);
  await run('7z', ['t', '-bd', zip]);
  await Promise.all(Object.entries(READERS).map(async ([reader, { extract }]) => {
    const into = join(scratch, reader);
    mkdirSync(into);
    await extract(zip, into, skip);
    const found = (await run('find', [into, '-type', 'f', '-printf', '%P\\t%m\\n'])).trim().split('\n');
    assert.deepEqual(found.map((line) => line.split('\t')[0]).sort(), entries.map(({ path }) => path).sort(),
      `${reader}: not the names put in`);
    assert.deepEqual(new Set(found.map((line) => line.split('\t')[1])), new Set(['644']), `${reader}: modes`);
    for (const { path, bytes } of entries) {
      assert.ok(readFileSync(join(into, path)).equals(Buffer.from(bytes)), `${reader}: ${path}: not the bytes put in`);
    }
  }));
}

// path -> method, as Python's zipfile reads the central directory.
async function methods(zip) {
  const script = 'import sys, zipfile\n' +
    'print("\\n".join(f"{i.filename}\\t{i.compress_type}" for i in zipfile.ZipFile(sys.argv[1]).infolist()))';
  const listed = await run('python3', ['-c', script, zip]);
  return Object.fromEntries(listed.trim().split('\n').map((line) => line.split('\t')).map(([p, m]) => [p, Number(m)]));
}

function scratchFolder() {
  return mkdtempSync(join(tmpdir(), 'vrml-finalize-zip-'));
}

const DEFLATED = 8;
const STORED = 0;
const world = randomWorld(seededRandom(3), 5 * 1024 * 1024 + 12_345);
const ENTRIES = [
  { path: 'small/empty.wrl', bytes: new Uint8Array(0), chunk: 1, method: DEFLATED },
  { path: 'small/a world.wrl', bytes: world.subarray(0, 70_000), chunk: 4096, method: DEFLATED },
  { path: 'one byte at a time/w.wrl', bytes: world.subarray(0, 3000), chunk: 1, method: DEFLATED },
  { path: 'big/world.wrl', bytes: world, chunk: 300_001, method: DEFLATED },
  { path: 'big/Ünïcode wörld.WRL', bytes: world.subarray(0, 1 << 20), chunk: 1 << 20, method: DEFLATED },
  // Bytes that do not deflate: they may grow by a few bytes a block only.
  { path: 'noise/random.wrl', bytes: randomBytes(300_000), chunk: 65_536, method: DEFLATED },
  { path: 'small/already.wrl.gz', bytes: zlib.gzipSync(world.subarray(0, 50_000)), chunk: 1000, method: STORED },
  { path: 'small/empty.wrz', bytes: new Uint8Array(0), chunk: 1, method: STORED },
];

function randomBytes(size) {
  const random = seededRandom(7);
  return Uint8Array.from({ length: size }, () => Math.floor(random() * 256));
}

// The platform's deflate, as a browser without the page's WebAssembly would
// make the zip, and the page's own.
for (const [way, work] of [['the platform\'s deflate', async () => null], ['WebAssembly', wasmZipWork]]) {
  test(`${way}: entries deflated and stored, fed in any pieces: every reader gets every name and byte back`, async () => {
    const scratch = scratchFolder();
    try {
      const zip = await zipOf(ENTRIES, await work());
      const file = join(scratch, 'test.zip');
      writeFileSync(file, zip);
      await assertEveryReaderTakes(file, scratch, ENTRIES);
      assert.deepEqual(await methods(file), Object.fromEntries(ENTRIES.map(({ path, method }) => [path, method])));
      // The deflated ones are deflated: the worlds shrink to a fraction.
      const total = ENTRIES.reduce((sum, { bytes }) => sum + bytes.length, 0);
      assert.ok(zip.length < total / 3, `${zip.length} bytes for ${total}`);
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });
}

// More entries than the plain end record can count: the zip64 end record.
test('70,000 entries: every reader gets every name and byte back', async () => {
  const scratch = scratchFolder();
  try {
    const text = world.subarray(0, 200);
    const entries = Array.from({ length: 70_000 }, (_, i) => ({
      path: `f${i % 70}/sp ace & ü ${i}${i % 7 === 0 ? '.wrl.gz' : '.wrl'}`,
      bytes: Buffer.concat([text.subarray(0, i % 200), Buffer.from(`# ${i}\n`)]),
      chunk: 64,
    }));
    const file = join(scratch, 'many.zip');
    writeFileSync(file, await zipOf(entries, await wasmZipWork()));
    await assertEveryReaderTakes(file, scratch, entries);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});

// Generated bytes in blocks of 1 MiB: one block of noise, each copy with
// its number in its first 8 bytes, so that a piece lost, doubled or moved
// shows. checker() takes the bytes as they come back and says at the end
// whether they were all of them, in order.
const BLOCK = 1 << 20;
const noise = randomBytes(BLOCK);
function block(number, size = BLOCK) {
  const bytes = noise.slice(0, size);
  new DataView(bytes.buffer).setFloat64(0, number);
  return bytes;
}
function checker(size) {
  let at = 0;
  let wrong = null;
  let expected = { number: -1 };
  return {
    take(piece) {
      for (let from = 0; from < piece.length && wrong === null;) {
        const inBlock = at % BLOCK;
        const length = Math.min(piece.length - from, BLOCK - inBlock);
        const number = Math.floor(at / BLOCK);
        if (expected.number !== number) expected = { number, bytes: block(number) };
        const want = expected.bytes.subarray(inBlock, inBlock + length);
        if (Buffer.compare(piece.subarray(from, from + length), want) !== 0) wrong = at;
        from += length;
        at += length;
      }
    },
    problem: () => (wrong !== null ? `wrong bytes in the MiB from ${wrong}` : at !== size ? `${at} bytes of ${size}` : null),
  };
}

// An archive of more than 4 GiB, written to a file as it is made: a stored
// entry of more than 4 GiB (zip64 sizes), and entries before and after it,
// the last ones more than 4 GiB in (zip64 offsets).
test('more than 4 GiB: every reader gets every name and byte back', async () => {
  const scratch = scratchFolder();
  try {
    const size = 4 * 2 ** 30 + 3 * BLOCK + 12_345;
    const file = join(scratch, 'big.zip');
    const out = await open(file, 'w');
    const archive = new ZipWriter((bytes) => out.write(bytes), await wasmZipWork());
    const small = [
      { path: 'before ü.wrl', bytes: world.subarray(0, 100_000) },
      { path: 'after/ü.wrl', bytes: world.subarray(5000, 60_000) },
      { path: 'after/ü.wrl.gz', bytes: zlib.gzipSync(world.subarray(0, 10_000)) },
    ];
    await archive.add(small[0].path, DATE, piecesOf(small[0].bytes, 4096));
    let made = 0;
    await archive.add('big/generated.bin', DATE, new ReadableStream({
      pull(controller) {
        if (made >= size) controller.close();
        else controller.enqueue(block(made / BLOCK, Math.min(BLOCK, size - made)));
        made += BLOCK;
      },
    }), { size, store: true });
    for (const { path, bytes } of small.slice(1)) await archive.add(path, DATE, piecesOf(bytes, 4096));
    await archive.finish();
    await out.close();
    assert.ok(statSync(file).size > size);
    await Promise.all([
      assertEveryReaderTakes(file, scratch, small, 'big'),
      ...Object.entries(READERS).map(async ([reader, { print }]) => {
        const check = checker(size);
        await print(file, 'big/generated.bin', (piece) => check.take(piece));
        assert.equal(check.problem(), null, reader);
      }),
    ]);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});
