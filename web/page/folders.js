// The files under a folder the page was handed by a drop or the folder
// picker, each as { file, path, inFolder }, path from the folder's own name
// ("worlds/room/a.wrl"), as a folder chosen with <input webkitdirectory>
// names them.
//
// Where the browser gives a handle (the File System Access API: Chromium's
// showDirectoryPicker and drops), the folder is walked through it, every
// folder listed and every file asked for at once: the browser answers
// each request away from this thread, and the File it gives already knows
// its size and time. A File from <input webkitdirectory> learns them from
// the browser the first time it is touched, one file at a time with this
// thread waiting (about 0.2 ms a file), which for thousands of small
// worlds took longer than converting them.
//
// A name that is not UTF-8 (Latin-1, from an old archive) comes as an
// empty name, and such an entry cannot be opened: it is counted in
// `unnamed` ({ files, folders }), never listed. Symbolic links are not
// given by the browser at all, as with the input.

// What an item's `unreadable` says of a folder that could not be listed
// (for a file that could not be opened it is `true`).
export const UNLISTED = 'could not be listed';

// A file or folder the browser gave with no name.
function countUnnamed(isFile, unnamed) {
  unnamed[isFile ? 'files' : 'folders']++;
}

// One file's handle: its File, or, where the browser cannot give it (gone
// since it was listed, or not to be read), an empty stand-in the page
// lists as unreadable.
async function fileOf(handle, path, inFolder) {
  try {
    return { file: await handle.getFile(), path, inFolder };
  } catch {
    return { file: new File([], handle.name), path, inFolder, unreadable: true };
  }
}

// A folder the browser cannot list (gone since its parent was listed, or
// not to be read) is a row of its own, unreadable, as such a file is:
// what it holds is not silently missing.
async function walkHandle(folder, path, into, unnamed) {
  const waits = [];
  try {
    for await (const handle of folder.values()) {
      if (handle.name === '') {
        countUnnamed(handle.kind === 'file', unnamed);
      } else if (handle.kind === 'file') {
        waits.push(fileOf(handle, `${path}/${handle.name}`, true).then((item) => { into.push(item); }));
      } else {
        waits.push(walkHandle(handle, `${path}/${handle.name}`, into, unnamed));
      }
    }
  } catch {
    into.push({ file: new File([], folder.name), path: `${path}/`, inFolder: true, unreadable: UNLISTED });
  }
  await Promise.all(waits);
}

// Every file under `handle` (a FileSystemDirectoryHandle or
// FileSystemFileHandle), added to `into`.
export async function filesInHandle(handle, into, unnamed) {
  if (handle.name === '') {
    countUnnamed(handle.kind === 'file', unnamed);
  } else if (handle.kind === 'file') {
    into.push(await fileOf(handle, handle.name, false));
  } else {
    await walkHandle(handle, handle.name, into, unnamed);
  }
}

function readEntries(reader) {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}

// Every file under a dropped file system entry (browsers with no handles).
// A folder with an empty name, read, gives its parent's entries again,
// without end, so it is never read.
export async function filesUnder(entry, into, inFolder, unnamed) {
  if (entry.name === '') {
    countUnnamed(entry.isFile, unnamed);
    return;
  }
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    into.push({ file, path: entry.fullPath.replace(/^\//, ''), inFolder });
    return;
  }
  const reader = entry.createReader();
  for (let batch = await readEntries(reader); batch.length > 0; batch = await readEntries(reader)) {
    for (const child of batch) await filesUnder(child, into, true, unnamed);
  }
}
