// The command line, the reference for the package: the binary that
// VRML_FINALIZE_BINARY names, else one built from this checkout in
// build/web-cli (without tests or benchmarks).
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));

let binary = process.env.VRML_FINALIZE_BINARY;

export function commandLineBinary() {
  if (!binary) {
    const build = `${root}/build/web-cli`;
    execFileSync('cmake', ['-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=Release',
      '-DVRML_TESTS=OFF', '-DVRML_BENCHMARKS=OFF'], { stdio: 'ignore' });
    execFileSync('cmake', ['--build', build, '--target', 'vrml-finalize', '-j2'],
      { stdio: 'ignore' });
    binary = `${build}/vrml-finalize`;
  }
  return binary;
}

// Runs `vrml-finalize -v` with `input` on standard input.
export function runCommandLine(input) {
  const run = spawnSync(commandLineBinary(), ['-v'], { input, maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  const stderr = run.stderr.toString('latin1');
  return {
    status: run.status,
    output: run.stdout,
    stderr,
    report: stderr.split('\n').filter((line) => line.startsWith('Replaced ')).map((line) => `${line}\n`).join(''),
  };
}

export const examples = `${root}/examples`;
