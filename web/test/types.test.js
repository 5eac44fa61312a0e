// The package's types as TypeScript users see them, in node with @types/node
// and the DOM library together (where node's stream types and the DOM's
// meet), and in a browser project: the README's node example and the usual
// pipes type-check, and what the package refuses does not.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('..', import.meta.url));
const tsc = join(web, 'node_modules', 'typescript', 'bin', 'tsc');

// The README's code block for node that holds `marker`.
function readmeNodeExample(marker = 'Readable.toWeb') {
  const blocks = [...readFileSync(join(web, 'README.md'), 'utf8').matchAll(/```js\n([^]*?)```/g)];
  const found = blocks.map((block) => block[1]).filter((code) => code.includes(marker));
  assert.equal(found.length, 1, `one node example in the README with ${marker}`);
  return found[0];
}

const nodeChecks = `
import type { ReadableWritablePair } from 'node:stream/web';
import { finalize, finalizeStream } from 'vrml-finalize';
const pair: ReadableWritablePair<Uint8Array, Uint8Array> = finalizeStream();
for await (const piece of finalizeStream().readable) { const bytes: Uint8Array = piece; void bytes; }
const writer = finalizeStream().writable.getWriter();
await writer.write(new Uint8Array(1));
await writer.write(Buffer.from('#VRML Draft #2 V2.0 utf8\\n'));
// @ts-expect-error: a stream takes bytes, not text
await writer.write('#VRML Draft #2 V2.0 utf8\\n');
await finalize('#VRML Draft #2 V2.0 utf8\\n');
await finalize(new Uint8Array(1), { markBeforeHeader: true, onProgress: (done: number) => void done });
void finalizeStream({ keepGzipHeader: true, markBeforeHeader: false, maxTextBytes: 1 << 30 });
await finalize(new Uint8Array(1), { maxTextBytes: Infinity });
// @ts-expect-error: a number of bytes, not a word
void finalizeStream({ maxTextBytes: '1 GB' });
// @ts-expect-error: a yes or no, not a word
void finalizeStream({ markBeforeHeader: 'yes' });
// @ts-expect-error: no such option
await finalize(new Uint8Array(1), { markBeforeHeaders: true });
void pair;
`;

const browserChecks = `
import { finalizeStream, FinalizeError } from 'vrml-finalize';
const stream = finalizeStream();
const out: ReadableStream<Uint8Array> = new Blob(['x']).stream().pipeThrough(stream);
const pair: ReadableWritablePair<Uint8Array, ArrayBuffer> = finalizeStream();
await out.pipeTo(new WritableStream());
try { await stream.result; } catch (error) {
  if (error instanceof FinalizeError) {
    const code: 'damaged-gzip' | 'too-big' | 'over-limit' | 'aborted' = error.code;
    void code;
  }
}
void pair;
`;

test('the types: node with the DOM library, node alone, a browser', (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-types-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  mkdirSync(join(scratch, 'node_modules'));
  symlinkSync(web, join(scratch, 'node_modules', 'vrml-finalize'));
  symlinkSync(join(web, 'node_modules', '@types'), join(scratch, 'node_modules', '@types'));
  writeFileSync(join(scratch, 'package.json'), JSON.stringify({ type: 'module', private: true }));
  writeFileSync(join(scratch, 'readme.ts'), readmeNodeExample());
  writeFileSync(join(scratch, 'readme-finalize.ts'), readmeNodeExample('finalize(await readFile('));
  writeFileSync(join(scratch, 'node.ts'), nodeChecks);
  writeFileSync(join(scratch, 'browser.ts'), browserChecks);
  const projects = [
    ['node and the DOM', ['es2022', 'dom'], ['node'], ['readme.ts', 'readme-finalize.ts', 'node.ts']],
    ['node alone', ['es2022'], ['node'], ['readme.ts', 'readme-finalize.ts', 'node.ts']],
    ['a browser', ['es2022', 'dom'], [], ['browser.ts']],
  ];
  for (const [what, lib, types, files] of projects) {
    const config = join(scratch, `tsconfig.${types.length}${lib.length}.json`);
    writeFileSync(config, JSON.stringify({ compilerOptions: { strict: true, noEmit: true,
      module: 'nodenext', target: 'es2022', lib, types }, files }));
    try {
      execFileSync('node', [tsc, '-p', config], { cwd: scratch, encoding: 'utf8' });
    } catch (error) {
      assert.fail(`${what}:\n${error.stdout}`);
    }
  }
});
