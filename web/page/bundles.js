// Zips taken as folders of their members, as the command line takes a
// bundle: each member is a row of its own, named `worlds.zip!/room/a.wrl`,
// with the verdicts a folder's files get, in the order the zip stores them.
// Only the zip's directory is read when it is chosen, by a worker
// (bundle-reader.js); a member's bytes are inflated when a worker reads
// it, so that memory does not grow with the bundle.

// The most a bundle's members may inflate to in all, by the sizes its
// directory gives; members past it are refused. A member that inflates
// past the size the directory gives stops there, failed, so a directory
// that lies does not get round the limit.
export const BUNDLE_LIMIT = 2 * 1024 * 1024 * 1024;
export const BUNDLE_LIMIT_TEXT = '2 GiB';

export const isBundleName = (path) => /\.zip$/i.test(path);

// Where a member goes in the page's zip: under the bundle's name without
// its ending, as `vrml-finalize -o OUT worlds.zip` lays it out in
// OUT/worlds/.
export function zipName(path) {
  return path.replace(/\.zip!\//i, '/');
}

// The worker that reads zips' directories, started with the first zip.
let lister = null;
let requests = 0;
let bundles = 0;
const asked = new Map();
function listed(item, workerUrl) {
  if (!lister) {
    lister = new Worker(workerUrl);
    lister.onmessage = ({ data }) => {
      asked.get(data.request)?.(data.items);
      asked.delete(data.request);
    };
  }
  const request = ++requests;
  return new Promise((resolve) => {
    asked.set(request, resolve);
    lister.postMessage({ type: 'bundle-list', request, file: item.file, path: item.path, key: `${++bundles}:${item.path}` });
  });
}

// The list of files chosen, with every zip in it replaced by its members:
// { file, path, inFolder, order }, and for a member refused, `refused`
// with the reason; a zip that cannot be read is one item, refused.
// `workerUrl` is the page's worker. Lists resolve in the order they were
// given, so that files chosen after a big zip still come after it.
let previous = Promise.resolve();
export function expandBundles(list, workerUrl) {
  if (!list.some((item) => isBundleName(item.path))) return previous.then(() => list);
  const expanded = previous.then(async () => {
    const out = [];
    for (const item of list) {
      if (isBundleName(item.path)) out.push(...await listed(item, workerUrl));
      else out.push(item);
    }
    return out;
  });
  previous = expanded.catch(() => {});
  return expanded;
}
