// The balance measurement ahead of play: when the user selects a song the
// window queues it and the songs after it, and a low-priority thread
// measures them one by one, so that the measurement at play time finds the
// SoundFont and the song warm. At play time the engine waits for the
// selected song's job (or stops a foreign one), sets the rest aside, and
// queues them again after its own measurement.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/endfade.h"

namespace vek {

struct TBalJob {
  bool Valid = false;
  std::string MidiPath;
  std::string SfPath;
  int32_t DrumKit = -1;
  int32_t GuideChannel = -1;
  uint16_t MuteMask = 0;
};

// Same paths (exact) and same numbers; Valid is not compared.
bool SameBalanceJob(const TBalJob& a, const TBalJob& b);

// One background measurement. It reports its percentage through progress
// and should stop early once *cancel turns true; its message is logged.
using TBalanceMeasure = std::function<void(const TBalJob& job, const TBalanceProgress& progress,
                                           const std::atomic<bool>* cancel, std::string& message)>;

class TBalPrefetch;

// The queue, the current job and the thread that works through them. All
// calls come from the interface thread; one mutex guards the queue state.
class TBalanceQueue {
 public:
  explicit TBalanceQueue(TBalanceMeasure measure);
  // Empties the queue, stops the current job and waits for the thread.
  ~TBalanceQueue();
  TBalanceQueue(const TBalanceQueue&) = delete;
  TBalanceQueue& operator=(const TBalanceQueue&) = delete;

  // append False: the selected song replaces the queue (a running foreign
  // job is asked to stop; the same job running goes on). append True: a
  // following song, queued once.
  void Queue(const TBalJob& job, bool append);
  // Returns once no thread works. While the awaited job runs or is next it
  // lets the thread go on, reporting progress at most every 500 ms;
  // otherwise it sets the queued jobs aside and stops the running one.
  void Wait(const TBalJob& job, const TBalanceProgress& onProgress);
  // Queues the set-aside jobs again, restarting the thread when needed.
  void RequeueSetAside();

  struct TSnapshot {
    std::vector<TBalJob> Queued;
    std::vector<TBalJob> SetAside;
    TBalJob Current;
    bool Running = false;
    bool Cancel = false;
    bool ThreadCreated = false;
  };
  TSnapshot Snapshot() const;

 private:
  friend class TBalPrefetch;
  void Execute();  // the thread's loop
  void StartThread();
  void AskToStop();  // with lock_ held
  bool MarkStarting();
  // No thread works the queue any more (it could not start or failed).
  void Abandon();

  TBalanceMeasure measure_;
  mutable std::mutex lock_;
  std::condition_variable threadEnded_;
  std::vector<TBalJob> queue_;
  std::vector<TBalJob> setAside_;
  TBalJob current_;
  bool running_ = false;
  // Shared with the running measurement outside the lock.
  std::atomic<bool> cancel_{false};
  std::atomic<int32_t> progress_{0};
  // Touched only by the interface thread; kept after the thread ends until
  // the next start or the destructor.
  std::unique_ptr<TBalPrefetch> thread_;
};

// A low-priority thread (nice value raised, 4 MB stack) running the queue's
// loop; the destructor joins it.
class TBalPrefetch {
 public:
  explicit TBalPrefetch(TBalanceQueue& queue);  // throws when no thread can be made
  ~TBalPrefetch();
  TBalPrefetch(const TBalPrefetch&) = delete;
  TBalPrefetch& operator=(const TBalPrefetch&) = delete;

  // How much the thread raises its nice value over its creator's.
  static constexpr int kNiceStep = 5;

 private:
  static void* Entry(void* self);
  void Execute();
  TBalanceQueue& queue_;
  unsigned long thread_ = 0;
};

}  // namespace vek
