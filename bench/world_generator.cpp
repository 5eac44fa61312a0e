#include "bench/world_generator.h"

namespace {

uint64_t nextRandom(WorldGenerator* g) {
  // xorshift64*: fast, and the same on every machine.
  g->state ^= g->state >> 12;
  g->state ^= g->state << 25;
  g->state ^= g->state >> 27;
  return g->state * 0x2545F4914F6CDD1DULL;
}

int below(WorldGenerator* g, int limit) { return static_cast<int>(nextRandom(g) % limit); }

// A decimal like "-12.3456", written without printf so that a 1 GB world is
// generated in seconds.
void appendNumber(WorldGenerator* g, std::string* text, int digits) {
  const uint64_t r = nextRandom(g);
  if (r & 1) *text += '-';
  const int whole = static_cast<int>((r >> 1) % 100);
  if (whole >= 10) *text += static_cast<char>('0' + whole / 10);
  *text += static_cast<char>('0' + whole % 10);
  if (digits == 0) return;
  *text += '.';
  uint64_t fraction = r >> 20;
  for (int i = 0; i < digits; ++i, fraction /= 10) *text += static_cast<char>('0' + fraction % 10);
}

void appendInteger(std::string* text, int value) { *text += std::to_string(value); }

void appendIndent(std::string* text, int depth) {
  text->append(static_cast<size_t>(depth) * 2, ' ');
}

std::string nodeName(const char* kind, uint64_t index) { return kind + std::to_string(index); }

// Vectors of `width` numbers, `perLine` of them on a line (0: all on the
// current line).
void appendVectors(WorldGenerator* g, std::string* text, int count, int width, int perLine,
                   int depth) {
  for (int i = 0; i < count; ++i) {
    if (perLine > 0 && i % perLine == 0) {
      *text += '\n';
      appendIndent(text, depth);
    }
    for (int c = 0; c < width; ++c) {
      appendNumber(g, text, 4);
      if (c + 1 < width) *text += ' ';
    }
    *text += i + 1 < count ? ", " : "";
  }
}

void appendFaceSet(WorldGenerator* g, std::string* text, int depth, bool longLine) {
  const int vertices = 40 + below(g, 200);
  appendIndent(text, depth);
  *text += "geometry IndexedFaceSet {\n";
  appendIndent(text, depth + 1);
  *text += "coord Coordinate { point [";
  // A long line is how some exporters write a whole list.
  appendVectors(g, text, vertices, 3, longLine ? vertices : 4, depth + 2);
  *text += " ] }\n";
  appendIndent(text, depth + 1);
  *text += "coordIndex [";
  for (int i = 0; i < vertices; ++i) {
    if (i % 12 == 0) {
      *text += '\n';
      appendIndent(text, depth + 2);
    }
    appendInteger(text, below(g, vertices));
    *text += i % 4 == 3 ? ", -1, " : ", ";
  }
  *text += "]\n";
  if (below(g, 3) == 0) {
    appendIndent(text, depth + 1);
    *text += "color Color { rgb [";
    appendVectors(g, text, 8, 3, 4, depth + 2);
    *text += " ] }\n";
    appendIndent(text, depth + 1);
    *text += "colorPerVertex FALSE creaseAngle 0.5 solid TRUE\n";
  }
  appendIndent(text, depth);
  *text += "}\n";
}

void appendShape(WorldGenerator* g, std::string* text, int depth, bool longLine) {
  appendIndent(text, depth);
  *text += "Shape {\n";
  appendIndent(text, depth + 1);
  *text += "appearance Appearance { material Material { diffuseColor ";
  appendVectors(g, text, 1, 3, 0, 0);
  *text += " shininess 0.2 } }\n";
  appendFaceSet(g, text, depth + 1, longLine);
  appendIndent(text, depth);
  *text += "}\n";
}

void appendTransform(WorldGenerator* g, std::string* text, int depth, int nesting, bool longLine) {
  appendIndent(text, depth);
  *text += "DEF " + nodeName("Part", g->objects) + "_" + std::to_string(nesting) + " Transform {\n";
  appendIndent(text, depth + 1);
  *text += "translation ";
  appendVectors(g, text, 1, 3, 0, 0);
  *text += "\n";
  appendIndent(text, depth + 1);
  *text += "rotation 0 1 0 ";
  appendNumber(g, text, 3);
  *text += "\n";
  appendIndent(text, depth + 1);
  *text += "children [\n";
  if (nesting > 0) appendTransform(g, text, depth + 2, nesting - 1, false);
  appendShape(g, text, depth + 2, longLine);
  appendIndent(text, depth + 1);
  *text += "]\n";
  appendIndent(text, depth);
  *text += "}\n";
}

void appendInterpolator(WorldGenerator* g, std::string* text) {
  static const char* const kKinds[] = {"PositionInterpolator", "OrientationInterpolator",
                                       "ColorInterpolator", "ScalarInterpolator"};
  static const int kWidths[] = {3, 4, 3, 1};
  const int kind = below(g, 4);
  const int keys = 4 + below(g, 24);
  const std::string timer = nodeName("Clock", g->objects);
  const std::string mover = nodeName("Mover", g->objects);
  *text += "DEF " + timer + " TimeSensor { cycleInterval 4 loop TRUE }\n";
  *text += "DEF " + mover + " " + kKinds[kind] + " {\n  keys [";
  for (int i = 0; i < keys; ++i) {
    *text += i % 8 == 0 ? "\n    " : " ";
    appendNumber(g, text, 3);
  }
  *text += " ]\n  values [";
  appendVectors(g, text, keys, kWidths[kind], 3, 4);
  *text += " ]\n}\n";
  *text += "ROUTE " + timer + ".fraction TO " + mover + ".set_fraction\n";
  if (below(g, 2) == 0) {
    *text += "ROUTE " + mover + ".values_changed TO " + nodeName("Part", g->objects) +
             "_0.set_translation\n";
  } else {
    // Split over lines, with a comment inside the statement.
    *text += "ROUTE " + mover + ".values_changed # the path\n  TO " +
             nodeName("Part", g->objects) + "_0.set_rotation\n";
  }
}

void appendSwitchAndLod(WorldGenerator* g, std::string* text) {
  *text += "DEF " + nodeName("Choice", g->objects) + " Switch {\n  whichChild " +
           std::to_string(below(g, 3)) + "\n  choices [\n";
  for (int i = 0; i < 3; ++i) {
    *text += "    Shape { geometry Box { size ";
    appendVectors(g, text, 1, 3, 0, 0);
    *text += " } }\n";
  }
  *text += "  ]\n}\nLOD {\n  range [ 10, 50, 200 ]\n  levels [\n";
  for (int i = 0; i < 3; ++i) {
    *text += "    Shape { geometry Sphere { radius ";
    appendNumber(g, text, 2);
    *text += " } }\n";
  }
  *text += "  ]\n}\n";
  *text += "DEF " + nodeName("Link", g->objects) +
           " Anchor { url \"next.wrl\" parameters [ \"target=main\" ] description "
           "\"Caf\xC3\xA9 \xE2\x80\x94 keys of rgb values\" }\n";
  *text += "DEF " + nodeName("Group", g->objects) + " Group { }\n";
  *text += "ROUTE " + nodeName("Link", g->objects) + ".nodes TO " + nodeName("Group", g->objects) +
           ".add_children\n";
}

void appendComment(WorldGenerator* g, std::string* text) {
  static const char* const kComments[] = {
      "# exported by a modelling tool; do not edit by hand\n",
      "# the keys below are in seconds, values in metres\n",
      "# TODO: merge these faces with the rgb colors of the first LOD\n",
      "#\n",
  };
  *text += kComments[below(g, 4)];
}

}  // namespace

void startWorld(WorldGenerator* generator, uint64_t seed) {
  generator->state = seed * 0x9E3779B97F4A7C15ULL + 1;
  generator->objects = 0;
}

void appendHeader(std::string* text) { *text += "#VRML Draft #2 V2.0 utf8\n"; }

void appendObject(WorldGenerator* g, std::string* text) {
  ++g->objects;
  appendComment(g, text);
  const int kind = below(g, 10);
  const bool longLine = g->objects % 50 == 0;
  if (kind < 6) {
    appendTransform(g, text, 0, below(g, 3), longLine);
  } else if (kind < 8) {
    appendTransform(g, text, 0, 0, false);
    appendInterpolator(g, text);
  } else {
    appendSwitchAndLod(g, text);
  }
  *text += '\n';
}

std::string generateWorld(uint64_t seed, size_t size) {
  WorldGenerator generator;
  startWorld(&generator, seed);
  std::string text;
  text.reserve(size + 64 * 1024);
  appendHeader(&text);
  while (text.size() < size) appendObject(&generator, &text);
  return text;
}
