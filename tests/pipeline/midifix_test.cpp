/*
 * Checks how player options become a MidiFix run: first the options built from the sliders and
 * switches, then the steps the table picks for them, then the driver that executes steps. Driver
 * tests swap the real passes for fakes that write short text files, so the text of the output
 * shows which step produced it. Each run threads a current file from step to step, and
 * PrivateFiles taken before and after shows what stays on disk. The touch-up and rearrangement
 * messages are shared state that outlives a single call, so the tests read them right after the
 * run they belong to. The last tests cover file copying and the song-seeded random numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "common/files.h"
#include "common/playeroptions.h"
#include "midi/songrandom.h"
#include "pipeline/midifix.h"
#include "pipeline/midifixsteps.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

// The neutral baseline of these tests. Rearrange stays on because BuildMidiFixOptions sets it
// whatever the player option holds; NeedsMidiFix still answers false for this set, and the table
// runs steps 12 and 19 on it.
TMidiFixOptions AllOff() {
  TMidiFixOptions o;
  o.Rearrange = true;
  return o;
}

// A small song written to a test folder.
std::string SongFile(const TempDir& dir, const std::string& name = "song.mid") {
  return WriteFixture(dir.File(name), BuildKaraokeSong(2));
}

// The numbers of the steps the table runs for these options.
std::vector<int> StepsRun(const TMidiFixOptions& opts) {
  TempDir dir;
  auto in = SongFile(dir);
  std::vector<int> ran;
  auto steps = MidiFixSteps();
  // Only Work is replaced, so the table's own conditions still decide which steps run. The number
  // is copied into the lambda because s is a loop reference, while ran is shared by every
  // recorder.
  for (auto& s : steps) s.Work = [&ran, n = s.Number](TMidiFixRun&) { ran.push_back(n); };
  std::string out;
  // The recorders produce no file, so the driver has nothing to hand back and answers false.
  EXPECT_FALSE(RunMidiFixSteps(steps, in, in, opts, out));
  return ran;
}

// A fake pass that writes a new temporary file holding text.
TMidiPass WritingPass(const std::string& text, std::vector<std::string>* sources = nullptr) {
  // Captures by copy because the pass runs after this function has returned: the text is
  // duplicated, but sources is only a copied pointer, so the caller's vector must outlive the
  // pass.
  return [=](const std::string& src, std::string& out) {
    if (sources) sources->push_back(src);
    out = MakeTempMidiName("fake_", ".mid");
    return WriteNewMidiFile(out, text);
  };
}

// The condition accepts any options, so driver tests depend on the work given here and not on the
// switches.
TMidiFixStep Step(int n, std::function<void(TMidiFixRun&)> work) {
  return {n, "fake_", [](const TMidiFixOptions&) { return true; }, std::move(work)};
}

// The marker keeps a file that can't be read distinct from one that is empty.
std::string Text(const std::string& path) { return ReadWholeFile(path).value_or("<none>"); }

}  // namespace

// ---- Options ----

TEST(MidiFixOptions, SlidersBecomeMaskAndGuide) {
  // Sliders count channels from 1 and 0 means none. Channel n sets bit n - 1, and the two sliders
  // are combined: guide 16 with accompaniment 1 gives 0x8000 | 0x0001 = 0x8001. Equal sliders, as
  // in 5 and 5, set the one bit 16. A guide of 17 or -1 is out of range and yields neither a bit
  // nor a guide channel.
  struct Case {
    int guide, accomp;
    uint16_t mask;
    int32_t guideChannel;
  } cases[] = {
      {4, 0, 8, 3}, {5, 5, 16, 4}, {0, 0, 0, -1}, {16, 1, 0x8001, 15}, {17, 2, 2, -1}, {-1, 0, 0, -1},
  };
  for (const auto& c : cases) {
    auto o = BuildMidiFixOptions(DefaultPlayerOptions(), c.guide, c.accomp);
    EXPECT_EQ(o.MuteMask, c.mask) << c.guide << "/" << c.accomp;
    EXPECT_EQ(o.GuideChannel, c.guideChannel) << c.guide << "/" << c.accomp;
    EXPECT_FALSE(o.MuteLive);
    EXPECT_EQ(o.Transpose, 0);
  }
}

TEST(MidiFixOptions, CopiedSwitchesAndTheirExceptions) {
  TPlayerOptions p = DefaultPlayerOptions();
  p.MidiCleanup = false;
  p.GuitarLevel = 8;
  p.MidiStyle = 7;
  p.MidiRearrange = false;
  p.MidiKeepInstr = true;
  p.MidiRitocco = true;
  auto o = BuildMidiFixOptions(p, 0, 0);
  EXPECT_FALSE(o.MidiCleanup);
  EXPECT_TRUE(o.DrumStereo);
  EXPECT_TRUE(o.ChoirToStrings);
  EXPECT_EQ(o.GuitarLevel, 8);
  EXPECT_EQ(o.MidiStyle, 7);
  EXPECT_TRUE(o.Rearrange);  // whatever MidiRearrange holds
  EXPECT_TRUE(o.MidiKeepInstr);
  EXPECT_TRUE(o.MidiRitocco);

  // Naming an output device is enough to turn the choir replacement off; the other settings in p
  // are the same as in the call above, where it was on.
  p.MidiOutDevice = "Port 1";
  EXPECT_FALSE(BuildMidiFixOptions(p, 0, 0).ChoirToStrings);
}

TEST(MidiFixOptions, NeedsMidiFix) {
  EXPECT_FALSE(NeedsMidiFix(AllOff()));
  // Pointers to members let one loop turn on each switch alone over the baseline, proving that any
  // single one of them is sufficient. A new switch that needs processing has to be added here by
  // hand.
  bool TMidiFixOptions::*switches[] = {
      &TMidiFixOptions::MidiCleanup,    &TMidiFixOptions::DrumStereo,
      &TMidiFixOptions::Groove,         &TMidiFixOptions::InstrumentCorrections,
      &TMidiFixOptions::Humanization,   &TMidiFixOptions::PianoDynamics,
      &TMidiFixOptions::ChannelBalance, &TMidiFixOptions::ReduceDoublings,
      &TMidiFixOptions::ChoirToStrings, &TMidiFixOptions::WindBreath,
      &TMidiFixOptions::MidiRitocco};
  for (auto s : switches) {
    auto o = AllOff();
    o.*s = true;
    EXPECT_TRUE(NeedsMidiFix(o));
  }
  // Settings that aren't plain switches. Only a downward transposition needs the chain, a mask
  // counts unless MuteLive is set, and the guide, guitar level and keep-instruments settings only
  // modify work that something else asks for.
  struct Case {
    const char* name;
    void (*set)(TMidiFixOptions&);
    bool needs;
  } cases[] = {
      {"transpose down", [](TMidiFixOptions& o) { o.Transpose = -1; }, true},
      {"transpose up", [](TMidiFixOptions& o) { o.Transpose = 3; }, false},
      {"style", [](TMidiFixOptions& o) { o.MidiStyle = 1; }, true},
      {"mute", [](TMidiFixOptions& o) { o.MuteMask = 4; }, true},
      {"live mute", [](TMidiFixOptions& o) { o.MuteMask = 4, o.MuteLive = true; }, false},
      {"keep instruments", [](TMidiFixOptions& o) { o.MidiKeepInstr = true; }, false},
      {"guide and guitar", [](TMidiFixOptions& o) { o.GuideChannel = 3, o.GuitarLevel = 9; }, false},
  };
  for (const auto& c : cases) {
    auto o = AllOff();
    c.set(o);
    EXPECT_EQ(NeedsMidiFix(o), c.needs) << c.name;
  }
}

// ---- The step table ----

TEST(MidiFixSteps, OrderAndConditionsForOptionSets) {
  // Every row has Rearrange on and lists 12 and 19, so the remaining numbers are what the row's
  // own options add. Channel balance alone brings two steps, 16 and 17; keeping instruments adds 6
  // to the style's 5; a live mute adds nothing even though its mask is set.
  auto transposeDown = AllOff();
  transposeDown.Transpose = -2;
  auto defaults = BuildMidiFixOptions(DefaultPlayerOptions(), 4, 0);
  auto keepStyle = AllOff();
  keepStyle.MidiStyle = 3;
  keepStyle.MidiKeepInstr = true;
  keepStyle.MidiRitocco = true;
  auto style = AllOff();
  style.MidiStyle = 3;
  auto liveMute = AllOff();
  liveMute.MuteMask = 1;
  liveMute.MuteLive = true;
  auto balance = AllOff();
  balance.ChannelBalance = true;
  auto piano = AllOff();
  piano.PianoDynamics = true;

  struct Case {
    const char* name;
    TMidiFixOptions opts;
    std::vector<int> steps;
  } cases[] = {
      {"nothing", AllOff(), {12, 19}},
      {"transpose down", transposeDown, {1, 12, 19}},
      {"defaults with guide mute",
       defaults,
       {2, 3, 4, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20}},
      {"style keeping instruments, touch-up", keepStyle, {5, 6, 12, 13, 19}},
      {"style", style, {5, 12, 19}},
      {"live mute", liveMute, {12, 19}},
      {"channel balance", balance, {12, 16, 17, 19}},
      {"piano dynamics", piano, {10, 12, 19}},
  };
  for (const auto& c : cases) EXPECT_EQ(StepsRun(c.opts), c.steps) << c.name;
}

TEST(MidiFixSteps, TableHoldsTwentyStepsWithTheirPrefixes) {
  auto steps = MidiFixSteps();
  ASSERT_EQ(steps.size(), 20u);
  // A step's number is its index plus one, so the prefixes checked below at indexes 3, 6 and 18
  // belong to steps 4, 7 and 19.
  for (size_t k = 0; k < steps.size(); ++k) EXPECT_EQ(steps[k].Number, int(k) + 1);
  EXPECT_STREQ(steps[3].Prefix, "corrected_");
  EXPECT_STREQ(steps[6].Prefix, "batteria_");
  EXPECT_STREQ(steps[18].Prefix, "smooth_");
}

// ---- The driver with fake steps ----

TEST(MidiFixDriver, ChainsStepsAndLeavesOnlyTheOutput) {
  // Step 2 must read what step 1 wrote, and step 3 fails after setting a bogus output name, which
  // must not displace the file of step 2. The intermediate file is deleted once it's superseded,
  // so the private folder grows by exactly one.
  TempDir dir;
  auto in = SongFile(dir);
  const auto inBytes = Text(in);
  const auto before = PrivateFiles();
  std::vector<std::string> sources;
  std::string first;
  std::vector<TMidiFixStep> steps = {
      Step(1, [&](TMidiFixRun& r) {
        r.RunPass(WritingPass("one", &sources));
        first = r.Current();
      }),
      Step(2, [&](TMidiFixRun& r) { r.RunPass(WritingPass("two", &sources)); }),
      Step(3, [&](TMidiFixRun& r) {
        r.RunPass([](const std::string&, std::string& out) {
          out = "whatever";
          return false;
        });
      }),
  };
  std::string out;
  ASSERT_TRUE(RunMidiFixSteps(steps, in, in, AllOff(), out));
  EXPECT_EQ(Text(out), "two");
  EXPECT_EQ(sources, (std::vector<std::string>{in, first}));
  EXPECT_FALSE(FileExists(first));
  EXPECT_EQ(Text(in), inBytes);
  auto after = PrivateFiles();
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_NE(std::find(after.begin(), after.end(), ExtractFileName(out)), after.end());
}

// Acceptance takes both a true answer and a file on disk. Each step here breaks one half of that,
// so the input stays current, the run answers false and the partial file is removed.
TEST(MidiFixDriver, AcceptsOnlyTrueAnswersWithAFile) {
  TempDir dir;
  auto in = SongFile(dir);
  const auto before = PrivateFiles();
  std::string named;
  std::vector<TMidiFixStep> steps = {
      // True without a file.
      Step(1, [](TMidiFixRun& r) {
        r.RunPass([](const std::string&, std::string& out) {
          out = MakeTempMidiName("ghost_", ".mid");
          return true;
        });
      }),
      // A named callee that writes its file but answers False.
      Step(2, [&](TMidiFixRun& r) {
        // RunNamed chooses the destination itself, so the callee records it to let the test check
        // its prefix and its deletion afterwards.
        r.RunNamed("vek_x_", [&](const std::string&, const std::string& dest) {
          named = dest;
          WriteNewMidiFile(dest, "partial");
          return false;
        });
      }),
      // A named callee that answers True without writing.
      Step(3, [](TMidiFixRun& r) {
        r.RunNamed("vek_y_", [](const std::string&, const std::string&) { return true; });
      }),
  };
  // Starts with a leftover value to show that a run without a result clears out instead of leaving
  // it alone.
  std::string out = "stale";
  EXPECT_FALSE(RunMidiFixSteps(steps, in, in, AllOff(), out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(ExtractFileName(named).rfind("vek_x_", 0), 0u);
  EXPECT_FALSE(FileExists(named));
  EXPECT_EQ(PrivateFiles(), before);
  EXPECT_TRUE(FileExists(in));
}

TEST(MidiFixDriver, ExceptionEndsTheChainWithTheFileReachedSoFar) {
  TempDir dir;
  auto in = SongFile(dir);
  bool thirdRan = false;
  std::vector<TMidiFixStep> steps = {
      Step(1, [](TMidiFixRun& r) { r.RunPass(WritingPass("one")); }),
      Step(2, [](TMidiFixRun& r) {
        // The explicit return type is needed: a body that only throws would be deduced as
        // returning void, while a callee has to answer bool.
        r.RunNamed("vek_z_", [](const std::string&, const std::string& dest) -> bool {
          WriteNewMidiFile(dest, "half");
          throw std::runtime_error("boom");
        });
      }),
      Step(3, [&](TMidiFixRun&) { thirdRan = true; }),
  };
  const auto before = PrivateFiles();
  std::string out;
  // The exception doesn't reach the caller. The answer is still true because step 1 had already
  // replaced the input.
  ASSERT_TRUE(RunMidiFixSteps(steps, in, in, AllOff(), out));
  EXPECT_EQ(Text(out), "one");
  EXPECT_FALSE(thirdRan);
  EXPECT_EQ(PrivateFiles().size(), before.size() + 1);  // the half-written file is gone
}

// The answer tells whether a step replaced the file, not whether the music differs, so a
// byte-for-byte copy under a new name counts as a result.
TEST(MidiFixDriver, TrueWhenReplacedEvenWithEqualBytes) {
  TempDir dir;
  auto in = SongFile(dir);
  std::vector<TMidiFixStep> steps = {Step(1, [](TMidiFixRun& r) {
    r.RunNamed("copy_", [](const std::string& src, const std::string& dest) {
      return CopyMidiFile(src, dest);
    });
  })};
  std::string out;
  ASSERT_TRUE(RunMidiFixSteps(steps, in, in, AllOff(), out));
  EXPECT_NE(out, in);
  EXPECT_EQ(Text(out), Text(in));
}

TEST(MidiFixDriver, MissingInputRunsNothingAndMessagesNeverOutliveARun) {
  // Plants messages as if from an earlier run. Both have to be cleared even when the input is
  // missing and no step gets to run.
  SetRitoccoMessage("old touch-up");
  SetRearrangeMessage("old rearrangement");
  bool ran = false;
  std::vector<TMidiFixStep> steps = {Step(1, [&](TMidiFixRun&) { ran = true; })};
  std::string out = "x";
  EXPECT_FALSE(RunMidiFixSteps(steps, "/nonexistent/song.mid", "", AllOff(), out));
  EXPECT_FALSE(ran);
  EXPECT_EQ(out, "");
  EXPECT_EQ(RitoccoMessage(), "");
  EXPECT_EQ(RearrangeMessage(), "");
}

TEST(MidiFixDriver, RearrangementStep) {
  TempDir dir;
  auto in = SongFile(dir);
  const auto before = PrivateFiles();
  // Failure: the first line of the report, the copy deleted.
  std::string working;
  std::vector<TMidiFixStep> failing = {Step(12, [&](TMidiFixRun& r) {
    // The callee gets the song to analyse and a working copy already filled with the current file,
    // which it edits in place. On failure only the report up to its first line break becomes the
    // message.
    RunRearrangement(r, [&](const std::string& analysed, const std::string& w, std::string& rep) {
      EXPECT_EQ(analysed, in);
      EXPECT_EQ(Text(w), Text(in));
      working = w;
      rep = "Non riesco a leggere il MIDI da riarrangiare.\nDettagli tecnici";
      return false;
    });
  })};
  std::string out;
  EXPECT_FALSE(RunMidiFixSteps(failing, in, in, AllOff(), out));
  EXPECT_EQ(RearrangeMessage(), "Non riesco a leggere il MIDI da riarrangiare.");
  // The name comes from RunRearrangement: the fake step's own prefix is "fake_".
  EXPECT_EQ(ExtractFileName(working).rfind("vek_rearr_", 0), 0u);
  EXPECT_EQ(PrivateFiles(), before);

  // Success: the rewritten copy becomes the current file, from the current file.
  std::vector<TMidiFixStep> passing = {
      Step(4, [](TMidiFixRun& r) { r.RunPass(WritingPass("cleaned")); }),
      Step(12, [&](TMidiFixRun& r) {
        RunRearrangement(r, [&](const std::string& analysed, const std::string& w, std::string&) {
          // Step 4 has already replaced the current file, yet the song to analyse is still the one
          // given to the driver; only the working copy carries the cleaned text.
          EXPECT_EQ(analysed, in);
          EXPECT_EQ(Text(w), "cleaned");
          return WriteWholeFile(w, "rearranged");
        });
      })};
  ASSERT_TRUE(RunMidiFixSteps(passing, in, in, AllOff(), out));
  EXPECT_EQ(Text(out), "rearranged");
  EXPECT_EQ(RearrangeMessage(), "");
  EXPECT_EQ(PrivateFiles().size(), before.size() + 1);
}

TEST(MidiFixDriver, TouchUpMessages) {
  TempDir dir;
  auto in = SongFile(dir);
  std::vector<TMidiFixStep> failing = {Step(13, [](TMidiFixRun& r) {
    // The failure message is a fixed sentence with the callee's report in parentheses, minus its
    // leading "Ritocco: " so that the label doesn't appear twice. On success the report is shown
    // as it stands.
    RunRitocco(r, [](const std::string&, const std::string&, std::string& rep) {
      rep = "Ritocco: non riesco a leggere il MIDI.";
      return false;
    });
  })};
  std::string out;
  EXPECT_FALSE(RunMidiFixSteps(failing, in, in, AllOff(), out));
  EXPECT_EQ(RitoccoMessage(),
            "Ritocco: nessuna modifica da apportare a questo brano (non riesco a leggere il MIDI.)");

  std::vector<TMidiFixStep> passing = {Step(13, [](TMidiFixRun& r) {
    RunRitocco(r, [](const std::string&, const std::string& dest, std::string& rep) {
      rep = "Ritocco: 3 crash, 2 fill";
      return WriteNewMidiFile(dest, "touched");
    });
  })};
  ASSERT_TRUE(RunMidiFixSteps(passing, in, in, AllOff(), out));
  EXPECT_EQ(Text(out), "touched");
  EXPECT_EQ(RitoccoMessage(), "Ritocco: 3 crash, 2 fill");
  EXPECT_EQ(ExtractFileName(out).rfind("vek_ritocco_", 0), 0u);
}

// ---- Helpers ----

TEST(CopyMidiFile, CopiesAndFailsCleanly) {
  TempDir dir;
  auto src = WriteFixture(dir.File("a.mid"), {1, 2, 3});
  EXPECT_TRUE(CopyMidiFile(src, dir.File("b.mid")));
  EXPECT_EQ(ReadBytes(dir.File("b.mid")), (Bytes{1, 2, 3}));
  // Replaces an existing file, also with nothing.
  auto empty = WriteFixture(dir.File("e.mid"), {});
  // An empty source is a valid copy: the three bytes written above must be cut to zero, not kept.
  EXPECT_TRUE(CopyMidiFile(empty, dir.File("b.mid")));
  EXPECT_EQ(FileSize(dir.File("b.mid")), 0);
  // A missing source must not cost the caller the destination that already exists.
  EXPECT_FALSE(CopyMidiFile(dir.File("missing.mid"), dir.File("b.mid")));
  EXPECT_TRUE(FileExists(dir.File("b.mid")));
  EXPECT_FALSE(CopyMidiFile(src, dir.File("no/such/folder.mid")));
}

// The name is hashed from 17, multiplying by 31 and adding each character, and the number times
// 7919 is added. For "a" and 99 that is 783981 + 527 + 97 = 784605; a path ending in a slash has
// no name and keeps the bare 17. Both slash styles separate folders, so moving a song doesn't
// change its seed.
TEST(SongRandom, SeedFromTheFileNameOnly) {
  EXPECT_EQ(SongSeed("/music/a/Volare.kar", 99), SongSeed("/other/Volare.kar", 99));
  EXPECT_EQ(SongSeed("C:\\x\\Volare.kar", 99), SongSeed("Volare.kar", 99));
  EXPECT_EQ(SongSeed("/music/", 5), 5u * 7919u + 17u);
  EXPECT_EQ(SongSeed("a", 99), 99u * 7919u + 17u * 31u + 97u);
  // Long names wrap in 32 bits and keep 31.
  EXPECT_LT(SongSeed(std::string(200, '\xff'), 0), 0x80000000u);
  EXPECT_NE(SongSeed("a.mid", 99), SongSeed("a.mid", 5));
}

// Each call consumes one 32-bit draw. RandomReal divides it by 2^32, and Random(n) takes the high
// half of draw times n, which needs 64 bits: the second draw, 581869302, times 100 gives 13.
// Reseeding restarts the sequence, so Random(1000) then sees the first draw again and gives 814.
TEST(SongRandom, MersenneTwisterFromTheSeedAtTheNextDraw) {
  SetRandomSeed(5489);  // the generator's reference seed
  EXPECT_EQ(RandomReal(), 3499211612.0 / 4294967296.0);
  EXPECT_EQ(Random(100), int32_t((uint64_t(581869302) * 100) >> 32));
  SetRandomSeed(5489);
  EXPECT_EQ(Random(1000), int32_t((uint64_t(3499211612u) * 1000) >> 32));
  SeedSongRandom("/x/song.kar", 99);
  int a = Random(100000);
  SeedSongRandom("/y/song.kar", 99);
  EXPECT_EQ(Random(100000), a);
}
