// A large world of the example's kind for the page's benchmarks: the
// lamp's body over and over, each copy with its own names, routes and
// renamed fields, as a string of bytes (latin1).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const lampPath = fileURLToPath(new URL('../examples/spinning_lamp.wrl', import.meta.url));

export function largeWorld(megabytes) {
  const lamp = readFileSync(lampPath, 'latin1');
  const [header, ...rest] = lamp.split('\n');
  const body = rest.join('\n');
  const parts = [`${header}\n`];
  let size = parts[0].length;
  for (let copy = 0; size < megabytes * 1024 * 1024; copy++) {
    const part = body.replace(/\b(Lamp|Shade|Spin|Clock|Touch)\b/g, `$1_${copy}`);
    parts.push(part);
    size += part.length;
  }
  return parts.join('');
}
