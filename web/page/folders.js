// The files under what was dropped on the page, each as { file, path,
// inFolder }, path from the dropped folder's own name ("worlds/room/a.wrl"),
// as a folder chosen with <input webkitdirectory> names them.
//
// A dropped item comes as an entry (the File and Directory Entries API)
// and, in Chromium, as a handle too (the File System Access API). Each
// alone falls short:
// - An entry's listing gives every name, quickly, but its File comes one
//   request at a time, about 0.25 ms a file with this thread held: for
//   thousands of small worlds, longer than converting them.
// - A handle's files are asked for all at once and come with their size
//   and time, away from this thread, but its listing leaves out, without a
//   word, every name the browser thinks unsafe for a file on Windows: a
//   `?`, `*`, `:`, `"`, `<`, `>`, `|` or `\` in it, a control byte, a dot or
//   a space at its end, `CON`, `desktop.ini`, `*.lnk`, `*.url`, `~tilde`...
// So both are walked at once: the entries say what there is, and each file
// comes from the handle where the handle has it, from its entry where not.
//
// A name that is not UTF-8 (Latin-1, from an old archive) comes as an
// empty name, and such an entry cannot be opened: it is counted in
// `unnamed` ({ files, folders }), never listed. Symbolic links are given by
// neither, as by the input. A file or folder listed that cannot then be
// had (gone meanwhile, or not to be read) is an item marked `unreadable`,
// so that what it holds is never silently missing.

// What an item's `unreadable` says of a folder that could not be listed
// (for a file that could not be opened it is `true`).
export const UNLISTED = 'could not be listed';

const unreadableFile = (name, path) => ({ file: new File([], name), path, inFolder: true, unreadable: true });
const unlistedFolder = (name, path) => ({ file: new File([], name), path: `${path}/`, inFolder: true,
  unreadable: UNLISTED });

// The Files a handle holds, by path, into `files`; the paths of folders it
// cannot list into `unlisted` (their entries may still list them).
async function handleFiles(folder, path, files, unlisted) {
  const waits = [];
  try {
    for await (const handle of folder.values()) {
      const at = `${path}/${handle.name}`;
      if (handle.kind === 'file') waits.push(handle.getFile().then((file) => files.set(at, file), () => {}));
      else waits.push(handleFiles(handle, at, files, unlisted));
    }
  } catch {
    unlisted.add(path);
  }
  await Promise.all(waits);
}

function readEntries(reader) {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}

// Every file entry under `folder` (a directory entry), with its path, into
// `found`; the folders listed empty into `empty`; a folder that cannot be
// listed is an unreadable item at once.
async function entryFiles(folder, found, empty, into, unnamed) {
  const reader = folder.createReader();
  const children = [];
  try {
    for (let batch = await readEntries(reader); batch.length > 0; batch = await readEntries(reader)) {
      children.push(...batch);
    }
    if (children.length === 0) empty.add(folder);
  } catch {
    into.push(unlistedFolder(folder.name, folder.fullPath.replace(/^\//, '')));
  }
  await Promise.all(children.map((child) => {
    // A folder with an empty name, read, gives its parent's entries again,
    // without end, so it is never read.
    if (child.name === '') {
      unnamed[child.isFile ? 'files' : 'folders']++;
      return null;
    }
    if (child.isFile) {
      found.push(child);
      return null;
    }
    return entryFiles(child, found, empty, into, unnamed);
  }));
}

// An entry's File holds this thread a moment when it comes (about 0.3 ms),
// and answers asked for together come together, in one task: 6,000 asked
// at once held the page 1.6 s. So at most AT_ONCE are asked at a time,
// each answer in a task of its own.
const AT_ONCE = 16;
async function entryFilesOf(entries, into) {
  let next = 0;
  await Promise.all(Array.from({ length: AT_ONCE }, async () => {
    while (next < entries.length) {
      into.push(await entryFile(entries[next++]));
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }));
}

function entryFile(entry) {
  const path = entry.fullPath.replace(/^\//, '');
  return new Promise((resolve) => {
    entry.file((file) => resolve({ file, path, inFolder: true }), () => resolve(unreadableFile(entry.name, path)));
  });
}

// Every file under a dropped item: `entry` its entry, `handle` a promise of
// its handle where the browser gives one (else undefined); added to `into`.
export async function filesDropped(entry, handle, into, unnamed) {
  if (entry.name === '') {
    unnamed[entry.isFile ? 'files' : 'folders']++;
    return;
  }
  if (entry.isFile) {
    const item = await entryFile(entry);
    into.push({ ...item, inFolder: false });
    return;
  }
  const fromHandle = new Map();
  const unlisted = new Set();
  const found = [];
  const empty = new Set();
  const given = handle?.then((root) => root && handleFiles(root, root.name, fromHandle, unlisted), () => {});
  await Promise.all([entryFiles(entry, found, empty, into, unnamed), given]);
  // A folder that can be read but not entered lists empty as an entry, and
  // not at all through the handle: it is said, not taken for an empty one.
  for (const folder of empty) {
    const path = folder.fullPath.replace(/^\//, '');
    if (unlisted.has(path)) into.push(unlistedFolder(folder.name, path));
  }
  const rest = [];
  for (const child of found) {
    const path = child.fullPath.replace(/^\//, '');
    const file = fromHandle.get(path);
    if (file) into.push({ file, path, inFolder: true });
    else rest.push(child);
  }
  await entryFilesOf(rest, into);
}
