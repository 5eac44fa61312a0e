// A worker's side of the bundles (bundles.js has the page's): a zip's
// directory read into the list's items, and each member's bytes inflated
// as a worker reads them, straight from the zip's own Blob, one member at a
// time. The reading is @zip.js/zip.js's, its reader alone (the zip's
// directory and entries; inflating is the platform's DecompressionStream),
// and no worker of the library's own: a page opened from a file may start
// none by URL.
import { ZipReader } from '@zip.js/zip.js/lib/zip-core-reader.js';

import { BUNDLE_LIMIT, BUNDLE_LIMIT_TEXT } from './bundles.js';

// Names are judged here, as the command line judges them, member by member
// (zip.js would refuse the whole zip); every member's CRC is checked.
const READ_OPTIONS = { useWebWorkers: false, filenameValidation: 'tolerant', checkCrc32: true };

// zip.js's reader of a Blob: its directory by slices, a member's bytes as
// the stream of its slice.
function zipOf(blob) {
  const reader = {
    size: blob.size,
    readUint8Array: async (offset, length) => new Uint8Array(await blob.slice(offset, offset + length).arrayBuffer()),
    createReadable: ({ offset = 0, size = blob.size - offset } = {}) => blob.slice(offset, offset + size).stream(),
  };
  return new ZipReader(reader, READ_OPTIONS);
}

function reason(error) {
  return String(error?.message ?? error).replace(/\.$/, '').toLowerCase();
}

// A name that would leave the bundle's folder when unpacked: a `..` part,
// or one that starts at the root (a drive letter too).
function leadsOut(name) {
  return name.startsWith('/') || name.startsWith('\\') || /^[A-Za-z]:/.test(name) ||
    name.split(/[/\\]/).includes('..');
}

const S_IFMT = 0o170000;
const S_IFLNK = 0o120000;

// The members of the zip `item` ({ file, path, key }, `key` naming it for
// the workers), as items for the list:
// { file, path, inFolder, order }, and for a member refused, `refused`
// with the reason. `file` is a plain object the workers can be sent:
// { name, size, lastModified, bundle, key, index }. A zip that cannot be
// read is one item, refused.
export async function members({ file, path, key }) {
  let entries;
  try {
    entries = await zipOf(file).getEntries();
  } catch (error) {
    return [{ file, path, inFolder: false, refused: `not a bundle that can be read: ${reason(error)}` }];
  }
  const out = [];
  let total = 0;
  entries.forEach((entry, index) => {
    if (entry.directory) return;
    const name = entry.filename;
    const member = {
      name: name.slice(name.lastIndexOf('/') + 1),
      size: entry.uncompressedSize,
      lastModified: entry.lastModDate?.getTime?.() || file.lastModified,
      bundle: file,
      key,
      index,
    };
    const item = { file: member, path: `${path}!/${name}`, inFolder: true,
      order: `${path}!/${String(index).padStart(10, '0')}` };
    total += entry.uncompressedSize;
    if (leadsOut(name)) item.refused = 'a name that leads out of its bundle (".." or from the root): not in the zip';
    else if (((entry.externalFileAttributes >>> 16) & S_IFMT) === S_IFLNK) item.refused = 'a link in a bundle: not in the zip';
    else if (entry.encrypted) item.refused = 'encrypted; not read';
    else if (total > BUNDLE_LIMIT) {
      item.refused = `past this page's limit of ${BUNDLE_LIMIT_TEXT} inflated for one bundle: not read. ` +
        'Convert it with the command-line tool';
    }
    out.push(item);
  });
  return out;
}

// In a worker: each worker reads a bundle's directory once, when it first
// needs one of its members.
const directories = new Map();
function directory(member) {
  if (!directories.has(member.key)) {
    directories.set(member.key, zipOf(member.bundle).getEntries());
  }
  return directories.get(member.key);
}

// A member's bytes, inflated as they are read. The reader stops with an
// error as soon as a member inflates past the size its directory gives,
// so a directory that lies gets no further than that.
function memberStream(member) {
  const { readable, writable } = new TransformStream();
  (async () => {
    const entry = (await directory(member))[member.index];
    await entry.getData(writable);
  })().catch((error) => writable.abort(error).catch(() => {}));
  return readable;
}

// A member as the worker reads files: its size, its time and its bytes.
function memberFile(file) {
  if (!file?.bundle) return file;
  return { name: file.name, size: file.size, lastModified: file.lastModified, stream: () => memberStream(file) };
}

// Gives the members in a message to a worker their `stream()`, and answers
// the page's requests for a zip's members.
export function openMembers(data) {
  if (data.type === 'bundle-list') {
    members(data).then((items) => postMessage({ type: 'bundle-listed', request: data.request, items }));
    return;
  }
  for (const each of data.files ?? []) each.file = memberFile(each.file);
  for (const each of data.entries ?? []) each.file = memberFile(each.file);
  if (data.file) data.file = memberFile(data.file);
}
