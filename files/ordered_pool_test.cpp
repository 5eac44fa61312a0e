#include "files/ordered_pool.h"

#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

FoundFile fileNumber(size_t number) {
  FoundFile file;
  file.path = std::to_string(number);
  return file;
}

class OrderedPoolTest : public testing::TestWithParam<int> {};

// Files that take very different times still finish in the order they were
// added, each once, each worked on by one of the pool's workers, and the
// finishing step never runs on two threads at once.
TEST_P(OrderedPoolTest, FinishesInTheOrderAddedWhateverTheThreads) {
  const int threads = GetParam();
  constexpr size_t kFiles = 300;
  std::vector<std::atomic<int>> worked(kFiles);
  std::vector<std::string> finished;
  std::atomic<int> finishing{0};
  bool overlapped = false, badWorker = false;
  {
    OrderedPool pool(
        threads,
        [&](const FoundFile& file, int worker) {
          if (worker < 0 || worker >= std::max(threads, 1)) badWorker = true;
          const size_t number = std::stoul(file.path);
          ++worked[number];
          // Every seventh file is slow, so later ones overtake it.
          if (number % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          FileOutcome outcome;
          outcome.verdict = Verdict::kDraft;
          outcome.message = file.path;
          return outcome;
        },
        [&](const FoundFile& file, FileOutcome&& outcome) {
          if (finishing.fetch_add(1) != 0) overlapped = true;
          EXPECT_EQ(outcome.message, file.path);
          finished.push_back(file.path);
          std::this_thread::yield();
          finishing.fetch_sub(1);
        });
    for (size_t number = 0; number < kFiles; ++number) pool.add(fileNumber(number));
    pool.drain();
    EXPECT_EQ(pool.added(), kFiles);
    EXPECT_EQ(pool.finished(), kFiles);
  }
  ASSERT_EQ(finished.size(), kFiles);
  for (size_t number = 0; number < kFiles; ++number) {
    EXPECT_EQ(finished[number], std::to_string(number));
    EXPECT_EQ(worked[number].load(), 1) << "file " << number;
  }
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(badWorker);
}

// A finish that takes its time (a diff written to a slow reader) holds up
// no other worker: while the first file's finish waits, the files after it
// are all worked on, and then finished in order.
TEST(OrderedPool, ASlowFinishHoldsUpNoOtherWorker) {
  constexpr size_t kFiles = 40;
  std::atomic<size_t> worked{0};
  std::atomic<bool> finishBegun{false};
  std::vector<std::string> finished;
  size_t workedMeanwhile = 0;
  const auto waitFor = [](const auto& holds) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  {
    OrderedPool pool(
        4,
        [&](const FoundFile& file, int) {
          // The others only once the first file's finish has begun.
          if (file.path != "0") waitFor([&] { return finishBegun.load(); });
          ++worked;
          return FileOutcome{};
        },
        [&](const FoundFile& file, FileOutcome&&) {
          if (file.path == "0") {
            finishBegun = true;
            waitFor([&] { return worked.load() == kFiles; });
            workedMeanwhile = worked.load();
          }
          finished.push_back(file.path);
        });
    for (size_t number = 0; number < kFiles; ++number) pool.add(fileNumber(number));
    pool.drain();
  }
  EXPECT_EQ(workedMeanwhile, kFiles) << "files worked on while the first one's finish waited";
  ASSERT_EQ(finished.size(), kFiles);
  for (size_t number = 0; number < kFiles; ++number) {
    EXPECT_EQ(finished[number], std::to_string(number));
  }
}

// Draining a pool that was given nothing returns at once, and a pool can be
// drained between batches.
TEST_P(OrderedPoolTest, DrainsEmptyAndBetweenBatches) {
  std::vector<std::string> finished;
  OrderedPool pool(
      GetParam(), [](const FoundFile&, int) { return FileOutcome{}; },
      [&](const FoundFile& file, FileOutcome&&) { finished.push_back(file.path); });
  pool.drain();
  EXPECT_TRUE(finished.empty());
  pool.add(fileNumber(1));
  pool.drain();
  EXPECT_EQ(finished, std::vector<std::string>{"1"});
  pool.add(fileNumber(2));
  pool.add(fileNumber(3));
  pool.drain();
  EXPECT_EQ(finished, (std::vector<std::string>{"1", "2", "3"}));
}

// A file added in turn is worked on only once every file before it is
// finished, while the others are still worked on at once; none waits for
// ever, even when several in a row are added in turn.
TEST_P(OrderedPoolTest, WorksOnAFileAddedInTurnAfterThoseBeforeItFinish) {
  constexpr size_t kFiles = 200;
  const auto inTurn = [](size_t number) { return number % 10 == 9 || (number >= 50 && number < 54); };
  std::atomic<size_t> finishedSoFar{0};
  std::vector<size_t> finishedWhenStarted(kFiles, 0);
  std::vector<std::string> finished;
  {
    OrderedPool pool(
        GetParam(),
        [&](const FoundFile& file, int) {
          const size_t number = std::stoul(file.path);
          if (inTurn(number)) finishedWhenStarted[number] = finishedSoFar.load();
          // The files before one added in turn are slow, so that a worker
          // that did not wait would start it while they are under way.
          if (number % 10 == 8) std::this_thread::sleep_for(std::chrono::microseconds(500));
          return FileOutcome{};
        },
        [&](const FoundFile& file, FileOutcome&&) {
          finished.push_back(file.path);
          ++finishedSoFar;
        });
    for (size_t number = 0; number < kFiles; ++number) pool.add(fileNumber(number), inTurn(number));
    pool.drain();
  }
  ASSERT_EQ(finished.size(), kFiles);
  for (size_t number = 0; number < kFiles; ++number) {
    EXPECT_EQ(finished[number], std::to_string(number));
    if (inTurn(number)) {
      EXPECT_EQ(finishedWhenStarted[number], number) << "file " << number;
    }
  }
}

// A file whose path is `bytes` long, its number first.
FoundFile longFile(size_t number, size_t bytes) {
  FoundFile file = fileNumber(number);
  file.path += ' ';
  file.path.resize(bytes, 'd');
  return file;
}

// Once a file is finished the pool keeps nothing of it, neither its path
// nor the outcome's text: once, each slot of the window kept the buffer of
// the longest path it had held (a string assigned an empty one keeps its
// buffer), and a copy 30,000 folders deep took megabytes more a worker.
TEST(OrderedPool, KeepsNothingOfAFileFinished) {
#ifndef __GLIBC__
  GTEST_SKIP() << "reads glibc's count of the heap in use";
#else
  if (VRML_SANITIZED) GTEST_SKIP() << "the sanitizers' allocator is not glibc's";
  const auto inUse = [] {
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
  };
  constexpr size_t kPath = 64 * 1024, kFiles = 400;
  OrderedPool pool(
      8,
      [](const FoundFile& file, int) {
        FileOutcome outcome;
        outcome.message = file.path;
        return outcome;
      },
      [](const FoundFile&, FileOutcome&&) {});
  const size_t before = inUse();
  for (size_t number = 0; number < kFiles; ++number) pool.add(longFile(number, kPath));
  pool.drain();
  const size_t after = inUse();
  // The window has room for 144 files; a few paths' worth is the heap's own.
  EXPECT_LT(after, before + 8 * kPath) << (after - before) / 1024 << " KB kept";
#endif
}

// However many workers, the files waiting and under way hold a few
// megabytes of paths at most: with the paths of a tree tens of thousands of
// folders deep, a window of files in step with the workers held tens of
// megabytes.
TEST(OrderedPool, HoldsAFewMegabytesOfPathsWhateverTheWorkers) {
  constexpr size_t kPath = 1 << 20, kFiles = 64;
  std::atomic<size_t> finished{0};
  size_t most = 0;
  OrderedPool pool(
      32,
      [](const FoundFile& file, int) {
        // Nothing is finished before the first file, which is slow: the
        // caller runs as far ahead as it may meanwhile.
        if (std::stoul(file.path) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return FileOutcome{};
      },
      [&](const FoundFile&, FileOutcome&&) { ++finished; });
  for (size_t number = 0; number < kFiles; ++number) {
    pool.add(longFile(number, kPath));
    // At least as many as the window held as this one came in.
    most = std::max(most, number + 1 - finished.load());
  }
  pool.drain();
  EXPECT_EQ(finished.load(), kFiles);
  EXPECT_LE(most * kPath, size_t{8} << 20) << most << " files of 1 MB at once";
}

INSTANTIATE_TEST_SUITE_P(Threads, OrderedPoolTest, testing::Values(1, 2, 3, 8),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

}  // namespace
