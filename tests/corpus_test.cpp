// Real worlds: the bundled example, and the folder of worlds that other
// people wrote when VRML_CORPUS_DIR names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rewrite/rename_rules.h"
#include "rewrite/tokenizer.h"
#include "tests/run_program.h"

namespace {

// Runs the converter on whole worlds and compares its output with text known beforehand. One test
// feeds a bundled world on standard input and expects exact output and report. The other takes
// each world in a corpus folder, puts the draft header on it, converts it and compares the result
// with the original word by word. A difference passes only if its pair of words is in the set
// built from the converter's own rename tables.
const std::string kDraftHeader = "#VRML Draft #2 V2.0 utf8";
const std::string kFinalHeader = "#VRML V2.0 utf8";

TEST(Example, ConvertsToTheBundledResult) {
  ProgramOptions options;
  options.input = readFile(VRML_EXAMPLES_DIR "/spinning_lamp.wrl");
  const ProgramResult result = runConverter({"-v"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, readFile(VRML_EXAMPLES_DIR "/spinning_lamp.final.wrl"));
  EXPECT_EQ(result.err, readFile(VRML_EXAMPLES_DIR "/spinning_lamp.report"));
}

// Every (old, new) word pair that some rule may produce.
std::set<std::pair<std::string, std::string>> allowedRenames() {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const RenameRule& rule : kFieldRenames) {
    pairs.emplace(rule.oldName, rule.newName);
    // Field rules also give a set form and a changed form, so each adds up to three pairs; the
    // route rules below add only the plain one.
    pairs.emplace(rule.setOldName, rule.setNewName);
    pairs.emplace(rule.oldNameChanged, rule.newNameChanged);
  }
  for (const RenameRule& rule : kRouteSourceRenames) pairs.emplace(rule.oldName, rule.newName);
  for (const RenameRule& rule : kRouteDestinationRenames) pairs.emplace(rule.oldName, rule.newName);
  return pairs;
}

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> result;
  size_t position = 0;
  std::string_view word;
  while (nextToken(text, &position, &word)) {
    if (word.empty()) {
      // An empty word means the scan stopped at a character outside any word. It becomes a
      // one-character token, so punctuation is compared too, and stepping past it moves the scan
      // on.
      result.emplace_back(1, text[position++]);
    } else {
      result.emplace_back(word);
    }
  }
  return result;
}

// Converting a world of the final syntax dressed as a draft gives the world
// back, apart from the words that some rule renames.
TEST(Corpus, OnlyRenamedWordsChange) {
  std::string why;
  const std::string folder = corpusFolder("vrml97", &why);
  if (folder.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> names = listFolder(folder);

  const auto allowed = allowedRenames();
  size_t renamedFiles = 0, renamedWords = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string original = readFile(folder + "/" + name);
    ASSERT_EQ(original.compare(0, kFinalHeader.size(), kFinalHeader), 0);
    ProgramOptions options;
    // Only the header's 15 characters are swapped; whatever follows them, line ending included,
    // stays as the original has it.
    options.input = kDraftHeader + original.substr(kFinalHeader.size());
    const ProgramResult result = runConverter({}, options);
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.err, "");
    if (result.out == original) continue;

    const std::vector<std::string> before = tokens(original), after = tokens(result.out);
    // The loop below pairs tokens by index, so unequal counts must end the test before it reads
    // past the shorter list.
    ASSERT_EQ(before.size(), after.size());
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i] == after[i]) continue;
      EXPECT_TRUE(allowed.count({before[i], after[i]})) << before[i] << " -> " << after[i];
      // Prints the first three changes of a world but counts them all: five changes give three
      // lines and add 5 to the total.
      if (changed++ < 3) std::cout << "  " << name << ": " << before[i] << " -> " << after[i] << "\n";
    }
    ++renamedFiles;
    renamedWords += changed;
  }
  std::cout << names.size() << " worlds, " << renamedFiles << " with renamed words, "
            << renamedWords << " words renamed\n";
}

}  // namespace
