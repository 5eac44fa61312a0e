// The package's speed against the native command line on one large plain
// draft world, the same machine in the same run: the native binary's first
// form file to file, and the package's finalizeStream from a file to a file
// in node, alternated pair by pair after one untimed run of each.
//
//   cmake --workflow --preset release && cmake --workflow --preset wasm
//   node bench/web_speed.mjs [--size MB] [--runs N] [--binary PATH] [--package DIR]
//
// The package is read in the pieces node's createReadStream gives by
// default (64 KB), as the README's example does, and in pieces of 1 MB.
// --package takes another build of web/ (its src/ and dist/) to compare.
import { spawnSync } from 'node:child_process';
import { createReadStream, createWriteStream, existsSync, mkdirSync, rmSync, statSync,
  writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { Duplex } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { largeWorld } from './large_world.mjs';

const root = fileURLToPath(new URL('..', import.meta.url));
const options = { size: 500, runs: 5, binary: join(root, 'build/release/vrml-finalize'),
  data: join(root, 'build/bench-web'), package: join(root, 'web'), piece: 0 };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  options[name] = ['binary', 'data', 'child', 'package'].includes(name) ? process.argv[i + 1] : Number(process.argv[i + 1]);
}

// In a child process: one streamed conversion, file to file.
if (options.child) {
  const { finalizeStream } = await import(pathToFileURL(join(options.package, 'src/index.js')).href);
  const [from, to] = options.child.split('\n');
  await pipeline(createReadStream(from, options.piece ? { highWaterMark: options.piece } : {}),
    Duplex.fromWeb(finalizeStream()),
    createWriteStream(to));
  process.exit(0);
}

mkdirSync(options.data, { recursive: true });
const big = join(options.data, `draft-${options.size}.wrl`);
if (!existsSync(big) || statSync(big).size < options.size * 1024 * 1024) {
  writeFileSync(big, largeWorld(options.size), 'latin1');
}
const out = join(options.data, 'out.wrl');

// Runs `command` under /usr/bin/time: its wall time and CPU time (user and
// system), in seconds. On a shared machine the CPU time holds steadier.
function timed(command) {
  rmSync(out, { force: true });
  const run = spawnSync('/usr/bin/time', ['-f', '@%e %U %S', ...command], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${command[0]}: ${run.stderr}`);
  const [wall, user, system] = run.stderr.slice(run.stderr.lastIndexOf('@') + 1).trim().split(' ').map(Number);
  return { wall, cpu: user + system };
}
const native = () => timed([options.binary, big, out]);
const wasm = (piece) => () => timed([process.execPath, fileURLToPath(import.meta.url), '--child',
  `${big}\n${out}`, '--package', options.package, '--piece', String(piece)]);
const sides = { native, wasm64k: wasm(0), wasm1m: wasm(1 << 20) };

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const times = {};
for (const [side, run] of Object.entries(sides)) {
  run();
  times[side] = [];
}
for (let run = 0; run < options.runs; run++) {
  for (const [side, time] of Object.entries(sides)) times[side].push(time());
}
rmSync(out, { force: true });
const megabytes = statSync(big).size / 1024 / 1024;
const of = (side, kind) => median(times[side].map((t) => t[kind]));
console.log(`${cpus()[0].model}, node ${process.version}, ${megabytes.toFixed(0)} MB plain draft world, file to file, median of ${options.runs}`);
for (const [side, what] of [['native', 'native command line'],
  ['wasm64k', 'package, 64 KB reads'], ['wasm1m', 'package, 1 MB reads']]) {
  console.log(`${what.padEnd(24)} wall ${of(side, 'wall').toFixed(2)} s (${(megabytes / of(side, 'wall')).toFixed(0)} MB/s)` +
    `  CPU ${of(side, 'cpu').toFixed(2)} s   / native: wall ${(of(side, 'wall') / of('native', 'wall')).toFixed(2)}` +
    `, CPU ${(of(side, 'cpu') / of('native', 'cpu')).toFixed(2)}`);
}
