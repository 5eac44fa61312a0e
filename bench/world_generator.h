// A generator of large, realistic draft worlds for benchmarks: nested
// Transforms, IndexedFaceSets with long coordinate lists, interpolators,
// Switch, LOD, Color, routes, comments and a few very long lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct WorldGenerator {
  uint64_t state;  // the random sequence; the same seed gives the same world
  uint64_t objects;
};

// Starts a world from `seed`.
void startWorld(WorldGenerator* generator, uint64_t seed);

// Appends the draft header line to `text`.
void appendHeader(std::string* text);

// Appends one top-level object (a few kilobytes of text) to `text`.
void appendObject(WorldGenerator* generator, std::string* text);

// A whole world of at least `size` bytes, header included.
std::string generateWorld(uint64_t seed, size_t size);
