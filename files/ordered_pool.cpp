#include "files/ordered_pool.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct OrderedPool::Shared {
  struct Slot {
    FoundFile file;
    FileOutcome outcome;
    bool done = false;
    bool inTurn = false;
  };

  std::vector<Slot> window;  // file number N in slot N % size
  size_t taken = 0;
  bool closing = false;
  // Each side is woken only when it waits and there is something for it:
  // a wake-up costs more than the work on a small file.
  int idleWorkers = 0;
  bool callerWaiting = false;
  int waitingForTurn = 0;  // workers on a file added in turn, waiting for those before it
  bool finishing = false;  // a worker is finishing files, without the lock
  std::mutex mutex;
  std::condition_variable workAdded;     // for idle workers
  std::condition_variable fileFinished;  // for add and drain
  std::condition_variable turnCame;      // for files added in turn
  std::vector<std::thread> threads;

  // Finishes the files done, in order, from the next one on; `lock` holds
  // the mutex on entry and on return.
  void finishReady(OrderedPool& pool, std::unique_lock<std::mutex>& lock);
};

OrderedPool::OrderedPool(int threads, Work work, Finish finish)
    : work_(std::move(work)), finish_(std::move(finish)) {
  if (threads <= 1) return;
  shared_ = std::make_unique<Shared>();
  // Room for every thread's file and many more waiting: the walk runs ahead
  // in bursts, and a file much slower than the others holds up the rest
  // only once they are that far on.
  shared_->window.resize(static_cast<size_t>(threads) * 16 + 16);
  for (int worker = 0; worker < threads; ++worker) {
    shared_->threads.emplace_back([this, worker] { workLoop(worker); });
  }
}

OrderedPool::~OrderedPool() {
  if (!shared_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closing = true;
  }
  shared_->workAdded.notify_all();
  for (std::thread& thread : shared_->threads) thread.join();
}

void OrderedPool::add(FoundFile&& file, bool inTurn) {
  // With one thread every file before this one is finished already.
  if (!shared_) {
    ++added_;
    FileOutcome outcome = work_(file, 0);
    finish_(file, std::move(outcome));
    ++finished_;
    return;
  }
  Shared& shared = *shared_;
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (added_ - finished_ == shared.window.size()) {
    shared.callerWaiting = true;
    shared.fileFinished.wait(lock);
  }
  Shared::Slot& slot = shared.window[added_ % shared.window.size()];
  slot.file = std::move(file);
  slot.done = false;
  slot.inTurn = inTurn;
  ++added_;
  const bool wake = shared.idleWorkers > 0;
  lock.unlock();
  if (wake) shared.workAdded.notify_one();
}

void OrderedPool::drain() {
  if (!shared_) return;
  std::unique_lock<std::mutex> lock(shared_->mutex);
  while (finished_ != added_) {
    shared_->callerWaiting = true;
    shared_->fileFinished.wait(lock);
  }
}

void OrderedPool::workLoop(int worker) {
  Shared& shared = *shared_;
  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    while (!shared.closing && shared.taken == added_) {
      ++shared.idleWorkers;
      shared.workAdded.wait(lock);
      --shared.idleWorkers;
    }
    if (shared.taken == added_) return;
    const size_t number = shared.taken++;
    Shared::Slot& slot = shared.window[number % shared.window.size()];
    // The files before it were all taken already, so that they finish
    // whatever this worker waits for.
    if (slot.inTurn) {
      ++shared.waitingForTurn;
      while (finished_ != number) shared.turnCame.wait(lock);
      --shared.waitingForTurn;
    }
    lock.unlock();
    FileOutcome outcome = work_(slot.file, worker);
    lock.lock();
    slot.outcome = std::move(outcome);
    slot.done = true;
    shared.finishReady(*this, lock);
  }
}

void OrderedPool::Shared::finishReady(OrderedPool& pool, std::unique_lock<std::mutex>& lock) {
  // One worker finishes at a time, in order, and without the lock: a slow
  // finish (a diff written to a reader that takes its time) holds up that
  // worker alone, while the others go on working and the walk adding. The
  // slot of the next file to finish is the finisher's until finished_
  // moves past it: no file is added into it and no worker takes it again.
  if (finishing) return;
  finishing = true;
  for (;;) {
    Slot& slot = window[pool.finished_ % window.size()];
    if (pool.finished_ == pool.added_ || !slot.done) break;
    lock.unlock();
    pool.finish_(slot.file, std::move(slot.outcome));
    // Let go at once, not when the slot is next used: a file's path may
    // be long, and its folders stay open while anything holds them.
    slot.file = FoundFile();
    slot.outcome = FileOutcome();
    lock.lock();
    slot.done = false;
    ++pool.finished_;
    if (waitingForTurn > 0) turnCame.notify_all();
    if (callerWaiting) {
      callerWaiting = false;
      fileFinished.notify_one();
    }
  }
  finishing = false;
}
