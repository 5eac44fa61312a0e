// The names that `vrml-finalize --in-place` takes for worlds when it
// searches a folder, in any case. The page's test holds this list to the
// command line's by running the command line on a folder of such names.
export const WORLD_ENDINGS = ['.wrl', '.wrz', '.wrl.gz', '.vrml', '.vrml.gz'];

// Whether a path found in a folder names a world.
export function isWorldName(path) {
  // ASCII letters only, as the command line folds them.
  const name = path.slice(path.lastIndexOf('/') + 1).replace(/[A-Z]/g, (c) => c.toLowerCase());
  return WORLD_ENDINGS.some((ending) => name.endsWith(ending));
}
