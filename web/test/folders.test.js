// The walk of a dropped folder, over entries and handles made here: what a
// real drop gives is tested in the browser (page.test.js); these are the
// answers a real folder gives only by chance or not to root (a file gone
// between its listing and its opening, a folder that cannot be listed),
// and a handle that leaves out names as Chromium's does, checked file by
// file for where each File came from.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { filesDropped, UNLISTED } from '../page/folders.js';

// A tree maps a name to text (a file), to a tree (a folder), to GONE (a
// file whose File cannot be had), to UNLISTABLE (a folder whose listing
// fails after its first entry, first.wrl) or to NO_ENTRY (a folder that can
// be read but not entered: empty as an entry, unlistable as a handle).
const GONE = Symbol('gone');
const UNLISTABLE = Symbol('unlistable');
const NO_ENTRY = Symbol('no entry');

// The tree as a directory entry; each File it gives says it came from an entry.
function entryOf(name, tree, parent = '') {
  const fullPath = `${parent}/${name}`;
  if (tree === NO_ENTRY) return entryOf(name, {}, parent);
  if (tree === UNLISTABLE) {
    let asked = 0;
    return { isFile: false, name, fullPath, createReader: () => ({
      readEntries(resolve, reject) {
        if (asked++ === 0) resolve([entryOf('first.wrl', 'x', fullPath)]);
        else reject(new DOMException('The folder could not be read', 'NotReadableError'));
      },
    }) };
  }
  if (typeof tree !== 'object') {
    return { isFile: true, name, fullPath, file(resolve, reject) {
      if (tree === GONE) reject(new DOMException('gone', 'NotFoundError'));
      else resolve(Object.assign(new File([tree], name), { from: 'entry' }));
    } };
  }
  return { isFile: false, name, fullPath, createReader() {
    let given = false;
    return { readEntries(resolve) {
      resolve(given ? [] : Object.entries(tree).map(([child, what]) => entryOf(child, what, fullPath)));
      given = true;
    } };
  } };
}

// The tree as a handle, which leaves out what `leaves` says, as Chromium's
// leaves out names it thinks unsafe; each File says it came from a handle.
function handleOf(name, tree, leaves) {
  if (tree !== UNLISTABLE && tree !== NO_ENTRY && typeof tree !== 'object') {
    return { kind: 'file', name, async getFile() {
      if (tree === GONE) throw new DOMException('gone', 'NotFoundError');
      return Object.assign(new File([tree], name), { from: 'handle' });
    } };
  }
  return { kind: 'directory', name, async* values() {
    if (tree === UNLISTABLE || tree === NO_ENTRY) throw new DOMException('The folder could not be read', 'NotReadableError');
    for (const [child, what] of Object.entries(tree)) if (!leaves(child)) yield handleOf(child, what, leaves);
  } };
}

async function dropped(tree, handles = true) {
  const into = [];
  const unnamed = { files: 0, folders: 0 };
  const handle = handles ? Promise.resolve(handleOf('worlds', tree, (name) => /[?\\:]/.test(name))) : undefined;
  await filesDropped(entryOf('worlds', tree), handle, into, unnamed);
  const byPath = {};
  for (const item of into) {
    byPath[item.path] = { text: await item.file.text(), from: item.file.from ?? null,
      unreadable: item.unreadable ?? false, inFolder: item.inFolder };
  }
  return { byPath, unnamed };
}

const TREE = {
  'a.wrl': 'A',
  room: { 'b.wrl': 'B', 'w?x.wrl': 'Q', deep: { 'c.wrl.gz': 'C', '': 'no name' } },
  'c:colon': { 'ok.wrl': 'K' },
  '': { 'hidden.wrl': 'H' },
  'gone.wrl': GONE,
  locked: UNLISTABLE,
  'read-only': NO_ENTRY,
  hollow: {},
};

test('a dropped folder: every name its entries give, each File from the handle where it has one', async () => {
  const { byPath, unnamed } = await dropped(TREE);
  assert.deepEqual(byPath, {
    'worlds/a.wrl': { text: 'A', from: 'handle', unreadable: false, inFolder: true },
    'worlds/room/b.wrl': { text: 'B', from: 'handle', unreadable: false, inFolder: true },
    'worlds/room/w?x.wrl': { text: 'Q', from: 'entry', unreadable: false, inFolder: true },
    'worlds/room/deep/c.wrl.gz': { text: 'C', from: 'handle', unreadable: false, inFolder: true },
    'worlds/c:colon/ok.wrl': { text: 'K', from: 'entry', unreadable: false, inFolder: true },
    'worlds/gone.wrl': { text: '', from: null, unreadable: true, inFolder: true },
    'worlds/locked/first.wrl': { text: 'x', from: 'entry', unreadable: false, inFolder: true },
    'worlds/locked/': { text: '', from: null, unreadable: UNLISTED, inFolder: true },
    'worlds/read-only/': { text: '', from: null, unreadable: UNLISTED, inFolder: true },
  });
  assert.deepEqual(unnamed, { files: 1, folders: 1 });
});

// (Without a handle, a folder that cannot be entered cannot be told from
// an empty one.)
test('without handles, the same files from the entries alone', async () => {
  const withHandles = (await dropped(TREE)).byPath;
  const { byPath, unnamed } = await dropped(TREE, false);
  assert.deepEqual(Object.keys(byPath).sort(), Object.keys(withHandles).filter((path) => path !== 'worlds/read-only/').sort());
  for (const [path, item] of Object.entries(byPath)) {
    assert.equal(item.text, withHandles[path].text, path);
    assert.ok(item.from !== 'handle', path);
  }
  assert.deepEqual(unnamed, { files: 1, folders: 1 });
});

test('a file dropped alone is not in a folder; one with no name is only counted', async () => {
  const into = [];
  const unnamed = { files: 0, folders: 0 };
  await filesDropped(entryOf('alone.wrl', 'W'), undefined, into, unnamed);
  await filesDropped(entryOf('', 'W'), undefined, into, unnamed);
  assert.deepEqual(into.map(({ path, inFolder }) => [path, inFolder]), [['alone.wrl', false]]);
  assert.deepEqual(unnamed, { files: 1, folders: 0 });
});
