#include "engine/fluidsynth_prefetch.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "common/clock.h"
#include "common/diagnostics.h"
#include "engine/dspfpu.h"
#include "engine/fluidsynth_render.h"

namespace vek {

namespace {

constexpr size_t kPrefetchStack = 4194304;
constexpr auto kWaitPoll = std::chrono::milliseconds(15);
constexpr int64_t kProgressEveryMs = 500;

bool Contains(const std::vector<TBalJob>& jobs, const TBalJob& job) {
  for (const TBalJob& j : jobs)
    if (SameBalanceJob(j, job)) return true;
  return false;
}

}  // namespace

bool SameBalanceJob(const TBalJob& a, const TBalJob& b) {
  return a.MidiPath == b.MidiPath && a.SfPath == b.SfPath && a.DrumKit == b.DrumKit &&
         a.GuideChannel == b.GuideChannel && a.MuteMask == b.MuteMask;
}

// ---- the thread ----

TBalPrefetch::TBalPrefetch(TBalanceQueue& queue) : queue_(queue) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kPrefetchStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &TBalPrefetch::Entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("balance prefetch thread");
  thread_ = thread;
}

TBalPrefetch::~TBalPrefetch() { pthread_join(pthread_t(thread_), nullptr); }

void* TBalPrefetch::Entry(void* self) {
  static_cast<TBalPrefetch*>(self)->Execute();
  return nullptr;
}

void TBalPrefetch::Execute() {
  // Under SCHED_OTHER only the nice value ranks threads; Linux gives each
  // thread its own, inherited from its creator. Failing to lower it is harmless.
  const id_t self = id_t(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, self);
  if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(nice + kNiceStep, 19));
  MaskFloatExceptions();
  SetWorkerFpControl();
  try {
    queue_.Execute();
  } catch (...) {
    queue_.Abandon();  // out of memory between jobs: no wait may hang on this thread
  }
}

// ---- the queue ----

TBalanceQueue::TBalanceQueue(TBalanceMeasure measure) : measure_(std::move(measure)) {}

TBalanceQueue::~TBalanceQueue() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.clear();
    AskToStop();
  }
  thread_.reset();  // joins
}

void TBalanceQueue::AskToStop() {
  cancel_.store(true);
  cancel_.notify_all();  // for a measurement that waits on the flag
}

void TBalanceQueue::Queue(const TBalJob& job, bool append) {
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (append) {
      if ((running_ && SameBalanceJob(current_, job)) || Contains(queue_, job)) return;
      queue_.push_back(job);
    } else if (running_ && !cancel_.load() && SameBalanceJob(current_, job)) {
      queue_.clear();  // the selected song is being measured: let it finish
    } else {
      queue_.assign(1, job);
      if (running_) AskToStop();
    }
    if (!running_) start = MarkStarting();
  }
  if (start) StartThread();
}

// With lock_ held, no thread running: the new thread owns the queue from
// now on; the last thread's job and stop request are history.
bool TBalanceQueue::MarkStarting() {
  running_ = true;
  current_ = TBalJob{};
  cancel_.store(false);
  return true;
}

void TBalanceQueue::StartThread() {
  thread_.reset();  // the previous thread has ended or is ending
  try {
    thread_ = std::make_unique<TBalPrefetch>(*this);
  } catch (...) {
    // Without a thread nothing can be measured ahead; the play measures.
    Abandon();
  }
}

void TBalanceQueue::Abandon() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
    current_ = TBalJob{};
    queue_.clear();
    threadEnded_.notify_all();
  }
  DebugLog("Misura anticipata: interrotta");
}

void TBalanceQueue::Execute() {
  const TBalanceProgress progress = [this](int percent) { progress_.store(percent); };
  while (true) {
    TBalJob job;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (queue_.empty()) {
        running_ = false;
        current_ = TBalJob{};
        threadEnded_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.erase(queue_.begin());
      current_ = job;
      cancel_.store(false);
      progress_.store(0);
    }
    try {
      std::string message;
      measure_(job, progress, &cancel_, message);
      DebugLog("Misura anticipata: " + message);
    } catch (...) {
      // A failed background measurement only ends its own job.
    }
  }
}

void TBalanceQueue::Wait(const TBalJob& job, const TBalanceProgress& onProgress) {
  if (!thread_) return;  // nothing was ever queued
  int64_t lastReport = 0;
  while (true) {
    int32_t progress = -1;
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (!running_) return;
      if (!cancel_.load() && (SameBalanceJob(current_, job) ||
                              (!queue_.empty() && SameBalanceJob(queue_.front(), job)))) {
        progress = progress_.load();
      } else {
        for (TBalJob& queued : queue_)
          if (!SameBalanceJob(queued, job)) setAside_.push_back(std::move(queued));
        queue_.clear();
        AskToStop();
      }
    }
    const int64_t now = MonotonicMillis();
    if (progress >= 0 && onProgress && now - lastReport >= kProgressEveryMs) {
      lastReport = now;
      onProgress(progress);  // the window may process events here
    }
    std::unique_lock<std::mutex> guard(lock_);
    threadEnded_.wait_for(guard, kWaitPoll, [this] { return !running_; });
  }
}

void TBalanceQueue::RequeueSetAside() {
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (setAside_.empty()) return;
    for (TBalJob& job : setAside_) queue_.push_back(std::move(job));
    setAside_.clear();
    if (!running_) start = MarkStarting();
  }
  if (start) StartThread();
}

TBalanceQueue::TSnapshot TBalanceQueue::Snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {queue_, setAside_, current_, running_, cancel_.load(), thread_ != nullptr};
}

}  // namespace vek
