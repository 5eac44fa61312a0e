// The walk of a folder the page is handed whole, over handles made here:
// what a real drop gives is tested in the browser (page.test.js); these
// are the answers a real folder gives only by chance or not to root (a
// file gone between its listing and its opening, a folder that cannot be
// listed), beside the paths and the names the browser cannot give.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { filesInHandle, UNLISTED } from '../page/folders.js';

// A folder of handles: `tree` maps a name to text (a file), to a tree (a
// folder), to GONE (a file that fails to open) or to UNLISTABLE (a folder
// whose listing fails after its first entry, first.wrl).
const GONE = Symbol('gone');
const UNLISTABLE = Symbol('unlistable');
const file = (name, text) => ({
  kind: 'file',
  name,
  async getFile() {
    if (text === GONE) throw new DOMException('A requested file could not be found', 'NotFoundError');
    return new File([text], name);
  },
});
function folder(name, tree) {
  return {
    kind: 'directory',
    name,
    async* values() {
      for (const [child, what] of Object.entries(tree)) {
        if (what === UNLISTABLE) yield unlistable(child);
        else if (typeof what === 'object') yield folder(child, what);
        else yield file(child, what);
      }
    },
  };
}
function unlistable(name) {
  return {
    kind: 'directory',
    name,
    async* values() {
      yield file('first.wrl', 'x');
      throw new DOMException('The folder could not be read', 'NotReadableError');
    },
  };
}

test('a folder handed whole: every file under its own path, what cannot be had named or counted', async () => {
  const root = folder('worlds', {
    'a.wrl': 'A',
    room: { 'b.wrl': 'B', deep: { 'c.wrl.gz': 'C', '': 'no name' } },
    '': { 'hidden.wrl': 'H' },
    'gone.wrl': GONE,
    locked: UNLISTABLE,
  });
  const into = [];
  const unnamed = { files: 0, folders: 0 };
  await filesInHandle(root, into, unnamed);
  const byPath = Object.fromEntries(await Promise.all(into.map(async (item) => [item.path,
    { text: await item.file.text(), inFolder: item.inFolder, unreadable: item.unreadable ?? false }])));
  assert.deepEqual(byPath, {
    'worlds/a.wrl': { text: 'A', inFolder: true, unreadable: false },
    'worlds/room/b.wrl': { text: 'B', inFolder: true, unreadable: false },
    'worlds/room/deep/c.wrl.gz': { text: 'C', inFolder: true, unreadable: false },
    'worlds/gone.wrl': { text: '', inFolder: true, unreadable: true },
    'worlds/locked/first.wrl': { text: 'x', inFolder: true, unreadable: false },
    'worlds/locked/': { text: '', inFolder: true, unreadable: UNLISTED },
  });
  assert.deepEqual(unnamed, { files: 1, folders: 1 });
});

test('a file handed alone is not in a folder; one with no name is only counted', async () => {
  const into = [];
  const unnamed = { files: 0, folders: 0 };
  await filesInHandle(file('alone.wrl', 'W'), into, unnamed);
  await filesInHandle(file('', 'W'), into, unnamed);
  assert.deepEqual(into.map(({ path, inFolder }) => [path, inFolder]), [['alone.wrl', false]]);
  assert.deepEqual(unnamed, { files: 1, folders: 0 });
});
