// The progress line of a run over many files: the files done of those a
// first walk found, the time left, and the file under way the longest once
// it has taken more than a second, with how much of it is read; redrawn
// while no file finishes, so that a long file shows it is moving.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/show/progress_line.h"

// Keeps what the line shows. The run's lock guards it: every member is
// called with that lock held, but for those that say otherwise, which a
// worker calls for the file it is on.
class RunProgress {
 public:
  // Before the run, with no lock: `workers` workers, and the line shown if
  // `wanted` and standard error is a terminal.
  void setUp(size_t workers, bool wanted);
  bool shown() const { return shown_; }

  // Before the run, with no lock: worker number `worker` reads into these
  // counts, of its file's own bytes (zeroed as each file starts) and of its
  // text.
  void watch(size_t worker, std::atomic<uint64_t>* bytesRead,
             const std::atomic<uint64_t>* textRead);

  // Before the run, with no lock, from the first walk: one more file, of
  // `size` bytes; then the clock that tells the time left starts again.
  void addToTotal(uint64_t size);
  void startClock();

  // A worker's file: named with the lock held, then started and ended by the
  // worker without it.
  void nameFile(size_t worker, const std::string& path);
  void startFile(size_t worker);
  void endFile(size_t worker, uint64_t size);

  // One more file done, `path` the last; the line drawn again.
  void fileDone(const std::string& path);

  // Draws the line as it stands.
  void draw();

  // Removes the line, so that a message can take its place.
  void clear() { line_.clear(); }

  // The files found but not done: those a stop left.
  uint64_t notDone() const { return total_ > done_ ? total_ - done_ : 0; }

 private:
  using Clock = std::chrono::steady_clock;

  // What one worker is on: the file and when it was started (0: none), and
  // the counts of what it reads.
  struct Worker {
    std::string path;
    std::atomic<int64_t> startedAt{0};
    std::atomic<uint64_t>* bytesRead = nullptr;
    const std::atomic<uint64_t>* textRead = nullptr;
  };

  std::string timeLeft(Clock::time_point now) const;

  ProgressLine line_{};
  bool shown_ = false;
  // The files: those the first walk found, their sizes summed, and those
  // done so far.
  uint64_t total_ = 0;
  uint64_t totalBytes_ = 0;
  std::atomic<uint64_t> bytesDone_{0};  // of the files the workers have done
  uint64_t done_ = 0;
  Clock::time_point start_ = Clock::now();
  std::string lastPath_;
  std::vector<Worker> workers_;
};

// Calls `tick` every quarter of a second on a thread of its own, until it
// is destroyed; with `on` false, never.
class ProgressTicker {
 public:
  ProgressTicker(bool on, std::function<void()> tick);
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

 private:
  // The thread and what it waits on, kept out of this header as the
  // pool's are.
  struct Thread;
  std::unique_ptr<Thread> thread_;
};
