#include "files/show/run_progress.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "files/show/shown_name.h"

namespace {

// A file that takes longer than this shows how far it has got.
constexpr std::chrono::seconds kLongFile{1};
// How often the progress line is redrawn while no file finishes.
constexpr std::chrono::milliseconds kTick{250};

}  // namespace

void RunProgress::setUp(size_t workers, bool wanted) {
  workers_ = std::vector<Worker>(workers);
  shown_ = wanted && line_.active();
}

void RunProgress::watch(size_t worker, std::atomic<uint64_t>* bytesRead,
                        const std::atomic<uint64_t>* textRead) {
  workers_[worker].bytesRead = bytesRead;
  workers_[worker].textRead = textRead;
}

void RunProgress::addToTotal(uint64_t size) {
  ++total_;
  totalBytes_ += size;
}

void RunProgress::startClock() { start_ = Clock::now(); }

void RunProgress::nameFile(size_t worker, const std::string& path) { workers_[worker].path = path; }

void RunProgress::startFile(size_t worker) {
  Worker& state = workers_[worker];
  state.bytesRead->store(0, std::memory_order_relaxed);
  state.startedAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void RunProgress::endFile(size_t worker, uint64_t size) {
  bytesDone_.fetch_add(size, std::memory_order_relaxed);
  workers_[worker].startedAt.store(0, std::memory_order_relaxed);
}

void RunProgress::fileDone(const std::string& path) {
  ++done_;
  if (!shown_) return;
  lastPath_ = shownName(path);
  draw();
}

// The time left at the pace of the bytes read so far, those of the files
// under way included, against the sizes the first walk found; so that a
// large file under way does not stop the clock.
std::string RunProgress::timeLeft(Clock::time_point now) const {
  uint64_t done = bytesDone_.load(std::memory_order_relaxed);
  for (const Worker& worker : workers_) {
    if (worker.startedAt.load(std::memory_order_relaxed) == 0) continue;
    done += worker.bytesRead->load(std::memory_order_relaxed);
  }
  return timeLeftNote(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_), done,
                      totalBytes_);
}

// The line as it stands, with the file under way the longest when it has
// taken more than a second.
void RunProgress::draw() {
  const Clock::time_point now = Clock::now();
  const int64_t nowCount = now.time_since_epoch().count();
  const Worker* longest = nullptr;
  for (const Worker& worker : workers_) {
    const int64_t started = worker.startedAt.load(std::memory_order_relaxed);
    if (started == 0 || Clock::duration(nowCount - started) < kLongFile) continue;
    if (longest == nullptr || started < longest->startedAt.load(std::memory_order_relaxed)) {
      longest = &worker;
    }
  }
  const uint64_t total = std::max(total_, done_);
  if (longest == nullptr) {
    line_.show(done_, total, lastPath_, timeLeft(now));
    return;
  }
  const uint64_t read = longest->textRead->load(std::memory_order_relaxed);
  line_.show(done_, total, shownName(longest->path) + ", " + megabytesNote(read) + " read",
             timeLeft(now));
}

struct ProgressTicker::Thread {
  std::mutex lock;
  bool ending = false;
  std::condition_variable wake;
  std::thread thread;
};

ProgressTicker::ProgressTicker(bool on, std::function<void()> tick) {
  if (!on) return;
  thread_ = std::make_unique<Thread>();
  Thread* shared = thread_.get();
  shared->thread = std::thread([shared, tick = std::move(tick)] {
    std::unique_lock<std::mutex> hold(shared->lock);
    while (!shared->ending) {
      shared->wake.wait_for(hold, kTick);
      if (shared->ending) break;
      hold.unlock();
      tick();
      hold.lock();
    }
  });
}

ProgressTicker::~ProgressTicker() {
  if (!thread_) return;
  {
    const std::lock_guard<std::mutex> hold(thread_->lock);
    thread_->ending = true;
  }
  thread_->wake.notify_all();
  thread_->thread.join();
}
