#include "rewrite/report.h"

#include <cstdint>

#include "rewrite/rename_rules.h"

static void reportTable(std::FILE* stream, const RenameRule* table, int rows,
                        const uint64_t* counts) {
  for (int row = 0; row < rows; ++row) {
    if (counts[row] == 0) continue;
    std::fprintf(stream, "Replaced %llu %s of %.*s with %.*s\n",
                 static_cast<unsigned long long>(counts[row]),
                 counts[row] == 1 ? "occurrence" : "occurrences",
                 static_cast<int>(table[row].oldName.size()), table[row].oldName.data(),
                 static_cast<int>(table[row].newName.size()), table[row].newName.data());
  }
}

void reportReplacements(std::FILE* stream) {
  reportTable(stream, kFieldRenames, kFieldRenameCount, renameState.fieldCounts);
  reportTable(stream, kRouteSourceRenames, kRouteSourceRenameCount,
              renameState.routeSourceCounts);
  reportTable(stream, kRouteDestinationRenames, kRouteDestinationRenameCount,
              renameState.routeDestinationCounts);
}
