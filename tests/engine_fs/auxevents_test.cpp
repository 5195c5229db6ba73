// Every synthesiser of the engine starts a note where the main synthesiser
// starts one at the same tick: the dry-drum and the doubling synthesisers
// hear of their notes from the player while the main one renders, and must
// still place them at that note's step, not at the block's start or
// wherever their own render happens to be.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <semaphore>
#include <set>
#include <thread>

#include "engine/fluidsynth_render.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr double kFramesPerTick = 44100.0 * 0.5 / 480;  // 120 BPM
constexpr int kStep = 64;                                // FluidSynth's own block
constexpr int kPairs = 6;

// An organ panned hard left (its ensemble doubling goes hard right, where
// the main synthesiser's organ then leaves exact silence) and, at other
// ticks, drum hits. The ticks fall at ever other places in the blocks, and
// each sound has died away before the next.
struct TSong {
  std::vector<uint32_t> organTicks, drumTicks;
  std::string path;
};

TSong WriteSong(const TempDir& dir) {
  TSong s;
  TrackBuilder t;
  t.Tempo(0, 500000);
  t.Program(0, 0, 16).Control(0, 0, 10, 0);
  uint32_t at = 480, last = 0;
  for (int i = 0; i < 2 * kPairs; ++i, at += 1013) {
    const bool organ = i % 2 == 0;
    const int ch = organ ? 0 : 9, key = organ ? 60 : 38;
    t.NoteOn(at - last, ch, key, 100).NoteOff(120, ch, key);
    (organ ? s.organTicks : s.drumTicks).push_back(at);
    last = at + 120;
  }
  s.path = WriteFixture(dir.File("onsets.mid"), BuildSmf({t.EndOfTrack(960)}, {0, 480}));
  return s;
}

// The doubling worker held up at the blocks given (of `block` frames):
// slept through `sleepMs`, or until the test lets it go.
struct TWorkerStall {
  std::set<int> blocks;
  int block = kBlock;
  int sleepMs = 0;
  std::binary_semaphore* letGo = nullptr;
  static void Hook(void* data, int64_t firstFrame) {
    const auto& s = *static_cast<const TWorkerStall*>(data);
    if (!s.blocks.count(int(firstFrame / s.block))) return;
    if (s.letGo) s.letGo->acquire();
    std::this_thread::sleep_for(std::chrono::milliseconds(s.sleepMs));
  }
};

// The blocks in which the organ's notes start.
std::set<int> OrganBlocks(const TSong& song, int block) {
  std::set<int> blocks;
  for (uint32_t tick : song.organTicks) blocks.insert(int(tick * kFramesPerTick) / block);
  return blocks;
}

// The song rendered in blocks of the given size, interleaved stereo.
std::vector<float> Render(const TSong& song, bool auxSynths, int block,
                          TWorkerStall* stall = nullptr, bool deadline = false) {
  TFluidSynthEngine e;
  TEngineTestHooks hooks = ManualHooks();
  if (stall) {
    hooks.BeforeDoublingRender = &TWorkerStall::Hook;
    hooks.BeforeDoublingRenderData = stall;
  }
  hooks.DoublingDeadline = deadline;
  e.SetTestHooks(hooks);
  e.DryDrums = auxSynths;
  e.DoubleMelodic = auxSynths;
  EXPECT_TRUE(e.Play(song.path, TestSoundFont(), 0, false, false)) << e.LastError();
  EXPECT_EQ(e.DryDrumsActive(), auxSynths);
  EXPECT_EQ(e.DoublingActive(), auxSynths);
  std::vector<float> stereo, l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
  const double frames = (song.drumTicks.back() + 960) * kFramesPerTick;
  while (double(stereo.size()) < 2 * frames) {
    if (e.RenderManualBlock(l.data(), r.data(), block) != 0) break;
    // The block the worker is held at has been handed out: it may go.
    if (stall && stall->letGo && int(stereo.size()) / (2 * block) == *stall->blocks.begin())
      stall->letGo->release();
    for (int i = 0; i < block; ++i) {
      stereo.push_back(l[size_t(i)]);
      stereo.push_back(r[size_t(i)]);
    }
  }
  return stereo;
}

enum TSide { kLeft = 1, kRight = 2, kBoth = 3 };

// The first frame from a block before the tick's moment on where the side
// sounds, out of a silence; -1 when there is none.
int64_t Onset(const std::vector<float>& stereo, int sides, uint32_t tick) {
  auto level = [&](int64_t i) {
    return (sides & kLeft ? std::fabs(stereo[size_t(2 * i)]) : 0.0f) +
           (sides & kRight ? std::fabs(stereo[size_t(2 * i + 1)]) : 0.0f);
  };
  const int64_t from = std::llround(tick * kFramesPerTick) - kBlock;
  if (from < 0 || 2 * from >= int64_t(stereo.size()) || level(from) != 0) return -1;
  for (int64_t i = from; 2 * i + 1 < int64_t(stereo.size()); ++i)
    if (level(i) > 1e-6f) return i;
  return -1;
}

struct TRenderCase {
  const char* name;
  int block;
  bool inlineDoubling;
  int stallMs = 0;  // the worker sleeps this long at every organ note's block
};

class Onsets : public ::testing::TestWithParam<TRenderCase> {};

// Against the main synthesiser playing the same notes (no dry drums, no
// doubling): the dry-drum synthesiser's hit and the doubling's note start
// within one of the main synthesiser's steps of where its own do.
TEST_P(Onsets, DrumsAndDoublingStartWithTheMainSynthesiser) {
  const TRenderCase& rc = GetParam();
  TempDir dir;
  const TSong song = WriteSong(dir);
  ScopedEnv nopar("VEK_NOPAR", rc.inlineDoubling ? "1" : nullptr);
  const std::vector<float> alone = Render(song, false, rc.block);
  TWorkerStall stall{OrganBlocks(song, rc.block), rc.block, rc.stallMs};
  const std::vector<float> aux = Render(song, true, rc.block, rc.stallMs ? &stall : nullptr);
  for (uint32_t tick : song.organTicks) {
    const int64_t main = Onset(alone, kLeft, tick), doubled = Onset(aux, kRight, tick);
    ASSERT_GE(main, 0);
    ASSERT_GE(doubled, 0) << "doubled note at tick " << tick;
    EXPECT_LE(std::abs(doubled - main), kStep) << "doubled note at tick " << tick;
  }
  for (uint32_t tick : song.drumTicks) {
    const int64_t main = Onset(alone, kBoth, tick), dry = Onset(aux, kBoth, tick);
    ASSERT_GE(main, 0);
    ASSERT_GE(dry, 0) << "drum hit at tick " << tick;
    EXPECT_LE(std::abs(dry - main), kStep) << "drum hit at tick " << tick;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Onsets,
    ::testing::Values(TRenderCase{"DriverBlocksOnTheWorker", 1024, false},
                      TRenderCase{"DriverBlocksInline", 1024, true},
                      TRenderCase{"OddBlocks", 1000, false},
                      TRenderCase{"BlocksLargerThanTheBuffers", 5000, false},
                      TRenderCase{"LargerBlocksInline", 5000, true},
                      // Far past the real-time driver's deadline: the caller
                      // of manual blocks waits for the worker's block.
                      TRenderCase{"DriverBlocksOnAWorkerHeldUp", 1024, false, 120}),
    [](const ::testing::TestParamInfo<TRenderCase>& info) { return info.param.name; });

// The real-time driver waits for the doubling worker only until its
// deadline and goes on without the block: here the worker is held at the
// first organ note's block until that block has been handed out. The
// block comes back all the same, without that note's doubling.
TEST(DoublingWorker, TheRealTimeDriverGoesOnWithoutALateBlock) {
  TempDir dir;
  const TSong song = WriteSong(dir);
  const std::vector<float> alone = Render(song, false, kBlock);
  std::binary_semaphore letGo{0};
  const int first = *OrganBlocks(song, kBlock).begin();
  TWorkerStall stall{{first}, kBlock, 0, &letGo};
  const std::vector<float> aux = Render(song, true, kBlock, &stall, true);
  const uint32_t tick = song.organTicks.front();
  const int64_t main = Onset(alone, kLeft, tick), doubled = Onset(aux, kRight, tick);
  ASSERT_GE(main, 0);
  EXPECT_TRUE(doubled < 0 || std::abs(doubled - main) > kStep) << "a late block was mixed in";
}

}  // namespace


namespace {

// A seek hands every controller before the place over in one step, far more
// than a block keeps: the doubling takes them all, in their order. Here the
// expression of a doubled organ ends at 0 after thousands of louder ones
// before the place; a note after it stays silent on the doubling's side.
TEST(AuxEvents, ASeeksFloodOfControllersReachesTheDoublingInOrder) {
  TempDir dir;
  TrackBuilder t;
  t.Program(0, 0, 16).Control(0, 0, 10, 0);
  constexpr int kControls = 3 * int(kAuxEventRoom);
  for (int i = 0; i < kControls; ++i) t.Control(1, 0, 11, i + 1 == kControls ? 0 : 64 + i % 64);
  t.NoteOn(480, 0, 60, 100).NoteOff(960, 0, 60);
  const std::string song = WriteFixture(dir.File("flood.mid"), BuildSmf({t.EndOfTrack(0)}, {0, 480}));
  for (const bool nopar : {false, true}) {
    ScopedEnv env("VEK_NOPAR", nopar ? "1" : nullptr);
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    e.DoubleMelodic = true;
    ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    Pump(e, 2);
    ASSERT_TRUE(e.Seek(kControls + 240));
    std::vector<float> after;
    Pump(e, BlocksFor(1), &after);
    double right = 0;
    for (size_t i = 1; i < after.size(); i += 2) right = std::max(right, double(std::fabs(after[i])));
    EXPECT_LT(right, 1e-5) << (nopar ? "inline" : "on the worker");  // FluidSynth's floor
  }
}

}  // namespace

namespace {

// A song started at a tick (a live change) sounds the notes at that tick
// from the first frame of its first block, as the main synthesiser does,
// and whole: the dry-drum hit and the doubled note there too, not a step
// earlier with their first step thrown away with the piece that primes
// the player. Against the same notes reached by playing from the
// beginning, from the step where they start.
TEST(AuxEvents, ASongStartedAtATickSoundsItsNotesThereWhole) {
  TempDir dir;
  TrackBuilder t;
  constexpr uint32_t kTick = 960;
  t.Tempo(0, 500000).Program(0, 0, 16).Control(0, 0, 10, 0);
  t.NoteOn(kTick, 0, 60, 100).NoteOn(0, 9, 38, 110);
  t.NoteOff(480, 0, 60).NoteOff(0, 9, 38);
  const std::string song = WriteFixture(dir.File("start.mid"), BuildSmf({t.EndOfTrack(480)}, {0, 480}));
  auto play = [&](int32_t startTick, int blocks) {
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    e.DryDrums = true;
    e.DoubleMelodic = true;
    e.StartTick = startTick;
    EXPECT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    EXPECT_TRUE(e.DryDrumsActive());
    EXPECT_TRUE(e.DoublingActive());
    std::vector<float> stereo;
    Pump(e, blocks, &stereo);
    return stereo;
  };
  const std::vector<float> fromStart = play(0, BlocksFor(1.5));
  const std::vector<float> fromTick = play(int32_t(kTick), BlocksFor(0.2));
  // The step where the notes start in the play from the beginning.
  size_t first = size_t(kTick * kFramesPerTick) - kBlock;
  while (2 * first < fromStart.size() && fromStart[2 * first] == 0 && fromStart[2 * first + 1] == 0)
    ++first;
  const size_t step = first / kStep * kStep;
  ASSERT_LT(2 * (step + 4096), fromStart.size());
  ASSERT_LE(8192u, fromTick.size());
  double peak = 0, worst = 0;
  for (size_t i = 0; i < 8192; ++i) {
    peak = std::max(peak, double(std::fabs(fromStart[2 * step + i])));
    worst = std::max(worst, double(std::fabs(fromTick[i] - fromStart[2 * step + i])));
  }
  ASSERT_GT(peak, 0.05);
  EXPECT_LT(worst, 0.01 * peak);
}

}  // namespace

namespace {

// A seek may land while the audio thread is inside the main synthesiser's
// render, between two of its steps: the notes at the seek's tick sound on
// the doubling and dry-drum synthesisers as after a seek between blocks,
// and are not silenced by the seek itself. The seek is called from the
// player's hand-over of an event in the middle of a block (a controller on
// a silent channel every 10 ticks gives one in each block). At beat 10 a
// doubled organ panned hard left (its doubling alone sounds on the right),
// at beat 20 a crash cymbal on the dry drums.
TEST(AuxEvents, ASeekInsideARenderSilencesNothingItStarts) {
  TempDir dir;
  TrackBuilder t;
  t.Tempo(0, 500000).Program(0, 0, 16).Control(0, 0, 10, 0);
  constexpr uint32_t kOrgan = 4800, kCymbal = 9600, kEnd = 12000;
  uint32_t last = 0;
  for (uint32_t at = 10; at < kEnd; at += 10) {
    t.Control(at - last, 3, 1, int(at / 10 % 100));
    last = at;
    if (at == kOrgan) t.NoteOn(0, 0, 60, 110);
    if (at == kOrgan + 960) t.NoteOff(0, 0, 60);
    if (at == kCymbal) t.NoteOn(0, 9, 49, 120);
    if (at == kCymbal + 960) t.NoteOff(0, 9, 49);
  }
  const std::string song = WriteFixture(dir.File("seek.mid"), BuildSmf({t.EndOfTrack(10)}, {0, 480}));

  struct TInside {
    TFluidSynthEngine* engine = nullptr;
    int32_t tick = -1;  // the seek to ask at the next event handed over
    bool asked = false;
  };
  auto duringRender = [](void* data) {
    auto* inside = static_cast<TInside*>(data);
    if (inside->tick < 0) return;
    inside->asked = inside->engine->Seek(inside->tick);
    inside->tick = -1;
  };
  // The level from..to seconds after the seek, of the right side or both.
  auto levelAfterSeek = [&](uint32_t tick, bool inside, bool rightOnly, double from, double to) {
    TFluidSynthEngine e;
    TInside seam{&e};
    TEngineTestHooks hooks = ManualHooks();
    hooks.DuringRender = duringRender;
    hooks.DuringRenderData = &seam;
    e.SetTestHooks(hooks);
    e.DryDrums = true;
    e.DoubleMelodic = true;
    EXPECT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    EXPECT_TRUE(e.DryDrumsActive() && e.DoublingActive());
    Pump(e, BlocksFor(0.5));
    if (inside) {
      seam.tick = int32_t(tick);
    } else {
      EXPECT_TRUE(e.Seek(int32_t(tick)));
    }
    std::vector<float> stereo;
    Pump(e, BlocksFor(to) + 1, &stereo);
    if (inside) {
      EXPECT_TRUE(seam.asked) << "no seek inside the render";
    }
    double sum = 0;
    size_t n = 0;
    for (size_t i = size_t(from * 44100); i < size_t(to * 44100); ++i, ++n) {
      const double r = stereo[2 * i + 1], l = rightOnly ? 0.0 : double(stereo[2 * i]);
      sum += r * r + l * l;
    }
    return std::sqrt(sum / double(n));
  };
  struct Case {
    const char* name;
    uint32_t tick;
    bool rightOnly;
    double from, to;
  } const cases[] = {
      {"doubled organ", kOrgan, true, 0.1, 0.4},
      {"crash cymbal on the dry drums", kCymbal, false, 0.3, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double between = levelAfterSeek(c.tick, false, c.rightOnly, c.from, c.to);
    const double inside = levelAfterSeek(c.tick, true, c.rightOnly, c.from, c.to);
    EXPECT_GT(between, 0.003);
    EXPECT_GT(inside, 0.7 * between);
    EXPECT_LT(inside, 1.3 * between);
  }
}

}  // namespace
