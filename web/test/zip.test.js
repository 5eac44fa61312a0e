// The page's zip writer in node: entries deflated and, for compressed
// files, stored, fed in pieces of awkward sizes; Info-ZIP's unzip and
// Python's zipfile must both take the archive and give back every byte.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { wasmZipWork, ZipWriter } from '../page/zip.js';
import { randomWorld, seededRandom } from './worlds.js';

// A zip in memory of `entries` ({ path, bytes, chunk }), each fed
// as a stream in pieces of `chunk` bytes.
async function zipOf(entries, work = null) {
  const out = [];
  const archive = new ZipWriter((bytes) => { out.push(Buffer.from(bytes)); }, work);
  for (const { path, bytes, chunk } of entries) {
    let at = 0;
    const stream = new ReadableStream({
      pull(controller) {
        if (at >= bytes.length) controller.close();
        else controller.enqueue(bytes.slice(at, at += chunk));
      },
    });
    await archive.add(path, new Date(2001, 2, 3, 4, 5, 6), stream);
  }
  await archive.finish();
  return Buffer.concat(out);
}

// path -> { method, bytes }, after unzip -t (where it is installed) and
// Python's zipfile, which checks every CRC, have both taken the archive.
function unpacked(zip) {
  const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-zip-'));
  try {
    const file = join(scratch, 'test.zip');
    writeFileSync(file, zip);
    const tested = spawnSync('unzip', ['-t', file], { encoding: 'utf8' });
    if (tested.error?.code !== 'ENOENT') {
      assert.equal(tested.status, 0, tested.stdout + tested.stderr);
      assert.match(tested.stdout, /No errors detected/);
    }
    const script = 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n' +
      'bad = z.testzip()\nassert bad is None, bad\nz.extractall(sys.argv[2])\n' +
      'print("\\n".join(f"{i.filename}\\t{i.compress_type}" for i in z.infolist()))';
    const run = spawnSync('python3', ['-c', script, file, join(scratch, 'out')], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return Object.fromEntries(run.stdout.trim().split('\n').map((line) => {
      const [path, method] = line.split('\t');
      return [path, { method: Number(method), bytes: readFileSync(join(scratch, 'out', path)) }];
    }));
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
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
  test(`${way}: entries deflated and stored, fed in any pieces: a valid zip with every byte back`, async () => {
    const zip = await zipOf(ENTRIES, await work());
    const files = unpacked(zip);
    assert.deepEqual(Object.keys(files), ENTRIES.map(({ path }) => path));
    for (const { path, bytes, method } of ENTRIES) {
      assert.ok(files[path].bytes.equals(Buffer.from(bytes)), `${path}: not the bytes put in`);
      assert.equal(files[path].method, method, path);
    }
    // The deflated ones are deflated: the worlds shrink to a fraction.
    const total = ENTRIES.reduce((sum, { bytes }) => sum + bytes.length, 0);
    assert.ok(zip.length < total / 3, `${zip.length} bytes for ${total}`);
  });
}
