// The package against the command line: the same bytes, verdict and report
// for the example world, generated worlds, compressed worlds and every kind
// of first line.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createReadStream, createWriteStream, existsSync, mkdtempSync, readFileSync, rmSync,
  writeFileSync } from 'node:fs';
import { rename, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Duplex } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { crc32 } from '../src/gzip.js';
import { finalize, FinalizeError, finalizeStream } from '../src/index.js';
import { commandLineBinary, examples, runCommandLine } from './command-line.js';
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
  // Compressed too, the very bytes: the same zlib deflate on both sides.
  assert.ok(Buffer.from(result.output).equals(expected.output), `${what}: output differs`);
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

// Runs `input` through finalizeStream in chunks of `chunk` bytes (any view
// type); resolves to { output, header, result }.
async function throughStream(input, { chunk = 65536, view = (b) => b, ...options } = {}) {
  const stream = finalizeStream(options);
  const source = new ReadableStream({
    start(controller) {
      for (let at = 0; at < input.length; at += chunk) {
        const piece = Uint8Array.from(input.subarray(at, at + chunk));
        controller.enqueue(view(piece));
      }
      controller.close();
    },
  });
  const pieces = [];
  await source.pipeThrough(stream).pipeTo(new WritableStream({ write(p) { pieces.push(p); } }));
  return { output: Buffer.concat(pieces), header: await stream.header, result: await stream.result };
}

test('the streaming form writes what finalize writes, however the bytes are cut', async () => {
  const world = randomWorld(seededRandom(9), 1_500_000);
  const small = world.subarray(0, 50_000);
  const gzipped = Buffer.concat([zlib.gzipSync(world.subarray(0, 100_000)),
    zlib.gzipSync(world.subarray(100_000))]);
  const inputs = [['plain', world], ['two gzip members', gzipped], ['small', small],
    ['small, gzip', zlib.gzipSync(small)],
    ['final', Buffer.from(`${FINAL}\nkeys\n`)], ['VRML 1.0', Buffer.from('#VRML V1.0 ascii\nkeys\n')],
    ['one byte', Buffer.from('#')]];
  const views = {
    Uint8Array: (b) => b,
    DataView: (b) => new DataView(b.buffer),
    ArrayBuffer: (b) => b.buffer,
    'Uint16Array, odd offset': (b) => {
      // A view that starts one byte into its buffer covers the piece exactly.
      const buffer = new ArrayBuffer(b.length + 2);
      new Uint8Array(buffer, 1, b.length).set(b);
      return b.length % 2 === 0 ? new Uint16Array(buffer.slice(1, b.length + 1)) : new DataView(buffer, 1, b.length);
    },
  };
  for (const [what, input] of inputs) {
    const expected = await finalize(input);
    for (const [chunk, view] of [[1 << 20, 'Uint8Array'], [1, 'Uint8Array'], [7, 'DataView'],
      [65_537, 'ArrayBuffer'], [4096, 'Uint16Array, odd offset'], [1_500_001, 'Uint8Array']]) {
      // Tiny pieces of a big world take long and say nothing more.
      if (chunk < 4096 && input.length > 200_000) continue;
      const got = await throughStream(input, { chunk, view: views[view] });
      const label = `${what}, pieces of ${chunk} as ${view}`;
      assert.ok(got.output.equals(expected.output), `${label}: output differs`);
      assert.equal(got.header, expected.header, label);
      assert.deepEqual(got.result, { header: expected.header, report: expected.report,
        compressed: expected.compressed }, label);
    }
  }
});

test('the streaming form refuses a damaged stream by erroring, passes zero padding, and finalize takes a DataView', async () => {
  const gzipped = zlib.gzipSync(lamp);
  for (const [what, input] of [['cut', gzipped.subarray(0, -3)],
    ['zero bytes, then junk', Buffer.concat([gzipped, Buffer.alloc(8), Buffer.from('junk')])],
    ['junk after the end', Buffer.concat([gzipped, Buffer.from('junk')])]]) {
    await assert.rejects(throughStream(input, { chunk: 100 }), (error) =>
      error instanceof FinalizeError && error.code === 'damaged-gzip', what);
    await assert.rejects(finalize(input), FinalizeError, what);
  }
  // Zero bytes to the end pad the stream, as gzip reads it.
  const padded = Buffer.concat([gzipped, Buffer.alloc(512)]);
  const plain = await finalize(gzipped);
  assert.ok(Buffer.from((await finalize(padded)).output).equals(Buffer.from(plain.output)));
  const streamed = await throughStream(padded, { chunk: 100 });
  assert.ok(streamed.output.equals(Buffer.from(plain.output)), 'padded, streamed');
  const view = new DataView(Uint8Array.from(lamp).buffer);
  assert.ok(Buffer.from((await finalize(view)).output).equals(lampFinal));
});

// A gzip member with the header fields --in-place keeps: a name, a time,
// the OS byte, the text flag and a comment.
function memberWithHeader(text, { name, comment, time, os, flags = 0 }) {
  const head = Buffer.from([0x1f, 0x8b, 8, flags | (name ? 8 : 0) | (comment ? 16 : 0),
    time & 0xff, (time >>> 8) & 0xff, (time >>> 16) & 0xff, time >>> 24, 0, os]);
  const parts = [head];
  if (name) parts.push(Buffer.from(name, 'latin1'), Buffer.from([0]));
  if (comment) parts.push(Buffer.from(comment, 'latin1'), Buffer.from([0]));
  const trailer = Buffer.alloc(8);
  trailer.writeUInt32LE(crc32(text), 0);
  trailer.writeUInt32LE(text.length, 4);
  return Buffer.concat([...parts, zlib.deflateRawSync(text), trailer]);
}

test('keepGzipHeader writes the bytes vrml-finalize --in-place writes', async (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-in-place-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const cases = [
    ['a name, a time, FAT', { name: 'lamp.wrl', time: 0x3212_5678, os: 0 }],
    ['a comment and the text flag', { comment: 'from the 1996 CD', time: 1, os: 11, flags: 1 }],
    ['a name longer than kept', { name: `${'n'.repeat(1500)}.wrl`, time: 0xffff_ffff, os: 255 }],
    ['nothing', { time: 0, os: 3 }],
  ];
  for (const [what, header] of cases) {
    const input = Buffer.concat([memberWithHeader(lamp, header), zlib.gzipSync('\n')]);
    const path = join(scratch, 'world.wrl.gz');
    writeFileSync(path, input);
    const run = spawnSync(commandLineBinary(), ['--in-place', path]);
    assert.equal(run.status, 0, `${what}: ${run.stderr}`);
    for (const chunk of [333, input.length]) {
      const got = await throughStream(input, { chunk, keepGzipHeader: true });
      assert.ok(got.output.equals(readFileSync(path)), `${what}, pieces of ${chunk}: not the bytes --in-place wrote`);
    }
  }
});

// The option for the many-file rule: a draft behind a UTF-8 byte-order mark
// comes out as `--in-place` leaves it, however the text is cut (inside the
// mark too: pieces of one and two bytes, a gzip member holding part of it);
// without the option such a text stays illegal.
test('markBeforeHeader converts a draft behind a byte-order mark as vrml-finalize --in-place does', async (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-mark-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const mark = Buffer.from([0xef, 0xbb, 0xbf]);
  const world = randomWorld(seededRandom(13), 30_000);
  const marked = Buffer.concat([mark, world]);
  const { report } = await finalize(world);
  const inputs = [
    ['plain', 'world.wrl', marked],
    ['gzip', 'world.wrz', zlib.gzipSync(marked)],
    ['gzip, the mark across two members', 'world.wrl.gz',
      Buffer.concat([zlib.gzipSync(marked.subarray(0, 2)), zlib.gzipSync(marked.subarray(2))])],
  ];
  for (const [what, name, input] of inputs) {
    const path = join(scratch, name);
    writeFileSync(path, input);
    const run = spawnSync(commandLineBinary(), ['--in-place', path], { encoding: 'utf8' });
    assert.equal(run.status, 0, `${what}: ${run.stderr}`);
    const expected = readFileSync(path);
    assert.ok(!expected.equals(input), `${what}: --in-place left it as it was`);
    const result = await finalize(input, { markBeforeHeader: true });
    assert.ok(Buffer.from(result.output).equals(expected), `${what}: finalize`);
    assert.deepEqual([result.header, result.report], ['draft', report], what);
    for (const chunk of [1, 2, 5, 65_536]) {
      const got = await throughStream(input, { chunk, markBeforeHeader: true, keepGzipHeader: true });
      assert.ok(got.output.equals(expected), `${what}, pieces of ${chunk}: not the bytes --in-place wrote`);
      assert.deepEqual([got.header, got.result.report], ['draft', report], `${what}, pieces of ${chunk}`);
    }
    // The package's own rule is the first form's: no header.
    const plainRule = await finalize(input);
    assert.deepEqual([plainRule.header, plainRule.output.length], ['illegal', 0], `${what}: no option`);
  }
  assert.equal(readFileSync(join(scratch, 'world.wrl')).subarray(0, 18).toString('latin1'),
    '\xef\xbb\xbf#VRML V2.0 utf8');
  // A mark before a final header is kept as it is; part of one is no header.
  const finalWorld = Buffer.from('\xef\xbb\xbf#VRML V2.0 utf8\nShape { }\n', 'latin1');
  for (const chunk of [1, 2, 64]) {
    const got = await throughStream(finalWorld, { chunk, markBeforeHeader: true });
    assert.deepEqual([got.header, got.output.toString('latin1')], ['final', finalWorld.toString('latin1')], `${chunk}`);
    const half = await throughStream(Buffer.from(`\xef\xbb${DRAFT}\nkeys\n`, 'latin1'), { chunk, markBeforeHeader: true });
    assert.deepEqual([half.header, half.output.length], ['illegal', 0], `${chunk}`);
  }
});

// Runs `body` (an ES module's text that may import the package as
// `PACKAGE`) in a node of its own with `gc` exposed; returns its output.
function inFreshNode(body) {
  const source = body.replaceAll('PACKAGE', JSON.stringify(new URL('../src/index.js', import.meta.url).href));
  const run = spawnSync(process.execPath, ['--expose-gc', '--input-type=module', '-e', source],
    { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

test('no way out of a stream keeps its converter: thousands of them leave room for more', () => {
  // Each open converter holds a megabyte of WebAssembly memory, which stops
  // at 2 GB: 3,000 kept would leave no room for one more conversion.
  const out = inFreshNode(`
    import { finalize, finalizeStream } from PACKAGE;
    const draft = new TextEncoder().encode('#VRML Draft #2 V2.0 utf8\\nkeys\\n');
    const gzipHead = Uint8Array.of(0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff);
    const settle = (stream) => Promise.allSettled([stream.header, stream.result]);
    // A stream with its converter made: the first bytes written and read
    // through (a transform stream takes no bytes before its output is read).
    const begun = async () => {
      const stream = finalizeStream();
      const writer = stream.writable.getWriter();
      const reader = stream.readable.getReader();
      writer.write(draft).catch(() => {});
      await reader.read();
      return { stream, writer, reader };
    };
    const ways = {
      'dropped after its first bytes': async () => {
        await begun();
      },
      'cancelled before it started': async () => {
        const stream = finalizeStream();
        stream.readable.cancel();
        await settle(stream);
      },
      'cancelled after its first bytes': async () => {
        const { stream, reader } = await begun();
        await reader.cancel(new Error('enough'));
        await settle(stream);
      },
      'aborted after its first bytes': async () => {
        const { stream, writer } = await begun();
        await writer.abort(new Error('disk gone'));
        await settle(stream);
      },
      'errored by a damaged gzip stream': async () => {
        const stream = finalizeStream();
        const writer = stream.writable.getWriter();
        writer.write(gzipHead).catch(() => {});
        writer.close().catch(() => {});
        await stream.readable.pipeTo(new WritableStream()).catch(() => {});
        await settle(stream);
      },
    };
    for (const [way, make] of Object.entries(ways)) {
      for (let i = 0; i < 3000; i++) {
        await make();
        if (i % 500 === 499) {
          await new Promise((resolve) => setTimeout(resolve, 0));
          globalThis.gc();
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
      globalThis.gc();
      await new Promise((resolve) => setTimeout(resolve, 0));
      const { header } = await finalize(draft).catch((error) => ({ header: error.message }));
      console.log(\`\${way}: \${header}\`);
    }
  `);
  assert.equal(out, ['dropped after its first bytes', 'cancelled before it started',
    'cancelled after its first bytes', 'aborted after its first bytes',
    'errored by a damaged gzip stream'].map((way) => `${way}: draft\n`).join(''));
});

test('too many streams held open: the error says so; closing them makes room again', () => {
  const out = inFreshNode(`
    import { finalize, finalizeStream } from PACKAGE;
    const draft = new TextEncoder().encode('#VRML Draft #2 V2.0 utf8\\nkeys\\n');
    const open = [];
    let error;
    while (!error && open.length < 10000) {
      const stream = finalizeStream();
      const writer = stream.writable.getWriter();
      const reader = stream.readable.getReader();
      writer.write(draft).catch(() => {});
      await reader.read().catch((e) => { error = e; });
      open.push([writer, reader]);
    }
    console.log(error?.code, error?.message);
    for (const [writer, reader] of open) {
      writer.close().catch(() => {});
      await reader.read().catch(() => {});
    }
    console.log((await finalize(draft)).header);
  `);
  const [failure, after] = out.trim().split('\n');
  assert.match(failure, /^too-big not enough memory to start a conversion: \d{3,} other conversions are still open/);
  assert.equal(after, 'draft');
});

test('a stream is refused text, and says why it stopped when its source fails to read', async () => {
  const text = throughStream(Buffer.from(`${DRAFT}\n`), { view: (b) => Buffer.from(b).toString('latin1') });
  await assert.rejects(text, (error) => error instanceof TypeError && /not a string/.test(error.message));
  const readError = Object.assign(new Error('EIO: i/o error, read'), { code: 'EIO' });
  const failing = new ReadableStream({
    start(controller) { controller.enqueue(Buffer.from(`${DRAFT}\nkeys\n`)); },
    pull(controller) { controller.error(readError); },
  });
  const stream = finalizeStream();
  await assert.rejects(failing.pipeThrough(stream).pipeTo(new WritableStream()), readError);
  await assert.rejects(stream.result, (error) => error instanceof FinalizeError &&
    error.code === 'aborted' && error.cause === readError && /EIO: i\/o error, read/.test(error.message));
  assert.equal(await stream.header, 'draft', 'settled before the failure');
});

test('through pipeline, a damaged world rejects, and the README\'s new-name-then-rename leaves no output', async (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-pipeline-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const gzipped = zlib.gzipSync(lamp);
  // What the README shows, written once for every case.
  const convertFile = async (from, to) => {
    const conversion = finalizeStream({ keepGzipHeader: true });
    try {
      await pipeline(createReadStream(from), Duplex.fromWeb(conversion), createWriteStream(`${to}.part`));
      if ((await conversion.result).header === 'illegal') throw new Error('not a draft world');
      await rename(`${to}.part`, to);
    } catch (error) {
      await rm(`${to}.part`, { force: true });
      throw error;
    }
  };
  const cases = [
    ['a draft world', lamp, lampFinal],
    ['gzip', gzipped, null],
    ['gzip cut short', gzipped.subarray(0, -3), 'damaged-gzip'],
    ['not a draft world', Buffer.from('#VRML V1.0 ascii\n'), /not a draft world/],
  ];
  for (const [what, input, expected] of cases) {
    const from = join(scratch, 'in');
    const to = join(scratch, 'out');
    writeFileSync(from, input);
    writeFileSync(to, 'an earlier output');
    // Straight into the output file: the file is made, whatever comes.
    rmSync(`${to}.direct`, { force: true });
    const direct = pipeline(createReadStream(from), Duplex.fromWeb(finalizeStream()), createWriteStream(`${to}.direct`));
    if (typeof expected === 'string') {
      await assert.rejects(direct, (error) => error instanceof FinalizeError && error.code === expected, what);
      assert.equal(readFileSync(`${to}.direct`).length, 0, `${what}: the caller's file is there, empty`);
      await assert.rejects(convertFile(from, to), FinalizeError, what);
    } else if (expected instanceof RegExp) {
      await direct;
      await assert.rejects(convertFile(from, to), expected, what);
    } else {
      await direct;
      await convertFile(from, to);
      const want = expected ?? Buffer.from(await finalizeThroughStream(input));
      assert.ok(readFileSync(to).equals(want), what);
      continue;
    }
    assert.equal(readFileSync(to, 'utf8'), 'an earlier output', `${what}: the earlier output is kept`);
    assert.ok(!existsSync(`${to}.part`), what);
  }
});

async function finalizeThroughStream(input) {
  const stream = finalizeStream({ keepGzipHeader: true });
  const pieces = [];
  await new Blob([input]).stream().pipeThrough(stream).pipeTo(new WritableStream({ write(p) { pieces.push(p); } }));
  return Buffer.concat(pieces);
}

test('options that are no object, or of the wrong type, are a TypeError that says which', async () => {
  const cases = [
    [null, /the options must be an object or left out, not null/],
    [42, /the options must be an object or left out, not number/],
    ['keepGzipHeader', /the options must be an object or left out, not string/],
    [{ maxTextBytes: -1 }, /maxTextBytes must be a whole number of bytes, 0 or more \(or Infinity\), not -1/],
    [{ maxTextBytes: 1.5 }, /maxTextBytes must be .*, not 1\.5/],
    [{ maxTextBytes: '1000' }, /maxTextBytes must be .*, not string/],
    [{ maxTextBytes: Number.NaN }, /maxTextBytes must be .*, not NaN/],
  ];
  for (const [options, message] of cases) {
    const what = JSON.stringify(options) ?? String(options);
    await assert.rejects(finalize(lamp, options), (error) => error instanceof TypeError &&
      /^finalize: /.test(error.message) && message.test(error.message), `finalize, ${what}`);
    assert.throws(() => finalizeStream(options), (error) => error instanceof TypeError &&
      /^finalizeStream: /.test(error.message) && message.test(error.message), `finalizeStream, ${what}`);
  }
  await assert.rejects(finalize(lamp, { onProgress: true }),
    /^TypeError: finalize: onProgress must be a function, not boolean$/);
  // Left out, empty, or with a limit of none: the same conversion.
  for (const options of [undefined, {}, { maxTextBytes: Infinity }]) {
    assert.ok(Buffer.from((await finalize(lamp, options)).output).equals(lampFinal));
  }
});

// Writes `chunks` to a new stream one by one, its output read all along as
// a pipe reads it; resolves to what each write and the close came to.
async function writeEach(chunks, options) {
  const stream = finalizeStream(options);
  const writer = stream.writable.getWriter();
  const reading = stream.readable.pipeTo(new WritableStream()).catch(() => {});
  const writes = [];
  for (const chunk of chunks) writes.push(await writer.write(chunk).then(() => 'written', (error) => error));
  const closed = await writer.close().then(() => 'closed', (error) => error);
  await reading;
  return { writes, closed, result: await stream.result.catch((error) => error) };
}

test('a chunk that fails rejects the write that gave it, and what comes after', async () => {
  const world = randomWorld(seededRandom(14), 5000);
  const gzipped = zlib.gzipSync(world);
  const header = Buffer.from(`${DRAFT}\n`);
  const isCode = (code) => (error) => error instanceof FinalizeError && error.code === code;
  const cases = [
    ['a string', [header, 'keys\n', header], {}, (error) => error instanceof TypeError && /not a string/.test(error.message)],
    ['a number', [header, 7, header], {}, (error) => error instanceof TypeError],
    ['junk after a gzip member', [gzipped, Buffer.from('junk'), header], {}, isCode('damaged-gzip')],
    ['a member of no known method', [gzipped, Buffer.from([0x1f, 0x8b, 9, 0, 0, 0, 0, 0, 0, 3, 1, 2]), header],
      {}, isCode('damaged-gzip')],
    ['text past maxTextBytes', [header, Buffer.from(world.subarray(0, 4000)), header],
      { maxTextBytes: 2000 }, isCode('over-limit')],
  ];
  for (const [what, chunks, options, expected] of cases) {
    const { writes, closed, result } = await writeEach(chunks, options);
    assert.equal(writes[0], 'written', what);
    assert.ok(expected(writes[1]), `${what}: the failing write resolved to ${writes[1]}`);
    assert.ok(writes[2] instanceof Error && closed instanceof Error, `${what}: written after the failure`);
    // The stream's result says why, with the very error the write met.
    assert.equal(result, writes[1], what);
  }
  // The end of a cut gzip stream is found at the close, which rejects.
  const cut = await writeEach([gzipped.subarray(0, -3)]);
  assert.equal(cut.writes[0], 'written');
  assert.ok(isCode('damaged-gzip')(cut.closed), `cut: the close resolved to ${cut.closed}`);
});

test('maxTextBytes: a world of that much text converts; one byte more fails with over-limit', async () => {
  const world = randomWorld(seededRandom(15), 300_000);
  const inputs = [
    ['plain', world],
    ['gzip', zlib.gzipSync(world)],
    ['two gzip members', Buffer.concat([zlib.gzipSync(world.subarray(0, 1000)), zlib.gzipSync(world.subarray(1000))])],
  ];
  for (const [what, input] of inputs) {
    const expected = await finalize(input);
    const exact = await finalize(input, { maxTextBytes: world.length });
    assert.ok(Buffer.from(exact.output).equals(Buffer.from(expected.output)), `${what}: at the limit`);
    await assert.rejects(finalize(input, { maxTextBytes: world.length - 1 }), (error) =>
      error instanceof FinalizeError && error.code === 'over-limit' &&
      error.message.includes(`more than ${world.length - 1} bytes of text`), `${what}: one byte over`);
    for (const chunk of [1000, 65_536, input.length]) {
      const streamed = await throughStream(input, { chunk, maxTextBytes: world.length });
      assert.ok(streamed.output.equals(Buffer.from(expected.output)), `${what}, pieces of ${chunk}: at the limit`);
      await assert.rejects(throughStream(input, { chunk, maxTextBytes: world.length - 1 }), (error) =>
        error instanceof FinalizeError && error.code === 'over-limit', `${what}, pieces of ${chunk}: one byte over`);
    }
  }
  assert.equal((await finalize(world, { maxTextBytes: 0 }).catch((error) => error)).code, 'over-limit');
  assert.equal((await finalize('', { maxTextBytes: 0 })).header, 'illegal');
});

// A gzip bomb, small: a draft header and then 256 members of a megabyte of
// spaces each, 1 KB apiece compressed. A limit stops the stream within the
// piece that crossed it: it reads no further, nor inflates the rest.
test('maxTextBytes stops a gzip bomb where the text crosses it, reading no further', async () => {
  const spaces = zlib.gzipSync(Buffer.alloc(1 << 20, 0x20));
  const bomb = Buffer.concat([zlib.gzipSync(`${DRAFT}\n`), ...Array(256).fill(spaces)]);
  const chunk = spaces.length * 16;  // 16 MB of text a chunk
  let pulled = 0;
  const source = new ReadableStream({
    pull(controller) {
      const at = pulled++ * chunk;
      if (at >= bomb.length) controller.close();
      else controller.enqueue(bomb.subarray(at, at + chunk));
    },
  }, { highWaterMark: 0 });
  const stream = finalizeStream({ maxTextBytes: 40 << 20 });
  await assert.rejects(source.pipeThrough(stream).pipeTo(new WritableStream()), (error) =>
    error instanceof FinalizeError && error.code === 'over-limit');
  // 40 MB is crossed in the third chunk; a pipe may have asked for a fourth.
  assert.ok(pulled <= 4, `${pulled} chunks of ${Math.ceil(bomb.length / chunk)} read`);
  // finalize, given the whole bomb at once, stops inflating at the limit too:
  // with no limit it holds all 256 MB of text.
  await assert.rejects(finalize(bomb, { maxTextBytes: 40 << 20 }), (error) => error.code === 'over-limit');
});
