// The page takes a chosen .zip as a folder of its members, as the command
// line takes a bundle: rows named worlds.zip!/room/a.wrl in the order the
// zip stores them, a folder's verdicts, and a zip that unpacks to what
// `vrml-finalize -o OUT` makes of the same files. Hostile and damaged
// zips are named and left out; the others go on.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { launch, pageSavingTo, serve } from './browser.js';
import { commandLineBinary, examples } from './command-line.js';

const site = fileURLToPath(new URL('../dist/site', import.meta.url));
const lamp = readFileSync(`${examples}/spinning_lamp.wrl`);
const lampFinal = readFileSync(`${examples}/spinning_lamp.final.wrl`);

let scratch;
let server;
let browser;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vrml-finalize-bundles-'));
  server = await serve(site);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// Writes a zip of `members` ([name, bytes, { store, link, corrupt, size }])
// in that order with Python's zipfile, deflated unless `store`, a symbolic
// link to `bytes` with `link`, its last byte changed with `corrupt`; `size`
// overwrites the
// uncompressed size the zip gives (local header and directory), for a zip
// that lies about its members.
function makeZip(path, members) {
  const script = `
import base64, json, struct, sys, zipfile
members = json.load(sys.stdin)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data, options in members:
        info = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
        info.compress_type = zipfile.ZIP_STORED if options.get('store') else zipfile.ZIP_DEFLATED
        if options.get('link'):
            info.create_system = 3
            info.external_attr = 0o120777 << 16
        z.writestr(info, base64.b64decode(data))
data = bytearray(open(sys.argv[1], 'rb').read())
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
end = data.rfind(b'PK\\x05\\x06')
at = struct.unpack_from('<I', data, end + 16)[0]
for info, (name, _, options) in zip(infos, members):
    if options.get('corrupt'):
        n, e = struct.unpack_from('<HH', data, info.header_offset + 26)
        data[info.header_offset + 30 + n + e + info.compress_size - 1] ^= 1
    if 'size' in options:
        struct.pack_into('<I', data, info.header_offset + 22, options['size'])
        struct.pack_into('<I', data, at + 24, options['size'])
    at += 46 + sum(struct.unpack_from('<HHH', data, at + 28))
open(sys.argv[1], 'wb').write(data)
`;
  const input = JSON.stringify(members.map(([name, bytes, options = {}]) =>
    [name, Buffer.from(bytes).toString('base64'), options]));
  const run = spawnSync('python3', ['-c', script, path], { input, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return path;
}

// Unpacks `zip` with Python's zipfile, which checks every CRC: path -> bytes.
function unzip(zip) {
  const script = 'import base64, json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n' +
    'assert z.testzip() is None\nprint(json.dumps({n: base64.b64encode(z.read(n)).decode() for n in z.namelist()}))';
  const run = spawnSync('python3', ['-c', script, zip], { encoding: 'utf8', maxBuffer: 1 << 30 });
  assert.equal(run.status, 0, run.stderr);
  return Object.fromEntries(Object.entries(JSON.parse(run.stdout)).map(([name, data]) => [name, Buffer.from(data, 'base64')]));
}

// What `vrml-finalize -o OUT paths...` writes: path under OUT -> bytes,
// and its messages.
function commandLineCopy(paths) {
  const out = mkdtempSync(join(scratch, 'out-'));
  rmSync(out, { recursive: true });
  const run = spawnSync(commandLineBinary(), ['-o', out, '-j', '1', ...paths], { encoding: 'utf8' });
  const files = {};
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      const kind = lstatSync(path);
      if (kind.isDirectory()) walk(path);
      else if (kind.isFile()) files[relative(out, path)] = readFileSync(path);
    }
  };
  walk(out);
  return { files, stderr: run.stderr, folder: out };
}

// The rows once every file is done, in the list's order: [name, verdict].
async function finishedRows(page, count) {
  await page.waitForFunction((n) => new RegExp(`^${n} files?:`).test(document.querySelector('#summary').textContent) &&
    document.querySelectorAll('#files li').length === n, { timeout: 60_000 }, count);
  return page.$$eval('#files li', (rows) => rows.map((row) =>
    [row.querySelector('.name').textContent, row.querySelector('.verdict').textContent]));
}

async function downloaded(folder, name) {
  for (let waited = 0; waited < 60_000; waited += 100) {
    if (readdirSync(folder).includes(name)) return join(folder, name);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no download ${name}: the folder holds ${JSON.stringify(readdirSync(folder))}`);
}

// Chooses `paths` with the file button; resolves to the page and its
// downloads folder.
async function choose(paths) {
  const downloads = mkdtempSync(join(scratch, 'downloads-'));
  const page = await pageSavingTo(browser, downloads);
  await page.goto(server.url);
  await (await page.$('#pick-files')).uploadFile(...paths);
  return { page, downloads };
}

// Every kind of member, stored out of the order of their names, some in a
// folder stored as an entry of its own; the gzip member by its content.
const WORLDS = [
  ['room/', ''],
  ['room/b.wrl', lamp],
  ['room/a.wrl', lampFinal],
  ['old/cone.wrl', '#VRML V1.0 ascii\nSeparator { Cone { } }\n'],
  ['readme.txt', '#VRML Draft #2 V2.0 utf8\nnot a world by its name\n'],
  ['compressed/lamp.wrl.gz', zlib.gzipSync(lamp)],
  ['stored.wrl', '#VRML Draft #2 V2.0 utf8\nShape { }\n', { store: true }],
  ['no-world.wrl', 'just text\n'],
];
const WORLD_ROWS = [
  ['worlds.zip!/room/b.wrl', 'Converted: 13 words renamed'],
  ['worlds.zip!/room/a.wrl', 'Already final: left as it was'],
  ['worlds.zip!/old/cone.wrl', 'Not a VRML 2.0 draft world: left as it was'],
  ['worlds.zip!/readme.txt', 'Not a world by its name: left as it was'],
  ['worlds.zip!/compressed/lamp.wrl.gz', 'Converted: 13 words renamed'],
  ['worlds.zip!/stored.wrl', 'Converted: header rewritten, no words renamed'],
  ['worlds.zip!/no-world.wrl', 'Not a VRML 2.0 draft world: left as it was'],
];

// A zip chosen with the file button is as `-o OUT worlds.zip` takes it; one
// found in a chosen folder, as `-b -o OUT folder` does.
const WAYS = [
  { how: 'chosen with the file button', input: '#pick-files', prefix: '', zipName: 'vrml-final.zip' },
  { how: 'found in a chosen folder', input: '#pick-folder', prefix: 'shelf/', zipName: 'shelf-final.zip', options: ['-b'] },
];
for (const { how, input, prefix, zipName, options = [] } of WAYS) {
  test(`a zip ${how} is a folder of its members: rows in the order stored, verdicts, its zip what -o makes`, async () => {
    const folder = join(scratch, input.slice(1), 'shelf');
    mkdirSync(folder, { recursive: true });
    const zip = makeZip(join(folder, 'worlds.zip'), WORLDS);
    const loose = join(folder, 'loose.wrl');
    writeFileSync(loose, lamp);
    const downloads = mkdtempSync(join(scratch, 'downloads-'));
    const page = await pageSavingTo(browser, downloads);
    await page.goto(server.url);
    const chosen = prefix ? [folder] : [zip, loose];
    await (await page.$(input)).uploadFile(...chosen);
    const rows = await finishedRows(page, WORLD_ROWS.length + 1);
    assert.deepEqual(rows, [[`${prefix}loose.wrl`, 'Converted: 13 words renamed'],
      ...WORLD_ROWS.map(([path, verdict]) => [`${prefix}${path}`, verdict])]);
    assert.match(await page.$eval('#summary', (s) => s.textContent), /^8 files: 4 converted, 4 left as they were$/);

    // A member saved alone: by its own name, converted.
    await page.click(`button[aria-label="Download ${prefix}worlds.zip!/room/b.wrl"]`);
    assert.ok(readFileSync(await downloaded(downloads, 'b.wrl')).equals(lampFinal));
    // And its before and after.
    await page.click(`button[aria-label="Before and after: ${prefix}worlds.zip!/room/b.wrl"]`);
    await page.waitForFunction(() => /marked/.test(document.querySelector('#view-note').textContent));
    assert.equal(await page.$eval('#before', (pre) => pre.textContent), lamp.toString());
    assert.equal(await page.$eval('#after', (pre) => pre.textContent), lampFinal.toString());
    await page.keyboard.press('Escape');

    await page.click('#download-all');
    const files = unzip(await downloaded(downloads, zipName));
    // (The page's zip holds a chosen folder by its name; -o puts what it
    // holds straight into OUT.)
    const copy = Object.fromEntries(Object.entries(commandLineCopy([...options, ...chosen]).files)
      .map(([path, bytes]) => [`${prefix}${path}`, bytes]));
    assert.deepEqual(Object.keys(files).sort(), Object.keys(copy).sort());
    for (const [path, bytes] of Object.entries(copy)) assert.ok(files[path].equals(bytes), `${path}: not what -o made`);
    assert.ok(files[`${prefix}worlds/room/b.wrl`].equals(lampFinal));
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('hostile and damaged zips: named, left out of the zip, the other files go on', async () => {
  const draft = '#VRML Draft #2 V2.0 utf8\nShape { }\n';
  const hostile = makeZip(join(scratch, 'hostile.zip'), [
    ['good.wrl', draft],
    ['../up.wrl', draft],
    ['/etc/root.wrl', draft],
    ['room/../../far.wrl', draft],
    ['link.wrl', 'good.wrl', { link: true }],
    // Says it holds 40 bytes, inflates to a megabyte.
    ['lies.wrl', `${draft}${' '.repeat(1 << 20)}`, { size: 40 }],
    // Not the bytes its CRC was made of.
    ['changed.wrl', draft, { store: true, corrupt: true }],
  ]);
  writeFileSync(join(scratch, 'secret.wrl'), draft);
  const secret = join(scratch, 'secret.zip');
  const zipped = spawnSync('zip', ['-q', '-j', '-P', 'password', secret, join(scratch, 'secret.wrl')]);
  assert.equal(zipped.status, 0, String(zipped.stderr));
  const whole = readFileSync(makeZip(join(scratch, 'whole.zip'), WORLDS));
  const cut = join(scratch, 'cut.zip');
  writeFileSync(cut, whole.subarray(0, whole.length - 30));
  const text = join(scratch, 'text.zip');
  writeFileSync(text, 'not a zip at all\n');
  const loose = join(scratch, 'loose.wrl');
  writeFileSync(loose, lamp);

  const { page, downloads } = await choose([hostile, secret, cut, text, loose]);
  const rows = await finishedRows(page, 11);
  const damaged = 'Could not be read: damaged in its bundle (cut short, corrupt, or longer than the bundle says). Not in the zip.';
  const out = 'a name that leads out of its bundle (".." or from the root): not in the zip.';
  assert.deepEqual(rows, [
    ['cut.zip', 'Failed: not a bundle that can be read: end of central directory not found.'],
    ['hostile.zip!/good.wrl', 'Converted: header rewritten, no words renamed'],
    ['hostile.zip!/../up.wrl', `Failed: ${out}`],
    ['hostile.zip!//etc/root.wrl', `Failed: ${out}`],
    ['hostile.zip!/room/../../far.wrl', `Failed: ${out}`],
    ['hostile.zip!/link.wrl', 'Failed: a link in a bundle: not in the zip.'],
    ['hostile.zip!/lies.wrl', damaged],
    ['hostile.zip!/changed.wrl', damaged],
    ['loose.wrl', 'Converted: 13 words renamed'],
    ['secret.zip!/secret.wrl', 'Failed: encrypted; not read.'],
    ['text.zip', 'Failed: not a bundle that can be read: file format is not recognized.'],
  ]);

  await page.click('#download-all');
  const files = unzip(await downloaded(downloads, 'vrml-final.zip'));
  assert.deepEqual(Object.keys(files).sort(), ['hostile/good.wrl', 'loose.wrl']);
  // The command line refuses the same names and the encrypted member.
  const copy = commandLineCopy([hostile, secret, loose]);
  for (const name of ['up.wrl', 'root.wrl', 'far.wrl']) assert.match(copy.stderr, new RegExp(`${name}: a name that leads out of its bundle`));
  assert.match(copy.stderr, /secret\.wrl: encrypted; not read/);
  // A link: the command line makes it again as a link, as its copy of a
  // folder does; the page's zip holds no links, so the page leaves it out.
  assert.doesNotMatch(copy.stderr, /link\.wrl/);
  assert.ok(lstatSync(join(copy.folder, 'hostile', 'link.wrl')).isSymbolicLink());
  for (const path of Object.keys(files)) assert.ok(files[path].equals(copy.files[path]), path);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a zip that would inflate past the page\'s limit: the members past it refused, unread', async () => {
  // Directory sizes of 1.5 GiB each: the first member fits in 2 GiB, the
  // second takes the bundle past it. Neither is read: the first is no
  // world by its name, the second refused.
  const big = 1.5 * 1024 * 1024 * 1024;
  const zip = makeZip(join(scratch, 'bomb.zip'), [
    ['small.wrl', '#VRML Draft #2 V2.0 utf8\n'],
    ['first.bin', 'x', { size: big }],
    ['second.wrl', 'y', { size: big }],
  ]);
  const { page } = await choose([zip]);
  assert.deepEqual(await finishedRows(page, 3), [
    ['bomb.zip!/small.wrl', 'Converted: header rewritten, no words renamed'],
    ['bomb.zip!/first.bin', 'Not a world by its name: left as it was'],
    ['bomb.zip!/second.wrl', 'Failed: past this page\'s limit of 2 GiB inflated for one bundle: not read. ' +
      'Convert it with the command-line tool.'],
  ]);
  assert.match(await page.$eval('#bundles-note', (note) => note.textContent), /zips only, up to 2 GiB inflated each/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a member that inflates past the size its zip gives is cut off near there, not read to its end', async () => {
  const { members, openMembers } = await import('../page/bundle-reader.js');
  const draft = '#VRML Draft #2 V2.0 utf8\n';
  const zip = makeZip(join(scratch, 'liar.zip'), [['lies.wrl', `${draft}${' '.repeat(16 << 20)}`, { size: 40 }]]);
  const [member] = await members({ file: new File([readFileSync(zip)], 'liar.zip'), path: 'liar.zip', key: 'liar' });
  assert.equal(member.file.size, 40);
  const message = { files: [member] };
  openMembers(message);
  const reader = message.files[0].file.stream().getReader();
  let handed = 0;
  await assert.rejects(async () => {
    for (let next = await reader.read(); !next.done; next = await reader.read()) handed += next.value.length;
  }, /Invalid uncompressed size/);
  assert.ok(handed < 1 << 20, `${handed} bytes handed on`);
});
