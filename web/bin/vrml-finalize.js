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
import { constants } from 'node:fs';
import { chmod, mkdtemp, open, realpath, rename, rm, stat, unlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { constants as zlibConstants, gunzipSync } from 'node:zlib';

import { FinalizeError, finalizeStream } from '../src/index.js';

const PROGRAM = 'vrml-finalize';
const FAILED = 255;
const DRAFT_HEADER = '#VRML Draft #2 V2.0 utf8';
const PIECE = 1 << 20;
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
may equal OUTFILE. A path '-' is the standard stream. An OUTFILE that is
another draft world is refused.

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

// The first bytes of an existing file, or null when there is none.
async function firstBytes(path, count) {
  let handle;
  try {
    handle = await open(path, constants.O_RDONLY | constants.O_NONBLOCK);
  } catch {
    return null;
  }
  try {
    const { buffer, bytesRead } = await handle.read(Buffer.alloc(count), 0, count, 0);
    return buffer.subarray(0, bytesRead);
  } catch {
    return null;
  } finally {
    await handle.close();
  }
}

// Where a named output goes: the file a link leads to, its mode kept.
async function outputTarget(output, inputStat) {
  let target = output;
  let mode = null;
  try {
    target = await realpath(output);
    const found = await stat(target);
    mode = found.mode & 0o7777;
    const same = inputStat && found.dev === inputStat.dev && found.ino === inputStat.ino;
    let head = found.isFile() && !same ? await firstBytes(target, 1 << 16) : null;
    if (head?.[0] === 0x1f && head[1] === 0x8b) {
      // A compressed world: its first line, from as much as the first bytes hold.
      try {
        head = gunzipSync(head, { finishFlush: zlibConstants.Z_SYNC_FLUSH });
      } catch {
        head = null;
      }
    }
    if (head?.subarray(0, DRAFT_HEADER.length).toString('latin1') === DRAFT_HEADER) {
      fail(`${USAGE}${PROGRAM}: ${output} is a draft world of its own, which the output would ` +
        `overwrite; to convert each file where it is, use '${PROGRAM} --in-place' (the native command line)\n`);
    }
  } catch (error) {
    if (error instanceof Failure) throw error;
  }
  return { target, mode };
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
  const source = inputHandle
    ? new ReadableStream({
      async pull(controller) {
        const buffer = new Uint8Array(PIECE);
        const { bytesRead } = await inputHandle.read(buffer, 0, PIECE, null);
        if (bytesRead === 0) controller.close();
        else controller.enqueue(buffer.subarray(0, bytesRead));
      },
    }, { highWaterMark: 0 })
    : Readable.toWeb(process.stdin);
  const sink = new WritableStream({
    async write(bytes) {
      for (let at = 0; at < bytes.length;) {
        at += (await handle.write(bytes, at, bytes.length - at)).bytesWritten;
      }
    },
  });
  const unreadable = input === '-' ? 'Cannot read standard input' : `Cannot read file ${input}`;
  try {
    await source.pipeThrough(conversion).pipeTo(sink);
  } catch (error) {
    const why = await conversion.result.then(() => null, (e) => e);
    if (why instanceof FinalizeError && why.code === 'aborted' && why.cause?.syscall === 'write') {
      throw why.cause;
    }
    if (why instanceof FinalizeError || why === null) fail(`${unreadable}\n`);
    throw error;
  }
  const result = await conversion.result;
  if (result.header === 'illegal') fail('Illegal Vrml 2.0 Draft 2: line 1\n');
  if (verbose) process.stderr.write(result.report);
  return result;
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
      fail(`Cannot open file ${input} for reading\n`);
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
    const { target, mode } = await outputTarget(output, inputStat);
    const temporary = join(dirname(target),
      `.${basename(target)}.vrml-finalize-${process.pid}-${Math.random().toString(36).slice(2)}`);
    let handle;
    try {
      handle = await open(temporary, 'wx', 0o666);
    } catch (error) {
      fail(`Cannot open file ${output} for writing\n${PROGRAM}: ${output}: ${reason(error)}\n`);
    }
    try {
      try {
        await convert(input, inputHandle, handle, verbose);
        if (mode !== null) await chmod(temporary, mode);
        await handle.sync();
      } finally {
        await handle.close();
      }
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
