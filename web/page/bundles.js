// Zips taken as folders of their members, as the command line takes a
// bundle: each member is a row of its own, named `worlds.zip!/room/a.wrl`,
// with the verdicts a folder's files get, in the order the zip stores them.
// Only the zip's directory is read when it is chosen; a member's bytes are
// inflated when a worker reads it, one member at a time, straight from the
// zip's own Blob, so that memory does not grow with the bundle.
//
// On the page's thread, `expandBundles` turns the zips of a list of chosen
// files into their members; in a worker, `openMembers` gives each member
// a `stream()` that inflates it. The zip's reading is @zip.js/zip.js's.
import { BlobReader, configure, ZipReader } from '@zip.js/zip.js';

// Inflating is done where it is asked for, with the platform's own
// DecompressionStream: no worker of the library's own (a page opened from
// a file may start none by URL).
configure({ useWebWorkers: false });

// The most a bundle's members may inflate to in all, by the sizes its
// directory gives; members past it are refused. A member that inflates
// past the size the directory gives stops there, failed, so a directory
// that lies does not get round the limit.
export const BUNDLE_LIMIT = 2 * 1024 * 1024 * 1024;
export const BUNDLE_LIMIT_TEXT = '2 GiB';

const READ_OPTIONS = { filenameValidation: 'tolerant' };

export const isBundleName = (path) => /\.zip$/i.test(path);

// Where a member goes in the page's zip: under the bundle's name without
// its ending, as `vrml-finalize -o OUT worlds.zip` lays it out in
// OUT/worlds/.
export function zipName(path) {
  return path.replace(/\.zip!\//i, '/');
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

let bundles = 0;

// The members of the zip `item` ({ file, path }), as items for the list:
// { file, path, inFolder, order }, and for a member refused, `refused`
// with the reason. `file` is a plain object the workers can be sent:
// { name, size, lastModified, bundle, key, index }. A zip that cannot be
// read is one item, refused.
async function members({ file, path }) {
  let entries;
  try {
    entries = await new ZipReader(new BlobReader(file), READ_OPTIONS).getEntries();
  } catch (error) {
    return [{ file, path, inFolder: false, refused: `not a bundle that can be read: ${reason(error)}` }];
  }
  const key = `${++bundles}:${path}`;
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

// The list of files chosen, with every zip in it replaced by its members.
export async function expandBundles(list) {
  const out = [];
  for (const item of list) {
    if (isBundleName(item.path)) out.push(...await members(item));
    else out.push(item);
  }
  return out;
}

// In a worker: each worker reads a bundle's directory once, when it first
// needs one of its members.
const directories = new Map();
function directory(member) {
  if (!directories.has(member.key)) {
    directories.set(member.key, new ZipReader(new BlobReader(member.bundle), READ_OPTIONS).getEntries());
  }
  return directories.get(member.key);
}

// A member's bytes, inflated as they are read, and never more than the
// size its directory gives.
function memberStream(member) {
  let count = 0;
  const { readable, writable } = new TransformStream({
    transform(bytes, controller) {
      count += bytes.length;
      if (count > member.size) throw new Error('inflates past the size its bundle gives');
      controller.enqueue(bytes);
    },
  });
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

// Gives the members in a message to a worker their `stream()`.
export function openMembers(data) {
  for (const each of data.files ?? []) each.file = memberFile(each.file);
  for (const each of data.entries ?? []) each.file = memberFile(each.file);
  if (data.file) data.file = memberFile(data.file);
}
