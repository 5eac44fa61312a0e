// The page's zip writer in node: entries small and big, the big ones
// deflated in pieces by helpers that answer out of order, fed in pieces of
// awkward sizes; Info-ZIP's unzip and Python's zipfile must both take the
// archive and give back every byte.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { deflatePiece, PIECE, PIECES_FROM, ZipWriter } from '../page/zip.js';
import { randomWorld, seededRandom } from './worlds.js';

// A zip in memory, its entries made from `entries` ({ path, bytes, chunk,
// expected }), each fed as a stream in pieces of `chunk` bytes.
async function zipOf(entries, pieces) {
  const out = [];
  const archive = new ZipWriter((bytes) => { out.push(Buffer.from(bytes)); }, undefined, pieces);
  for (const { path, bytes, chunk, expected = bytes.length } of entries) {
    let at = 0;
    const stream = new ReadableStream({
      pull(controller) {
        if (at >= bytes.length) controller.close();
        else controller.enqueue(bytes.slice(at, at += chunk));
      },
    });
    await archive.add(path, new Date(2001, 2, 3, 4, 5, 6), stream, expected);
  }
  await archive.finish();
  return Buffer.concat(out);
}

// Pieces deflated here, each answered after a delay that makes later ones
// come back first; records what it was asked.
function shuffledPool(width) {
  const random = seededRandom(7);
  const asked = [];
  return {
    asked,
    pool: {
      width,
      deflate(bytes, last) {
        asked.push({ size: bytes.length, last });
        const out = deflatePiece(bytes, last);
        return new Promise((resolve) => setTimeout(() => resolve(out), Math.floor(random() * 20)));
      },
    },
  };
}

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

const random = seededRandom(3);
const world = randomWorld(random, PIECES_FROM + 3 * PIECE + 12_345);
const noise = Uint8Array.from({ length: PIECES_FROM + 100 }, () => Math.floor(random() * 256));
const ENTRIES = [
  // small: the platform's deflate
  { path: 'small/empty.wrl', bytes: new Uint8Array(0), chunk: 1 },
  { path: 'small/a world.wrl', bytes: world.subarray(0, 70_000), chunk: 4096 },
  // big: in pieces, fed in chunks that do not divide a piece
  { path: 'big/exactly-pieces.wrl', bytes: world.subarray(0, PIECES_FROM), chunk: 65_537 },
  { path: 'big/world.wrl', bytes: world, chunk: 300_001 },
  { path: 'big/noise.bin', bytes: noise, chunk: 3 * PIECE },
  // a big one that comes out empty after all (a size known beforehand is
  // only a guess), and one stored as it is
  { path: 'big/gone.wrl', bytes: new Uint8Array(0), chunk: 1, expected: PIECES_FROM * 2 },
  { path: 'big/already.wrl.gz', bytes: zlib.gzipSync(world.subarray(0, PIECES_FROM + 1)), chunk: 65_536,
    expected: PIECES_FROM + 1 },
];

test('small and big entries, big ones in pieces answered out of order: every byte back', async () => {
  const { pool, asked } = shuffledPool(3);
  const files = unpacked(await zipOf(ENTRIES, pool));
  assert.deepEqual(Object.keys(files), ENTRIES.map(({ path }) => path));
  for (const { path, bytes } of ENTRIES) {
    assert.ok(files[path].bytes.equals(Buffer.from(bytes)), `${path}: not the bytes put in`);
    assert.equal(files[path].method, path.endsWith('.gz') ? 0 : 8, path);
  }
  // The big entries went through the pool, a piece at a time, each
  // entry's last piece marked last and no other.
  const pieces = (size) => Math.floor(size / PIECE) + 1;
  const big = ENTRIES.filter(({ path }) => path.startsWith('big/') && !path.endsWith('.gz'));
  assert.equal(asked.length, big.reduce((sum, { bytes }) => sum + pieces(bytes.length), 0));
  assert.deepEqual(asked.map(({ last }) => last), big.flatMap(({ bytes }) =>
    [...Array(pieces(bytes.length) - 1).fill(false), true]));
  assert.ok(asked.every(({ size, last }) => (last ? size < PIECE : size === PIECE)));
});

test('a big world deflated in pieces stays small', async () => {
  const { pool } = shuffledPool(2);
  const zip = await zipOf([{ path: 'w.wrl', bytes: world, chunk: 1 << 16 }], pool);
  const alone = zlib.deflateRawSync(world, { level: 6 }).length;
  // A fresh start every megabyte and level 1 cost a little, not much.
  assert.ok(zip.length < alone * 1.5, `${zip.length} bytes against ${alone} in one piece at level 6`);
});
