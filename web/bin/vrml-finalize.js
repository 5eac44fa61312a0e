#!/usr/bin/env node
// `npx vrml-finalize [-v] [infile [outfile]]`: the command line's first
// form, one text, on the package's conversion, with the command line's bytes,
// messages and exit statuses (0, or 255 for any failure). The many-file
// forms (--in-place, --check, --diff) are the native command line's alone.
//
// As there, the output changes only once the whole input has been read and
// converted: a named output is written to a new file beside it that takes
// its name in one rename, standard output gets a spooled copy, and a failure
// leaves no output file and writes nothing.
import { constants, fstatSync, statSync } from 'node:fs';
import { chmod, mkdtemp, open, realpath, rename, rm, stat, unlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { constants as pakoConstants, Inflate } from 'pako';

import { FinalizeError, finalizeStream } from '../src/index.js';
import { isGzip } from '../src/gzip.js';

const PROGRAM = 'vrml-finalize';
const FAILED = 255;
const DRAFT_HEADER = Buffer.from('#VRML Draft #2 V2.0 utf8', 'latin1');
const FINAL_HEADER = Buffer.from('#VRML V2.0 utf8', 'latin1');
const PIECE = 1 << 20;
const { Z_SYNC_FLUSH } = pakoConstants;
const USAGE = `usage: ${PROGRAM} [-v] [infile] [outfile]\n` +
  '\t-v : print out replacement info\n' +
  '\t(NOTE: infile may equal outfile)\n';
const HELP = `Usage: ${PROGRAM} [-v] [INFILE [OUTFILE]]
Upgrade a VRML 2.0 world written to the second draft of the standard
(#VRML Draft #2 V2.0 utf8) to the final syntax (#VRML V2.0 utf8): the header
line is replaced and the field and event names that changed are renamed;
every other byte is kept. A gzip-compressed world stays compressed, under the
same name and time in the gzip header.

Converts INFILE, or standard input, to OUTFILE, or standard output; INFILE
may equal OUTFILE. A path '-' is the standard stream. An existing OUTFILE
is written only if it is empty, INFILE itself, no regular file, or a final
world that a draft INFILE refreshes; any other is refused.

  -v         print how many of each name were replaced
  --help     show this help
  --version  show the version

This is the npm package's command: it converts one text. To convert files
and folders in place (--in-place), list what needs converting (--check) or
show the changes (--diff), install the vrml-finalize command line.
Exit status: 0 on success, 255 on any failure.
`;
// The options of the native command line's other forms.
const NATIVE_ONLY = new Set(['-i', '--in-place', '--check', '--diff', '-q', '-k', '-0', '-j']);

// The messages of the C library for the errors a user meets.
const REASONS = {
  ENOENT: 'No such file or directory', EACCES: 'Permission denied', EPERM: 'Operation not permitted',
  EISDIR: 'Is a directory', ENOTDIR: 'Not a directory', EROFS: 'Read-only file system',
  ENOSPC: 'No space left on device', EDQUOT: 'Disk quota exceeded', EIO: 'Input/output error',
  EEXIST: 'File exists', ENAMETOOLONG: 'File name too long', ELOOP: 'Too many levels of symbolic links',
};
const reason = (error) => REASONS[error.code] ?? error.message;

class Failure extends Error {}
const fail = (message) => { throw new Failure(message); };

function usageError(message) {
  return fail(`${USAGE}${PROGRAM}: ${message}; try '${PROGRAM} --help'\n`);
}

function parse(args) {
  let verbose = false;
  const paths = [];
  let options = true;
  for (const arg of args) {
    if (options && arg === '--') {
      options = false;
    } else if (options && arg === '--help') {
      return { help: true };
    } else if (options && arg === '--version') {
      return { version: true };
    } else if (options && arg.startsWith('--')) {
      if (NATIVE_ONLY.has(arg.split('=')[0])) nativeOnly(arg.split('=')[0]);
      usageError(`unknown option ${arg}`);
    } else if (options && arg.length > 1 && arg.startsWith('-')) {
      for (const letter of arg.slice(1)) {
        if (letter === 'v') verbose = true;
        else if (NATIVE_ONLY.has(`-${letter}`)) nativeOnly(`-${letter}`);
        else usageError(`unknown option -${letter}`);
      }
    } else {
      paths.push(arg);
    }
  }
  if (paths.length > 2) usageError('at most two paths: an input and an output');
  return { verbose, input: paths[0] ?? '-', output: paths[1] ?? '-' };
}

function nativeOnly(option) {
  fail(`${USAGE}${PROGRAM}: ${option} is an option of the native vrml-finalize command line; ` +
    'this package converts one text (install the command line to convert files and folders)\n');
}

// The bytes of an open file from where it stands, a piece at a time.
function fileBytes(handle) {
  return new ReadableStream({
    async pull(controller) {
      const buffer = new Uint8Array(PIECE);
      const { bytesRead } = await handle.read(buffer, 0, PIECE, null);
      if (bytesRead === 0) controller.close();
      else controller.enqueue(buffer.subarray(0, bytesRead));
    },
  }, { highWaterMark: 0 });
}

// What the first line of `text` says, as the conversion judges it: 'draft',
// 'final' or 'illegal' once its first bytes (up to the draft header's
// length, or to the line's end) tell, else null. `ended`: no more text follows.
function judgeHeader(text, ended) {
  let line = 0;
  while (line < text.length && line < DRAFT_HEADER.length && text[line] !== 0x0a && text[line] !== 0x0d) line++;
  if (line === text.length && line < DRAFT_HEADER.length && !ended) return null;
  const first = text.subarray(0, line);
  if (first.subarray(0, FINAL_HEADER.length).equals(FINAL_HEADER)) return 'final';
  if (first.equals(DRAFT_HEADER)) return 'draft';
  return 'illegal';
}

// What the first line of the open regular file says ('draft', 'final' or
// 'illegal'), or null when it cannot be read: the file fails to read, or
// its gzip stream is damaged before the first line is told. A gzip stream
// is inflated a byte at a time and no further than the header needs, so
// that damage past the header leaves it to be seen, as the command line
// sees it.
async function headerOf(handle) {
  let text = Buffer.alloc(0);
  let inflate = null;
  let compressed = null;
  let between = false;   // a member ended; another may follow
  let padding = false;   // zero bytes after the last member
  let held = null;       // a member's first byte, its second still to come
  const startMember = () => {
    inflate = new Inflate({ windowBits: 15 + 16, chunkSize: 1024 });
    inflate.onData = (piece) => { text = Buffer.concat([text, piece]); };
    inflate.onEnd = () => {};
  };
  const buffer = Buffer.alloc(4096);
  for (let position = 0; ;) {
    let bytesRead;
    try {
      ({ bytesRead } = await handle.read(buffer, 0, buffer.length, position));
    } catch {
      return null;
    }
    const bytes = buffer.subarray(0, bytesRead);
    position += bytesRead;
    if (compressed === null) {
      compressed = bytes.length >= 2 && isGzip(bytes);
      if (compressed) startMember();
    }
    if (bytesRead === 0) {
      if (compressed && (!between || held !== null)) return null;  // cut short
      return judgeHeader(text, true);
    }
    if (!compressed) {
      text = Buffer.concat([text, bytes.subarray(0, DRAFT_HEADER.length)]);
      const verdict = judgeHeader(text, false);
      if (verdict) return verdict;
      continue;
    }
    for (const byte of bytes) {
      if (padding || (between && held === null && byte === 0)) {
        if (byte !== 0) return null;  // no member after the padding
        padding = true;
        continue;
      }
      if (between) {
        // What follows a member must be another one.
        if (held === null) {
          if (byte !== 0x1f) return null;
          held = byte;
          continue;
        }
        if (byte !== 0x8b) return null;
        startMember();
        inflate.push(Uint8Array.of(held), Z_SYNC_FLUSH);
        held = null;
        between = false;
      }
      // False for damage: a bad header, data or check value.
      if (!inflate.push(Uint8Array.of(byte), Z_SYNC_FLUSH)) return null;
      if (inflate.ended) between = true;
      const verdict = judgeHeader(text, false);
      if (verdict) return verdict;
    }
  }
}

// Whether converting the final world in `inputPath` would give exactly the
// bytes `outputPath` holds; false whenever that cannot be told. Reads no
// further than the first difference.
async function conversionLeavesBytes(inputPath, outputPath) {
  let input;
  let output;
  try {
    input = await open(inputPath, 'r');
    output = await open(outputPath, 'r');
    const conversion = finalizeStream({ keepGzipHeader: true });
    await fileBytes(input).pipeThrough(conversion).pipeTo(new WritableStream({
      async write(bytes) {
        const theirs = Buffer.alloc(bytes.length);
        let got = 0;
        while (got < theirs.length) {
          const { bytesRead } = await output.read(theirs, got, theirs.length - got, null);
          if (bytesRead === 0) break;
          got += bytesRead;
        }
        if (got < theirs.length || !theirs.equals(bytes)) throw new Error('the bytes differ');
      },
    }));
    if ((await conversion.result).header === 'illegal') return false;
    return (await output.read(Buffer.alloc(1), 0, 1, null)).bytesRead === 0;
  } catch {
    return false;
  } finally {
    await input?.close();
    await output?.close();
  }
}

// What an existing OUTFILE says about the run that would replace it, as
// the command line judges it: null where it may be written (missing, empty,
// not a regular file, INFILE itself, or an earlier output: a final world
// and a draft INFILE), else why not: 'draft', 'other' (anything but a final
// world) or 'final' (a final world that a final INFILE would be copied
// over, its bytes changed). A shell glob over two files gives a command
// line of exactly two paths, so the second is written only where it is
// plainly meant as the output. An INFILE that would not convert is left to
// fail by itself.
// Whether the files `a` and `b` hold the same bytes; false whenever that
// cannot be told.
async function sameBytes(a, b) {
  let first;
  let second;
  try {
    first = await open(a, 'r');
    second = await open(b, 'r');
    const one = Buffer.alloc(1 << 16);
    const other = Buffer.alloc(1 << 16);
    for (;;) {
      const { bytesRead } = await first.read(one, 0, one.length, null);
      let got = 0;
      while (got < bytesRead) {
        const read = (await second.read(other, got, bytesRead - got, null)).bytesRead;
        if (read === 0) break;
        got += read;
      }
      if (got < bytesRead || !one.subarray(0, bytesRead).equals(other.subarray(0, bytesRead))) return false;
      if (bytesRead === 0) return (await second.read(other, 0, 1, null)).bytesRead === 0;
    }
  } catch {
    return false;
  } finally {
    await first?.close();
    await second?.close();
  }
}

// `stream`, at the last look for a text read only once: its header as
// converted and the file its conversion went to.
async function judgeOutputFile(input, inputStat, target, found, stream = null) {
  if (!found.isFile() || found.size === 0) return null;
  // Standard input is looked at as what it reads from.
  let source = inputStat;
  if (input === '-') {
    try {
      source = fstatSync(0);
    } catch {
      source = null;
    }
  }
  if (source && found.dev === source.dev && found.ino === source.ino) return null;
  // A folder fails by itself.
  if (source?.isDirectory()) return null;
  const headerAt = async (path) => {
    let handle;
    try {
      handle = await open(path, 'r');
    } catch {
      return undefined;
    }
    try {
      return await headerOf(handle);
    } finally {
      await handle.close();
    }
  };
  // A stream that can be read only once (standard input, a FIFO) is not
  // read ahead; a regular file that would not convert fails by itself.
  const readAhead = input !== '-' && source?.isFile();
  const inHeader = readAhead ? await headerAt(input) : null;
  if (readAhead && (!inHeader || inHeader === 'illegal')) return null;
  const outHeader = await headerAt(target);
  // One that cannot be read cannot be told to be an earlier output.
  if (outHeader === undefined) return 'unreadable';
  if (outHeader === 'draft') return 'draft';
  if (outHeader !== 'final') return 'other';
  if (!readAhead) {
    // Known only once converted: a final text whose conversion is not the
    // bytes already there would only copy one world over another.
    return stream?.header === 'final' && !await sameBytes(stream.converted, target) ? 'final' : null;
  }
  if (inHeader === 'draft') return null;
  return await conversionLeavesBytes(input, target) ? null : 'final';
}

// The refusal of an OUTFILE that is a file of its own, as the command line
// words it.
function refuseOutputFile(verdict, input, output) {
  const what = {
    draft: `${output} is a draft world of its own, which the output would overwrite;`,
    other: `${output} is a file of its own, not an earlier output, which the output would overwrite;`,
    final: `${input === '-' ? 'standard input' : input} and ${output} are both final worlds, and the output would ` +
      'overwrite the second with the first;',
    unreadable: `${output} cannot be read to tell whether it is an earlier output, which the output would overwrite;`,
  }[verdict];
  fail(`${USAGE}${PROGRAM}: ${what} to convert each file where it is, use '${PROGRAM} --in-place' ` +
    '(the native command line)\n');
}

// Where a named output goes: the file a link leads to, its mode kept. An
// existing file that is no output is refused.
async function outputTarget(input, output, inputStat) {
  let target = output;
  let found;
  try {
    target = await realpath(output);
    found = await stat(target);
  } catch {
    return { target, mode: null };
  }
  const verdict = await judgeOutputFile(input, inputStat, target, found);
  if (verdict) refuseOutputFile(verdict, input, output);
  return { target, mode: found.mode & 0o7777 };
}

// Reads `input` through a conversion into `handle`; resolves to the
// conversion's result or throws a Failure with the command line's message.
async function convert(input, inputHandle, handle, verbose) {
  const conversion = finalizeStream({ keepGzipHeader: true });
  conversion.header.then((verdict) => {
    if (verdict === 'final') {
      process.stderr.write(`${PROGRAM}: Warning: file has final draft header.\n` +
        'Proceeding with conversion anyway.\n');
    }
  }, () => {});
  const source = inputHandle ? fileBytes(inputHandle) : Readable.toWeb(process.stdin);
  const sink = new WritableStream({
    async write(bytes) {
      for (let at = 0; at < bytes.length;) {
        at += (await handle.write(bytes, at, bytes.length - at)).bytesWritten;
      }
    },
  });
  const unreadable = input === '-' ? 'Cannot read standard input\n' : `Cannot read file ${input}\n${folderHint(input)}`;
  try {
    await source.pipeThrough(conversion).pipeTo(sink);
  } catch (error) {
    const why = await conversion.result.then(() => null, (e) => e);
    if (why instanceof FinalizeError && why.code === 'aborted' && why.cause?.syscall === 'write') {
      throw why.cause;
    }
    if (why instanceof FinalizeError || why === null) fail(unreadable);
    throw error;
  }
  const result = await conversion.result;
  if (result.header === 'illegal') fail('Illegal Vrml 2.0 Draft 2: line 1\n');
  if (verbose) process.stderr.write(result.report);
  return result;
}

// A folder named as the one text fails as any unreadable input does; a
// second line names the forms of the native command line that take folders.
function folderHint(input) {
  let folder = false;
  try {
    folder = statSync(input).isDirectory();
  } catch {
    // Not there, or not to be looked at: no hint.
  }
  return folder ? `${PROGRAM}: ${input} is a folder; the forms that take folders are --in-place, -o OUT,` +
    ` --check and --diff (see '${PROGRAM} --help')\n` : '';
}

async function run(args) {
  const options = parse(args);
  if (options.help) return process.stdout.write(HELP), 0;
  if (options.version) {
    const { version } = JSON.parse(await (await open(new URL('../package.json', import.meta.url))).readFile('utf8'));
    process.stdout.write(`${PROGRAM} ${version}\n`);
    return 0;
  }
  const { verbose, input, output } = options;
  let inputHandle = null;
  let inputStat = null;
  if (input !== '-') {
    try {
      inputHandle = await open(input, 'r');
      inputStat = await inputHandle.stat();
    } catch {
      await inputHandle?.close();
      fail(`Cannot open file ${input} for reading\n${folderHint(input)}`);
    }
  }
  try {
    if (output === '-') {
      // Standard output gets the text only once all of it is converted.
      const spoolFolder = await mkdtemp(join(tmpdir(), 'vrml-finalize-'));
      try {
        const spool = join(spoolFolder, 'spool');
        const handle = await open(spool, 'wx+', 0o600);
        try {
          await convert(input, inputHandle, handle, verbose);
        } finally {
          await handle.close();
        }
        const copy = await open(spool, 'r');
        await pipeline(copy.createReadStream(), process.stdout, { end: false });
      } finally {
        await rm(spoolFolder, { recursive: true, force: true });
      }
      return 0;
    }
    const { target, mode } = await outputTarget(input, output, inputStat);
    const temporary = join(dirname(target),
      `.${basename(target)}.vrml-finalize-${process.pid}-${Math.random().toString(36).slice(2)}`);
    let handle;
    try {
      handle = await open(temporary, 'wx', 0o666);
    } catch (error) {
      fail(`Cannot open file ${output} for writing\n${PROGRAM}: ${output}: ${reason(error)}\n`);
    }
    try {
      let converted;
      try {
        converted = await convert(input, inputHandle, handle, verbose);
        if (mode !== null) await chmod(temporary, mode);
        await handle.sync();
      } finally {
        await handle.close();
      }
      // What is under the name now is judged again, right before it goes.
      const now = await stat(target).catch(() => null);
      const verdict = now && await judgeOutputFile(input, inputStat, target, now,
        { header: converted.header, converted: temporary });
      if (verdict) refuseOutputFile(verdict, input, output);
      await rename(temporary, target);
    } catch (error) {
      await unlink(temporary).catch(() => {});
      if (error instanceof Failure) throw error;
      fail(`Cannot write file ${output}\n${PROGRAM}: ${output}: ${reason(error)}\n`);
    }
    return 0;
  } finally {
    await inputHandle?.close();
  }
}

try {
  process.exitCode = await run(process.argv.slice(2));
} catch (error) {
  process.stderr.write(error instanceof Failure ? error.message : `${PROGRAM}: ${error.message}\n`);
  process.exitCode = FAILED;
}
