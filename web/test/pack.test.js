// `npm pack`: the package holds what it needs and nothing else, installs
// into a new project without the registry, and works there in node and,
// bundled, in a browser.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import zlib from 'node:zlib';

import * as esbuild from 'esbuild';

import { finalize } from '../src/index.js';

import { launch, newPage, serve } from './browser.js';
import { examples } from './command-line.js';

const web = fileURLToPath(new URL('..', import.meta.url));
const lampFinal = readFileSync(`${examples}/spinning_lamp.final.wrl`);

test('the packed package installs and converts in node and in a browser bundle', async (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-pack-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const [packed] = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', scratch],
    { cwd: web, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }));
  assert.deepEqual(packed.files.map((file) => file.path).sort(), ['LICENSE', 'README.md', 'bin/vrml-finalize.js',
    'dist/index.cjs', 'dist/index.d.cts', 'dist/vrml_finalize_wasm.js', 'package.json', 'src/gzip.js',
    'src/index.d.ts', 'src/index.js']);
  // The licence the project is under, named where npm and its users look.
  assert.ok(readFileSync(join(web, 'LICENSE')).equals(readFileSync(join(web, '..', 'LICENSE'))));
  assert.equal(JSON.parse(readFileSync(join(web, 'package.json'), 'utf8')).license, 'MIT');
  console.log(`# ${packed.filename}: ${packed.size} bytes packed, ${packed.unpackedSize} unpacked`);

  const app = join(scratch, 'app');
  mkdirSync(app);
  writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'app', private: true, type: 'module' }));
  // The package's own dependencies come from npm's cache where it holds them
  // (npm ci put their tarballs there), and from the registry otherwise: the
  // cache of a fresh machine lacks their registry entries, which an install
  // by name needs.
  execFileSync('npm', ['install', '--prefer-offline', '--no-audit', '--no-fund', join(scratch, packed.filename)],
    { cwd: app, stdio: ['ignore', 'ignore', 'inherit'] });
  writeFileSync(join(app, 'convert.js'), `import { finalize } from 'vrml-finalize';
import { readFileSync } from 'node:fs';
import { Readable, Writable } from 'node:stream';
import { createReadStream } from 'node:fs';
import { finalizeStream } from 'vrml-finalize';
if (process.argv[3] === 'stream') {
  const stream = finalizeStream();
  await Readable.toWeb(createReadStream(process.argv[2])).pipeThrough(stream).pipeTo(Writable.toWeb(process.stdout));
} else {
  const { output } = await finalize(readFileSync(process.argv[2]));
  process.stdout.write(output);
}\n`);
  const inNode = execFileSync('node', ['convert.js', `${examples}/spinning_lamp.wrl`], { cwd: app });
  assert.ok(inNode.equals(lampFinal));
  const streamed = execFileSync('node', ['convert.js', `${examples}/spinning_lamp.wrl`, 'stream'], { cwd: app });
  assert.ok(streamed.equals(lampFinal));
  // The command, as npx finds it in the project.
  execFileSync('npx', ['--offline', 'vrml-finalize', `${examples}/spinning_lamp.wrl`, 'lamp.final.wrl'],
    { cwd: app, stdio: ['ignore', 'ignore', 'inherit'] });
  assert.ok(readFileSync(join(app, 'lamp.final.wrl')).equals(lampFinal));

  // CommonJS, as node before 20.19 runs it: no require() of an ES module,
  // so the "require" entry is what is found. Both forms in one process are
  // two copies, whose errors each take for their own.
  writeFileSync(join(app, 'convert.cjs'), `const { finalize, FinalizeError, finalizeStream } = require('vrml-finalize');
const { readFileSync } = require('node:fs');
const { gzipSync } = require('node:zlib');
(async () => {
  const lamp = readFileSync(process.argv[2]);
  const stream = finalizeStream({ keepGzipHeader: true });
  const pieces = [];
  await new Blob([lamp]).stream().pipeThrough(stream).pipeTo(new WritableStream({ write(p) { pieces.push(p); } }));
  const damaged = await finalize(gzipSync(lamp).subarray(0, 40)).catch((error) => error);
  const gzipped = (await finalize(gzipSync(lamp))).output;
  process.stdout.write(JSON.stringify({ output: Buffer.from((await finalize(lamp)).output).toString('latin1'),
    streamed: Buffer.concat(pieces).toString('latin1'), gzipped: Buffer.from(gzipped).toString('base64'),
    damaged: damaged instanceof FinalizeError && damaged.code }));
})();\n`);
  const noRequireOfModules = process.allowedNodeEnvironmentFlags.has('--no-experimental-require-module')
    ? ['--no-experimental-require-module'] : [];
  const required = JSON.parse(execFileSync('node', [...noRequireOfModules, 'convert.cjs',
    `${examples}/spinning_lamp.wrl`], { cwd: app, encoding: 'utf8' }));
  assert.equal(required.output, lampFinal.toString('latin1'));
  assert.equal(required.streamed, lampFinal.toString('latin1'));
  assert.equal(required.damaged, 'damaged-gzip');
  writeFileSync(join(app, 'both.js'), `import { createRequire } from 'node:module';
import { gzipSync } from 'node:zlib';
import * as imported from 'vrml-finalize';
const required = createRequire(import.meta.url)('vrml-finalize');
const lamp = new TextEncoder().encode('#VRML Draft #2 V2.0 utf8\\nkeys\\n');
const failure = async (form) => form.finalize(gzipSync(lamp).subarray(0, 20)).catch((error) => error);
const fromRequired = await failure(required);
const fromImported = await failure(imported);
console.log(JSON.stringify({
  copies: required.finalize !== imported.finalize,
  crossed: fromRequired instanceof imported.FinalizeError && fromImported instanceof required.FinalizeError,
  cause: fromRequired.cause instanceof imported.DamagedGzipError,
  notErrors: [new Error('x'), null, { code: 'too-big' }].some((e) => e instanceof imported.FinalizeError),
  sameBytes: Buffer.from((await required.finalize(gzipSync(lamp))).output)
    .equals(Buffer.from((await imported.finalize(gzipSync(lamp))).output)),
}));\n`);
  assert.deepEqual(JSON.parse(execFileSync('node', ['both.js'], { cwd: app, encoding: 'utf8' })),
    { copies: true, crossed: true, cause: true, notErrors: false, sameBytes: true });
  // The same bytes as the module's, and so as the command line's.
  const { output: gzippedOutput } = await finalize(zlib.gzipSync(readFileSync(`${examples}/spinning_lamp.wrl`)));
  assert.equal(required.gzipped, Buffer.from(gzippedOutput).toString('base64'));

  // The types, as a strict TypeScript project sees them through the package.
  writeFileSync(join(app, 'check.ts'), `import { finalize, FinalizeError, finalizeStream, type FinalizeResult, type FinalizeStream,
  type FinalizeStreamResult, type HeaderVerdict } from 'vrml-finalize';
const result: FinalizeResult = await finalize('#VRML Draft #2 V2.0 utf8\\n', { onProgress: (f: number) => f });
const verdict: 'draft' | 'final' | 'illegal' = result.header;
const bytes: Uint8Array = result.output;
const text: string = result.report;
try { await finalize(new ArrayBuffer(0)); } catch (error) {
  if (error instanceof FinalizeError) { const code: 'damaged-gzip' | 'too-big' | 'over-limit' | 'aborted' = error.code; void code; }
}
void verdict; void bytes; void text;
await finalize(new DataView(new ArrayBuffer(4)));
await finalize(new Float64Array(2));
const stream: FinalizeStream = finalizeStream({ keepGzipHeader: true });
const converted: ReadableStream<Uint8Array> = new Blob(['#VRML Draft #2 V2.0 utf8\\n']).stream().pipeThrough(stream);
const done: FinalizeStreamResult = await stream.result;
const first: HeaderVerdict = await stream.header;
void converted; void done.report; void first;
// @ts-expect-error: numbers are no input
await finalize(42);\n`);
  // And a CommonJS one, whose require() finds dist/index.d.cts.
  writeFileSync(join(app, 'check.cts'), `import { finalize, FinalizeError, finalizeStream, type FinalizeStream } from 'vrml-finalize';
void (async () => {
  const { output } = await finalize('#VRML Draft #2 V2.0 utf8\\n', { maxTextBytes: 1 << 20 });
  const stream: FinalizeStream = finalizeStream({ maxTextBytes: 100 });
  try { await stream.result; } catch (error) {
    if (error instanceof FinalizeError) { const code: 'damaged-gzip' | 'too-big' | 'over-limit' | 'aborted' = error.code; void code; }
  }
  // @ts-expect-error: a number of bytes
  await finalize('', { maxTextBytes: '1' });
  void output;
})();\n`);
  const tsc = fileURLToPath(new URL('../node_modules/typescript/bin/tsc', import.meta.url));
  execFileSync('node', [tsc, '--noEmit', '--strict', '--module', 'nodenext', '--target', 'es2022',
    'check.ts', 'check.cts'],
  { cwd: app, stdio: ['ignore', 'inherit', 'inherit'] });

  // A browser bundle, as a web viewer's build would make it.
  writeFileSync(join(app, 'browser.js'), `import { finalize, finalizeStream } from 'vrml-finalize';
window.convert = async (text) => {
  const { output, header, report } = await finalize(text);
  return { output: new TextDecoder().decode(output), header, report };
};
// What the second write of a stream, and finalize, come to for text past a limit.
window.overLimit = async (text) => {
  const stream = finalizeStream({ maxTextBytes: 100 });
  const writer = stream.writable.getWriter();
  stream.readable.pipeTo(new WritableStream()).catch(() => {});
  const bytes = new TextEncoder().encode(text);
  const outcome = (promise) => promise.then(() => 'written', (error) => error.code);
  return [await outcome(writer.write(bytes.subarray(0, 50))), await outcome(writer.write(bytes.subarray(50))),
    await outcome(finalize(text, { maxTextBytes: 100 }))];
};\n`);
  await esbuild.build({ entryPoints: [join(app, 'browser.js')], bundle: true, format: 'esm',
    platform: 'browser', outfile: join(app, 'site', 'bundle.js'), logLevel: 'error',
    logOverride: { 'empty-import-meta': 'silent' } });
  writeFileSync(join(app, 'site', 'index.html'),
    '<!doctype html><link rel="icon" href="data:,"><script type="module" src="bundle.js"></script>');
  const server = await serve(join(app, 'site'));
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await server.close();
  });
  const page = await newPage(browser);
  await page.goto(server.url);
  await page.waitForFunction(() => typeof window.convert === 'function');
  const lamp = readFileSync(`${examples}/spinning_lamp.wrl`, 'latin1');
  const result = await page.evaluate((text) => window.convert(text), lamp);
  assert.equal(result.header, 'draft');
  assert.equal(result.output, lampFinal.toString());
  assert.equal(result.report, readFileSync(`${examples}/spinning_lamp.report`, 'utf8'));
  assert.deepEqual(await page.evaluate((text) => window.overLimit(text), lamp),
    ['written', 'over-limit', 'over-limit']);
  assert.deepEqual(page.errors, []);
});
