#include "driver/ordered_pool.h"

#include <utility>

OrderedPool::OrderedPool(int threads, Work work, Finish finish)
    : work_(std::move(work)), finish_(std::move(finish)) {
  if (threads <= 1) return;
  // Room for every thread's file and as many again waiting: a file much
  // slower than the others holds up the rest only once they are that far on.
  window_.resize(static_cast<size_t>(threads) * 4);
  for (int worker = 0; worker < threads; ++worker) {
    threads_.emplace_back([this, worker] { workLoop(worker); });
  }
}

OrderedPool::~OrderedPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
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
  changed_.wait(lock, [this] { return added_ - finished_ < window_.size(); });
  Slot& slot = window_[added_ % window_.size()];
  slot.file = std::move(file);
  slot.done = false;
  ++added_;
  lock.unlock();
  changed_.notify_all();
}

void OrderedPool::drain() {
  if (threads_.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return finished_ == added_; });
}

void OrderedPool::workLoop(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || taken_ < added_; });
    if (taken_ == added_) return;
    Slot& slot = window_[taken_ % window_.size()];
    ++taken_;
    lock.unlock();
    FileOutcome outcome = work_(slot.file, worker);
    lock.lock();
    slot.outcome = std::move(outcome);
    slot.done = true;
    finishReady();
  }
}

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
  if (any) changed_.notify_all();
}
