// The page's zip writer (web/page/zip.js) against @zip.js/zip.js, a
// maintained one, both with the page's deflate in WebAssembly as their
// codec, on the same files: the time to make the zip in memory and its
// size, medians of alternated runs. zip.js also with its own deflate.
//
//   cmake --workflow --preset wasm && npm --prefix web ci
//   npm --prefix web install --no-save @zip.js/zip.js
//   node bench/zip_writers.mjs --corpus DIR [--runs N]
// DIR: a folder of real worlds (`*.wrl`, `*.wrl.gz`, in folders or not).
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';

import { largeWorld } from './large_world.mjs';
import { wasmZipWork, ZipWriter } from '../web/page/zip.js';

const options = { runs: 5, corpus: null };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  options[name] = name === 'runs' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
const require = createRequire(new URL('../web/package.json', import.meta.url));
if (!options.corpus) throw new Error('--corpus DIR: a folder of real worlds');
const zipjs = require('@zip.js/zip.js');
const zipjsVersion = JSON.parse(readFileSync(join(require.resolve('@zip.js/zip.js'), '../package.json'), 'utf8')).version;
const work = await wasmZipWork();

// The page's deflate (and its CRC) as a CompressionStream for zip.js,
// which asks for gzip, to read the CRC from the trailer.
class PageDeflate extends TransformStream {
  static supportedFormats = ['deflate-raw', 'gzip'];
  constructor(format) {
    if (!PageDeflate.supportedFormats.includes(format)) throw new TypeError(`no ${format} here`);
    const gzip = format === 'gzip';
    const file = work.start();
    let size = 0;
    super({
      start(controller) { if (gzip) controller.enqueue(Uint8Array.of(0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3)); },
      transform(chunk, controller) {
        size += chunk.length;
        for (const piece of file.take(chunk)) controller.enqueue(piece);
      },
      flush(controller) {
        for (const piece of file.end()) controller.enqueue(piece);
        file.dispose();
        if (gzip) {
          const trailer = new DataView(new ArrayBuffer(8));
          trailer.setUint32(0, file.crc, true);
          trailer.setUint32(4, size % 2 ** 32, true);
          controller.enqueue(new Uint8Array(trailer.buffer));
        }
      },
    });
  }
}

const date = new Date(2001, 2, 3, 4, 5, 6);
const piecesOf = (bytes) => new Blob([bytes]).stream();

async function ours(files) {
  let size = 0;
  const archive = new ZipWriter((bytes) => { size += bytes.length; }, work);
  for (const { path, bytes } of files) await archive.add(path, date, piecesOf(bytes), { size: bytes.length });
  await archive.finish();
  return size;
}

async function theirs(files, own) {
  zipjs.configure({ useWebWorkers: false, useCompressionStream: !own,
    CompressionStream: own ? undefined : PageDeflate, level: own ? 1 : undefined });
  let size = 0;
  const writer = new zipjs.ZipWriter(new WritableStream({ write(bytes) { size += bytes.length; } }),
    { msDosCompatible: false, level: own ? 1 : 6, dataDescriptor: true });
  for (const { path, bytes } of files) {
    const store = /\.(gz|wrz)$/i.test(path);
    await writer.add(path, piecesOf(bytes), { lastModDate: date, level: store ? 0 : (own ? 1 : 6),
      unixMode: 0o100644, useWebWorkers: false });
  }
  await writer.close();
  return size;
}

const corpus = readdirSync(options.corpus, { recursive: true }).filter((name) => /\.wrl(\.gz)?$/.test(name))
  .map((name) => ({ path: name, bytes: readFileSync(join(options.corpus, name)) }));
const sets = {
  [`the corpus's ${corpus.length} real worlds`]: corpus,
  [`2,000 files (the corpus's worlds over and over)`]: Array.from({ length: 2000 },
    (_, i) => ({ path: `many/${i}/${corpus[i % corpus.length].path}`, bytes: corpus[i % corpus.length].bytes })),
  'a 200 MB generated world': [{ path: 'big/big.wrl', bytes: Buffer.from(largeWorld(200), 'latin1') }],
};
const ways = { 'web/page/zip.js': ours, 'zip.js, the page\'s deflate': (f) => theirs(f, false),
  'zip.js, its own deflate at level 1': (f) => theirs(f, true) };

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`${cpus()[0].model}, ${cpus().length} cores, load ${loadavg()[0].toFixed(2)}; node ${process.version}; ` +
  `zip.js ${zipjsVersion}`);
for (const [set, files] of Object.entries(sets)) {
  const times = Object.fromEntries(Object.keys(ways).map((way) => [way, []]));
  const sizes = {};
  for (let run = 0; run < options.runs; run++) {
    for (const [way, make] of Object.entries(ways)) {
      const start = performance.now();
      sizes[way] = await make(files);
      times[way].push(performance.now() - start);
    }
  }
  const floor = median(times['web/page/zip.js']);
  console.log(`\n${set}: ${(files.reduce((sum, { bytes }) => sum + bytes.length, 0) / 1e6).toFixed(1)} MB`);
  for (const way of Object.keys(ways)) {
    console.log(`  ${way}: ${median(times[way]).toFixed(0)} ms (${(median(times[way]) / floor).toFixed(2)}), ` +
      `${sizes[way].toLocaleString('en')} bytes (${(sizes[way] / sizes['web/page/zip.js']).toFixed(3)})`);
  }
}
