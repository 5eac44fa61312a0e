// The name search's WebAssembly SIMD path against the byte-by-byte one, run
// in node by web/test/simd.test.js (the library's own tests run natively,
// where this path is not built): every byte value before a name, after it
// and in place of its first letter, on both sides of the block edges, then
// random texts dense in names and delimiters. Exits 1 at the first
// disagreement, saying where.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "rewrite/name_search.h"
#include "rewrite/rename_rules.h"

namespace {

int checked = 0;

bool agrees(const std::string& text, size_t from) {
  int plainName = -1;
  int fastName = -1;
  const size_t plain = findNameWith(ScanKind::kPlain, text, from, &plainName);
  const size_t fast = findNameWith(ScanKind::kWasmSimd128, text, from, &fastName);
  ++checked;
  if (plain == fast && (plain == text.size() || plainName == fastName)) return true;
  std::printf("disagree from %zu: plain %zu (%d), simd %zu (%d) in \"%s\"\n", from, plain,
              plainName, fast, fastName, text.c_str());
  return false;
}

}  // namespace

int main() {
  if (!canScanWith(ScanKind::kWasmSimd128)) {
    std::printf("this build has no WebAssembly SIMD search\n");
    return 1;
  }
  std::vector<std::string> names = {"ROUTE"};
  for (const RenameRule& rule : kFieldRenames) names.emplace_back(rule.oldName);
  for (const std::string& name : names) {
    for (size_t place : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u}) {
      for (int byte = 0; byte < 256; ++byte) {
        for (int where : {-1, 0, 1}) {
          std::string text(80, 'x');
          text[place - 1] = ' ';
          text.replace(place, name.size(), name);
          text[place + name.size()] = ' ';
          text[where < 0 ? place - 1 : where == 0 ? place : place + name.size()] =
              static_cast<char>(byte);
          for (size_t from : {size_t{0}, place, place + 1}) {
            if (!agrees(text, from)) return 1;
          }
        }
      }
    }
  }
  // Random texts of names, near misses and delimiters, cut anywhere.
  const std::vector<std::string> pieces = {
      "ROUTE", "keys", "values", "rgb", "choices", "whichChild", "levels", "parameters", "Keys",
      "keysx", "xrgb", "ROUT", " ", "\t", "\n", "\r", "[", "]", "{", "}", "#", ",", ".", "\"", "|",
      "x", "\xff", std::string(1, '\0'), "0.5", "TO"};
  std::mt19937 random(1);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t length = random() % 200;
    while (text.size() < length) text += pieces[random() % pieces.size()];
    for (size_t from = 0; from <= text.size(); from += 1 + random() % 7) {
      if (!agrees(text, from)) return 1;
    }
  }
  std::printf("%d searches agree\n", checked);
  return 0;
}
