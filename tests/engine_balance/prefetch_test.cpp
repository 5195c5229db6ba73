// The balance queue and its thread, with a measurement of our own that
// records each job and, for the jobs a test holds, blocks until the queue
// asks it to stop. Every step waits on a condition or on the cancel flag,
// never on a sleep.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/fluidsynth.h"
#include "engine/fluidsynth_prefetch.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;

namespace {

TBalJob Job(const std::string& name) { return {true, name + ".mid", "sf.sf2", -1, -1, 0}; }

std::vector<std::string> Names(const std::vector<TBalJob>& jobs) {
  std::vector<std::string> n;
  for (const TBalJob& j : jobs) n.push_back(j.MidiPath);
  return n;
}

using Names_ = std::vector<std::string>;

// The measurement double: records each job; the jobs named in held_ block
// until the queue asks them to stop.
class Measurements {
 public:
  explicit Measurements(std::set<std::string> held) : held_(std::move(held)) {}

  TBalanceMeasure Fn() {
    return [this](const TBalJob& job, const TBalanceProgress& progress,
                  const std::atomic<bool>* cancel, std::string& message) {
      progress(42);
      {
        std::lock_guard<std::mutex> g(m_);
        started_.push_back(job.MidiPath);
      }
      changed_.notify_all();
      if (held_.count(job.MidiPath)) {
        cancel->wait(false);  // the queue notifies the flag when it sets it
        std::lock_guard<std::mutex> g(m_);
        cancelled_.push_back(job.MidiPath);
      }
      message = "ok";
    };
  }
  // Waits until the job has started (generous limit; fails the test otherwise).
  bool WaitStarted(const std::string& name) {
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, std::chrono::seconds(60), [&] {
      return std::find(started_.begin(), started_.end(), name) != started_.end();
    });
  }
  Names_ Started() {
    std::lock_guard<std::mutex> g(m_);
    return started_;
  }
  Names_ Cancelled() {
    std::lock_guard<std::mutex> g(m_);
    return cancelled_;
  }

 private:
  std::set<std::string> held_;
  std::mutex m_;
  std::condition_variable changed_;
  Names_ started_, cancelled_;
};

TEST(BalanceQueue, SelectingAnotherSongStopsTheRunningOne) {
  Measurements m({"B.mid"});
  TBalanceQueue q(m.Fn());
  q.Queue(Job("B"), false);
  ASSERT_TRUE(m.WaitStarted("B.mid"));
  q.Queue(Job("A"), false);
  ASSERT_TRUE(m.WaitStarted("A.mid"));
  q.Wait(Job("A"), nullptr);
  EXPECT_EQ(m.Started(), (Names_{"B.mid", "A.mid"}));
  EXPECT_EQ(m.Cancelled(), (Names_{"B.mid"}));
  EXPECT_FALSE(q.Snapshot().Running);
}

TEST(BalanceQueue, SelectingTheSongBeingMeasuredLetsItGoOn) {
  Measurements m({"A.mid"});
  TBalanceQueue q(m.Fn());
  q.Queue(Job("A"), false);
  ASSERT_TRUE(m.WaitStarted("A.mid"));
  q.Queue(Job("X"), true);
  q.Queue(Job("A"), false);
  TBalanceQueue::TSnapshot s = q.Snapshot();
  EXPECT_TRUE(s.Queued.empty());
  EXPECT_FALSE(s.Cancel);
  EXPECT_TRUE(SameBalanceJob(s.Current, Job("A")));
  // Nothing releases A: the destructor asks it to stop and joins the thread.
}

TEST(BalanceQueue, AFollowingSongIsQueuedOnce) {
  Measurements m({"B.mid"});
  TBalanceQueue q(m.Fn());
  q.Queue(Job("B"), false);
  ASSERT_TRUE(m.WaitStarted("B.mid"));
  q.Queue(Job("C"), true);
  q.Queue(Job("C"), true);
  q.Queue(Job("B"), true);  // running already
  TBalJob otherKit = Job("C");
  otherKit.DrumKit = 25;  // a different job
  q.Queue(otherKit, true);
  EXPECT_EQ(Names(q.Snapshot().Queued), (Names_{"C.mid", "C.mid"}));
}

// Play A while B runs with C and D queued: C and D are set aside, B is
// asked to stop, the wait returns once the thread ends; requeued, C and D
// are measured by a new thread.
TEST(BalanceQueue, PlayingASetsTheQueueAsideAndRequeuesIt) {
  Measurements m({"B.mid"});
  TBalanceQueue q(m.Fn());
  q.Queue(Job("B"), false);
  ASSERT_TRUE(m.WaitStarted("B.mid"));
  q.Queue(Job("C"), true);
  q.Queue(Job("D"), true);

  std::vector<int> reports;
  q.Wait(Job("A"), [&](int p) { reports.push_back(p); });
  TBalanceQueue::TSnapshot s = q.Snapshot();
  EXPECT_FALSE(s.Running);
  EXPECT_TRUE(s.Queued.empty());
  EXPECT_EQ(Names(s.SetAside), (Names_{"C.mid", "D.mid"}));
  EXPECT_EQ(m.Cancelled(), (Names_{"B.mid"}));
  EXPECT_TRUE(reports.empty());  // B is not the awaited job

  q.RequeueSetAside();
  EXPECT_TRUE(q.Snapshot().SetAside.empty());
  // C runs first; once D runs the wait finds a foreign job, asks it to stop
  // (this measurement does not listen) and returns when the thread ends.
  q.Wait(Job("C"), nullptr);
  EXPECT_EQ(m.Started(), (Names_{"B.mid", "C.mid", "D.mid"}));
  EXPECT_FALSE(q.Snapshot().Running);
}

TEST(BalanceQueue, WaitingForTheRunningJobReportsItsProgress) {
  Measurements m({"A.mid"});
  auto q = std::make_unique<TBalanceQueue>(m.Fn());
  q->Queue(Job("A"), false);
  ASSERT_TRUE(m.WaitStarted("A.mid"));
  std::vector<int> reports;
  // The window processes events in its progress handler: the user selects
  // another song, which stops A and so ends the wait.
  q->Wait(Job("A"), [&](int p) {
    reports.push_back(p);
    if (reports.size() == 1) q->Queue(Job("Z"), false);
  });
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 42);
  EXPECT_EQ(m.Cancelled(), (Names_{"A.mid"}));
  EXPECT_FALSE(q->Snapshot().Running);
  // Z either ran before the wait saw it or was set aside for after the play.
  const bool ran = m.Started().size() == 2;
  EXPECT_EQ(Names(q->Snapshot().SetAside), ran ? Names_{} : Names_{"Z.mid"});
}

TEST(BalanceQueue, WaitWithoutAnyJobReturnsAtOnce) {
  Measurements m({});
  TBalanceQueue q(m.Fn());
  q.Wait(Job("A"), [](int) { ADD_FAILURE(); });
  q.RequeueSetAside();
  EXPECT_FALSE(q.Snapshot().ThreadCreated);
}

TEST(BalanceQueue, AThrowingMeasurementEndsOnlyItsJob) {
  std::vector<std::string> seen;
  TBalanceQueue q([&](const TBalJob& job, const TBalanceProgress&, const std::atomic<bool>*,
                      std::string&) {
    seen.push_back(job.MidiPath);
    if (job.MidiPath == "A.mid") throw std::runtime_error("measurement");
  });
  q.Queue(Job("A"), false);
  q.Queue(Job("B"), true);
  // A throws; the thread goes on with B, unless the wait sees B still
  // queued when A ends and sets it aside (which of the two depends on the
  // scheduler). Set aside, B runs once queued again: either way the thread
  // has outlived A's exception and measured B.
  q.Wait(Job("A"), nullptr);
  q.RequeueSetAside();
  q.Wait(Job("B"), nullptr);
  EXPECT_EQ(seen, (Names_{"A.mid", "B.mid"}));
}

TEST(BalanceQueue, TheThreadRunsBelowTheInterfacesPriority) {
  const id_t self = id_t(gettid());
  const int own = getpriority(PRIO_PROCESS, self);
  int measured = -100;
  TBalanceQueue q([&](const TBalJob&, const TBalanceProgress&, const std::atomic<bool>*,
                      std::string&) { measured = getpriority(PRIO_PROCESS, id_t(gettid())); });
  q.Queue(Job("A"), false);
  q.Wait(Job("A"), nullptr);
  EXPECT_EQ(measured, std::min(own + TBalPrefetch::kNiceStep, 19));
  EXPECT_EQ(getpriority(PRIO_PROCESS, self), own);  // the caller's thread is untouched
}

// ---- the engine's conditions for queuing ----

class EngineQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    song_ = vektest::WriteFixture(dir_.File("song.mid"), vektest::BuildKaraokeSong(4));
    opts_.ChannelBalance = true;
  }
  bool Queued() {
    engine_.QueueBalanceJob(song_, vektest::TestSoundFont(), -1, opts_, false);
    return engine_.BalancePrefetchState().ThreadCreated;
  }
  vektest::TempDir dir_;
  std::string song_;
  TMidiFixOptions opts_;
  TFluidSynthEngine engine_;
};

TEST_F(EngineQueue, ABalancedSongIsMeasuredAheadAndThePlayWaitsForIt) {
  ASSERT_TRUE(Queued());
  engine_.SetTestHooks(vektest::ManualHooks());
  engine_.MidiFixOptions = opts_;
  ASSERT_TRUE(engine_.Play(song_, vektest::TestSoundFont(), 0, false, false))
      << engine_.LastError();
  EXPECT_FALSE(engine_.BalancePrefetchState().Running);
}

TEST_F(EngineQueue, SongsThatCannotBeMeasuredAheadAreNotQueued) {
  opts_.ChannelBalance = false;
  EXPECT_FALSE(Queued());
  opts_.ChannelBalance = true;
  opts_.MidiStyle = 3;  // rearranged: measured on the rewritten file at play time
  opts_.Rearrange = true;
  EXPECT_FALSE(Queued());
  opts_.MidiKeepInstr = true;  // the style keeps the instruments: no rearrangement
  {
    vektest::ScopedEnv nodsp("VEK_NODSP", "1");
    EXPECT_FALSE(Queued());
  }
  song_ = dir_.File("missing.mid");
  EXPECT_FALSE(Queued());
}

}  // namespace
