/*
 * Runs work_ on several threads but calls finish_ in the order the files were added. Three
 * counters, guarded by mutex_, index a ring of slots: finished_ <= taken_ <= added_, with added_
 * at most a window ahead of finished_. With one thread or fewer, add() does everything itself.
 */
#include "driver/ordered_pool.h"

#include <utility>

OrderedPool::OrderedPool(int threads, Work work, Finish finish)
    : work_(std::move(work)), finish_(std::move(finish)) {
  if (threads <= 1) return;
  // Room for every thread's file and many more waiting: the walk runs ahead
  // in bursts, and a file much slower than the others holds up the rest
  // only once they are that far on.
  window_.resize(static_cast<size_t>(threads) * 16 + 16);
  for (int worker = 0; worker < threads; ++worker) {
    threads_.emplace_back([this, worker] { workLoop(worker); });
  }
}

OrderedPool::~OrderedPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  // Workers leave only once every added file is taken, so closing still completes the queue.
  workAdded_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void OrderedPool::add(FoundFile&& file) {
  if (threads_.empty()) {
    ++added_;
    FileOutcome outcome = work_(file, 0);
    finish_(file, std::move(outcome));
    ++finished_;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (added_ - finished_ == window_.size()) {
    callerWaiting_ = true;
    fileFinished_.wait(lock);
  }
  Slot& slot = window_[added_ % window_.size()];
  slot.file = std::move(file);
  slot.done = false;
  ++added_;
  // A busy worker checks taken_ again before it waits, so only idle ones need waking.
  const bool wake = idleWorkers_ > 0;
  lock.unlock();
  if (wake) workAdded_.notify_one();
}

void OrderedPool::drain() {
  if (threads_.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  while (finished_ != added_) {
    callerWaiting_ = true;
    fileFinished_.wait(lock);
  }
}

void OrderedPool::workLoop(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!closing_ && taken_ == added_) {
      ++idleWorkers_;
      workAdded_.wait(lock);
      --idleWorkers_;
    }
    if (taken_ == added_) return;
    Slot& slot = window_[taken_ % window_.size()];
    ++taken_;
    lock.unlock();
    // Runs unlocked: the slot cannot be reused until it is done and finished.
    FileOutcome outcome = work_(slot.file, worker);
    lock.lock();
    slot.outcome = std::move(outcome);
    slot.done = true;
    finishReady();
  }
}

// Called with mutex_ held, so finish_ calls never overlap and must not call add(). If files 1 and
// 2 are done before 0, they wait, and the worker completing 0 finishes all three.
void OrderedPool::finishReady() {
  bool any = false;
  for (;;) {
    Slot& slot = window_[finished_ % window_.size()];
    if (finished_ == added_ || !slot.done) break;
    finish_(slot.file, std::move(slot.outcome));
    slot.done = false;
    ++finished_;
    any = true;
  }
  if (any && callerWaiting_) {
    callerWaiting_ = false;
    fileFinished_.notify_one();
  }
}
