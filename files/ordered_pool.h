// Work on many files at once, with the results taken in the order the files
// were found: whatever the number of threads, a run's messages read the same.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "files/file_outcome.h"
#include "files/tree_walk.h"

class OrderedPool {
 public:
  // Works on one file on thread number `worker` (0 to threads - 1).
  using Work = std::function<FileOutcome(const FoundFile& file, int worker)>;
  // Takes each result, one at a time and in order.
  using Finish = std::function<void(const FoundFile& file, FileOutcome&& outcome)>;

  // With one thread, each file is worked on by the caller of add.
  OrderedPool(int threads, Work work, Finish finish);
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Queues `file`; waits while as many files as the window holds are under
  // way or waiting to be finished, so that memory does not grow with a run.
  // A file added `inTurn` is worked on only once every file added before
  // it is finished, for work that depends on what they came to (and on a
  // worker's thread, like any other, not in the finishing step).
  void add(FoundFile&& file, bool inTurn = false);

  // Waits until every file added has been finished.
  void drain();

  // Files added so far, read by the thread that adds; and files finished,
  // read within Finish (which runs on one thread at a time, in order, while
  // the others go on) or after drain().
  size_t added() const { return added_; }
  size_t finished() const { return finished_; }

 private:
  // The threads and what they share, kept out of this header: the C++
  // library's thread headers need the system's extensions on glibc.
  struct Shared;

  void workLoop(int worker);

  Work work_;
  Finish finish_;
  size_t added_ = 0, finished_ = 0;
  std::unique_ptr<Shared> shared_;  // null with one thread
};
