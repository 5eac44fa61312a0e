// Generated draft worlds for the tests: every rename rule in every form,
// route windows whole, cut and spread over lines and comments, near misses,
// long lines and long words, zero bytes, carriage returns and bytes from
// 0x80 up.

// A repeatable sequence in [0, 1) (mulberry32).
export function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const FIELDS = ['whichChild', 'choices', 'levels', 'parameters', 'keys', 'values', 'rgb'];
const SOURCES = ['fraction', 'hitPoint', 'hitNormal', 'hitTexCoord', 'bind_changed',
  'duration', 'position', 'orientation'];
const DESTINATIONS = ['add_children', 'remove_children'];
const NAMES = [
  ...FIELDS, ...FIELDS.map((f) => `set_${f}`), ...FIELDS.map((f) => `${f}_changed`),
  ...SOURCES, ...DESTINATIONS,
  // near misses: other case, longer, shorter, half a form
  'Keys', 'keys_', 'keyss', 'set_', '_changed', 'set_keys_changed', 'ROUTEx', 'route',
  'fraction_changed', 'keyValue', 'addChildren',
];
const PLAIN = ['Transform', 'Shape', 'DEF', 'USE', 'TO', 'Clock', 'Spin', 'children',
  '0', '0.5', '-1', '1e3', '"url', 'a.wrl"', '%s', '%d', 'Gr\u00fcn', '\u65e5\u672c'];
const DELIMITERS = [' ', ' ', ' ', '\t', '[', ']', '{', '}', '#', ',', '.', '\n', '\n', '\r'];

function pick(random, list) {
  return list[Math.floor(random() * list.length)];
}

// One random piece of text: a word, a delimiter, a route or something rare.
function piece(random) {
  const r = random();
  if (r < 0.35) return pick(random, NAMES);
  if (r < 0.6) return pick(random, PLAIN);
  if (r < 0.9) return pick(random, DELIMITERS);
  if (r < 0.96) {
    // A route, whole or spread out; its event names from any table.
    const gap = random() < 0.7 ? '.' : pick(random, ['. ', '\n.', '.#c\n', ' ']);
    const source = pick(random, random() < 0.5 ? SOURCES : NAMES);
    const destination = pick(random, random() < 0.5 ? DESTINATIONS : NAMES);
    return `ROUTE ${pick(random, PLAIN)}${gap}${source} TO ${pick(random, PLAIN)}${gap}${destination}`;
  }
  if (r < 0.97) return 'x'.repeat(200 + Math.floor(random() * 400)) + pick(random, NAMES);
  if (r < 0.975) {
    // A long line: chunk edges fall inside words.
    let line = '';
    while (line.length < 1000 + random() * 3000) line += `${pick(random, NAMES)} `;
    return line;
  }
  if (r < 0.98) return '\0';
  if (r < 0.985) return '\xff\x80';
  return '\r\n';
}

// A draft world of at least `size` bytes; strings become UTF-8 except the
// single bytes 0x80..0xff written as \x escapes, which stay single bytes.
export function randomWorld(random, size, header = '#VRML Draft #2 V2.0 utf8\n') {
  const bytes = new Uint8Array(size + 8000);
  const encoder = new TextEncoder();
  let length = 0;
  const append = (text) => {
    if (/^[\x80-\xff]+$/.test(text)) {
      for (const ch of text) bytes[length++] = ch.charCodeAt(0);
    } else {
      length += encoder.encodeInto(text, bytes.subarray(length)).written;
    }
  };
  append(header);
  while (length < size) append(piece(random));
  return bytes.subarray(0, length);
}
