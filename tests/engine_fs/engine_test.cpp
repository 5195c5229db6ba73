// The engine's play road with FluidSynth and TimGM6mb, rendered block by
// block by the test itself (FluidSynth's player runs on sample time, so
// this is a deterministic render faster than real time).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "common/diagnostics.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/playeroptions.h"
#include "engine/dspoptions.h"
#include "midi/family/types.h"
#include "pipeline/midifix.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

class EnginePump : public ::testing::Test {
 protected:
  void SetUp() override {
    song_ = WriteFixture(dir_.File("song.kar"), BuildKaraokeSong(4));
    engine_.SetTestHooks(ManualHooks());
  }
  bool PlaySong(int transpose = 0, bool reverb = true, bool chorus = true) {
    return engine_.Play(song_, TestSoundFont(), transpose, reverb, chorus);
  }
  TempDir dir_;
  std::string song_;
  TFluidSynthEngine engine_;
};

TEST_F(EnginePump, PlaysThroughOwnCallbackWithSound) {
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  EXPECT_TRUE(engine_.OwnCallbackActive());
  EXPECT_TRUE(engine_.LastError().empty());
  EXPECT_TRUE(engine_.IsPlaying());
  Level lv = Pump(engine_, BlocksFor(2));
  EXPECT_GT(lv.rms, 0.005);
  EXPECT_LE(lv.peak, 1.5);
  EXPECT_GT(engine_.CurrentTick(), 480 * 3);
  EXPECT_EQ(engine_.Division(), 480);
  EXPECT_DOUBLE_EQ(engine_.Bpm(), 120);
  EXPECT_EQ(engine_.TotalTicks(), 480 * 16);
}

}  // namespace

namespace {

TEST_F(EnginePump, PauseHoldsThePositionAndResumeGoesOn) {
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  Pump(engine_, BlocksFor(1));
  ASSERT_TRUE(engine_.Pause());
  EXPECT_TRUE(engine_.IsPaused());
  EXPECT_FALSE(engine_.IsPlaying());
  EXPECT_FALSE(engine_.Pause());  // not playing any more
  const int32_t held = engine_.CurrentTick();
  Pump(engine_, BlocksFor(1));
  EXPECT_EQ(engine_.CurrentTick(), held);
  Level tail = Pump(engine_, BlocksFor(0.5));
  EXPECT_LT(tail.rms, 0.002) << "notes keep sounding while paused";

  ASSERT_TRUE(engine_.Resume());
  EXPECT_FALSE(engine_.IsPaused());
  EXPECT_FALSE(engine_.Resume());  // not paused
  Level after = Pump(engine_, BlocksFor(1));
  EXPECT_GT(engine_.CurrentTick(), held + 480);
  EXPECT_GT(after.rms, 0.005);
}

TEST_F(EnginePump, SeekMovesThePlayer) {
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  Pump(engine_, 2);
  ASSERT_TRUE(engine_.Seek(480 * 10));
  Pump(engine_, 1);
  EXPECT_GE(engine_.CurrentTick(), 480 * 10);
  EXPECT_LT(engine_.CurrentTick(), 480 * 11);
  ASSERT_TRUE(engine_.Seek(0));
  Pump(engine_, 1);
  EXPECT_LT(engine_.CurrentTick(), 480);

  EXPECT_FALSE(engine_.Seek(-1));
  EXPECT_EQ(engine_.LastError(), Tr("FluidSynth non riesce a riposizionare il brano"));
}

TEST_F(EnginePump, TheEndOfTheSongIsSeenByPolling) {
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  // FluidSynth's player lets the last notes ring for a while after the song.
  for (int i = 0; i < 30 && engine_.IsPlaying(); ++i) Pump(engine_, BlocksFor(1));
  EXPECT_FALSE(engine_.IsPlaying());
  EXPECT_GE(engine_.CurrentTick(), engine_.TotalTicks());
  EXPECT_FALSE(engine_.IsPaused());
  // The player and the synthesisers stay until the next stop.
  EXPECT_EQ(engine_.Division(), 480);
  engine_.Stop();
  EXPECT_EQ(engine_.CurrentTick(), 0);
  EXPECT_EQ(engine_.Division(), 0);
  EXPECT_DOUBLE_EQ(engine_.Bpm(), 120);
}

TEST_F(EnginePump, EndFadeSilencesTheLastSecond) {
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  const TFinaleMidi& f = engine_.Finale();
  ASSERT_TRUE(f.Active);
  // The last note of the melody ends at tick 7620 of 480 at 120 BPM.
  EXPECT_NEAR(f.FadeEnd, 7620 / 960.0, 1e-6);
  EXPECT_NEAR(f.FadeEnd - f.FadeStart, f.FadeEnd / 4, 1e-9);
  std::vector<float> all;
  Pump(engine_, BlocksFor(f.FadeEnd + 0.5), &all);
  auto rmsBetween = [&](double a, double b) {
    size_t i0 = size_t(a * 44100) * 2, i1 = std::min(all.size(), size_t(b * 44100) * 2);
    double s = 0;
    for (size_t i = i0; i < i1; ++i) s += double(all[i]) * all[i];
    return std::sqrt(s / double(i1 - i0));
  };
  const double before = rmsBetween(f.FadeStart - 1.5, f.FadeStart);
  const double late = rmsBetween(f.FadeEnd - 0.3, f.FadeEnd);
  const double after = rmsBetween(f.FadeEnd + 0.05, f.FadeEnd + 0.5);
  EXPECT_GT(before, 0.005);
  EXPECT_LT(late, before * 0.25);
  EXPECT_LT(after, 1e-4);
}

// A karaoke file that ends an organ note in running status after a lyric
// (the note-on's status carried over the lyric) plays at its own key and at
// any other: to its end, and the note stops at its note-off.
TEST_F(EnginePump, RunningStatusAcrossALyricPlaysToTheEndAtEveryKey) {
  TrackBuilder conductor, part;
  conductor.Tempo(0, 500000).EndOfTrack(480 * 4);
  part.Program(0, 0, 19).NoteOn(0, 0, 60, 100).Lyric(480, "la").Raw(480, {60, 0}).EndOfTrack();
  const std::string song =
      WriteFixture(dir_.File("lyric.kar"), BuildSmf({conductor, part}, {1, 480}));
  for (int key : {-3, 0, 3}) {
    SCOPED_TRACE(key);
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    ASSERT_TRUE(e.Play(song, TestSoundFont(), key, false, false)) << e.LastError();
    EXPECT_GT(Pump(e, BlocksFor(0.9)).rms, 0.005);  // the note, up to its note-off at 1 s
    Pump(e, BlocksFor(0.4));
    EXPECT_LT(Pump(e, BlocksFor(0.5)).rms, 0.0005) << "the note goes on after its note-off";
    for (int i = 0; i < 30 && e.IsPlaying(); ++i) Pump(e, BlocksFor(1));
    EXPECT_FALSE(e.IsPlaying());
    EXPECT_GE(e.CurrentTick(), 480 * 4);
    EXPECT_TRUE(e.LastError().empty()) << e.LastError();
  }
}

// A tempo of zero is no tempo: the one before it stands (120 beats a
// minute at the start), in the file FluidSynth plays (its player would play
// everything after a zero at once and end the song as if played) and in
// the tempo map of every reader. Sixteen organ notes a quarter apart, each
// with its word: in one song the only tempo is zero, in the others a zero
// comes at the fifth note. In one the last track states a length one byte
// short (FluidSynth's reader reads its last event whole, ours ends the
// track there: the same notes), in another the notes' track plays on
// running status carried over its metas (the notes written without their
// status after each word, which FluidSynth's reader does not carry). Played
// bare and through the program's default passes, the player reaches each
// word when the song's tempo clock says, with its note sounding, its
// position within the song, and goes on to the end.
TEST_F(EnginePump, AZeroTempoLeavesTheTempoBeforeItStanding) {
  const std::string zero("\0\0\0", 3);
  TrackBuilder only, fifth, fifth120, part, overMetas;
  only.Meta(0, 0x51, zero).EndOfTrack();
  fifth.Tempo(0, 400000).Meta(4 * 480, 0x51, zero).EndOfTrack();
  fifth120.Tempo(0, 500000).Meta(4 * 480, 0x51, zero).EndOfTrack();
  part.Program(0, 0, 19);
  for (int k = 0; k < 16; ++k)
    part.Lyric(k == 0 ? 0 : 80, "la").NoteOn(0, 0, 60 + k % 8, 100).NoteOff(400, 0, 60 + k % 8);
  part.EndOfTrack();
  overMetas.TrackName(0, "Voice").Program(0, 0, 19).Lyric(0, "la").NoteOn(0, 0, 60, 100);
  for (int k = 0; k < 16; ++k) {
    if (k > 0) overMetas.Lyric(80, "la").Raw(0, {uint8_t(60 + k % 8), 100});
    overMetas.Raw(400, {uint8_t(60 + k % 8), 0});
  }
  overMetas.EndOfTrack();
  struct Case {
    const char* what;
    TrackBuilder conductor, notes;
    double bpm;
    int64_t lastLengthAdjust = 0;
  };
  const Case cases[] = {
      {"only tempo zero", only, part, 120},
      {"zero at the fifth note", fifth, part, 150},
      {"zero at the fifth note, the last track a byte short", fifth120, part, 120, -1},
      {"zero at the fifth note, the notes' track on running status over its metas", fifth120,
       overMetas, 120},
  };
  for (const Case& c : cases) {
    for (bool passes : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (passes ? ", default passes" : ", bare"));
      const std::string song =
          WriteFixture(dir_.File("zero.kar"),
                       BuildSmf({c.conductor, c.notes}, {1, 480, -1, 0, c.lastLengthAdjust}));
      TTracceMidi tracks;
      int32_t division = 0;
      ASSERT_TRUE(ReadMidiTracks(song, tracks, division));
      const TTempoClock clock = MakeTempoClock(tracks, division);
      auto wordMs = [&](int k) { return MsAt(clock, 480 * k); };
      EXPECT_DOUBLE_EQ(wordMs(15), 15 * 60000.0 / c.bpm);

      TFluidSynthEngine e;
      e.SetTestHooks(ManualHooks());
      if (passes) e.MidiFixOptions = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
      ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
      TTracceMidi played;
      ASSERT_TRUE(ReadMidiTracks(e.PlayedFile(), played, division));
      const TTempoClock playedClock = MakeTempoClock(played, division);

      std::vector<float> audio;
      auto nowMs = [&] { return double(audio.size() / 2) * 1000.0 / 44100.0; };
      const double blockMs = kBlock * 1000.0 / 44100.0;
      int word = 0;
      int64_t lowest = 0, highest = 0;
      while (word < 16 && nowMs() < wordMs(15) + 1000) {
        Pump(e, 1, &audio);
        for (; word < 16 && e.CurrentTick() >= 480 * word; ++word) {
          EXPECT_NEAR(nowMs(), wordMs(word), 2 * blockMs) << "word " << word;
          EXPECT_NEAR(MsAt(playedClock, 480 * word), wordMs(word), 1e-9) << "word " << word;
          EXPECT_NEAR(SecondsAtTick(e.Finale(), 480 * word) * 1000, wordMs(word), 0.01);
          EXPECT_TRUE(e.IsPlaying()) << "word " << word;
          EXPECT_DOUBLE_EQ(e.Bpm(), c.bpm) << "word " << word;
        }
        for (const int32_t tick : {e.CurrentTick(), e.HeardTick()}) {
          lowest = std::min<int64_t>(lowest, tick);
          highest = std::max<int64_t>(highest, int64_t(tick) - e.TotalTicks());
        }
      }
      EXPECT_GE(lowest, 0) << "the position answered";
      EXPECT_LE(highest, 0) << "the position answered, past the song's end";
      EXPECT_EQ(word, 16);
      for (int i = 0; i < 30 && e.IsPlaying(); ++i) Pump(e, BlocksFor(1), &audio);
      EXPECT_FALSE(e.IsPlaying());
      EXPECT_GE(e.CurrentTick(), e.TotalTicks());
      EXPECT_TRUE(e.LastError().empty()) << e.LastError();
      // Every note sounds in its own stretch of the song, the last ones as
      // loud as the end fade leaves them.
      for (int k = 0; k < 16; ++k) {
        const double endMs = MsAt(clock, 480 * k + 400) - 60;
        const size_t from = size_t((wordMs(k) + 60) * 44.1) * 2, to = size_t(endMs * 44.1) * 2;
        double sum = 0;
        for (size_t i = from; i < to && i < audio.size(); ++i) sum += double(audio[i]) * audio[i];
        EXPECT_GT(std::sqrt(sum / double(to - from)),
                  0.005 * FinaleGainAt(e.Finale(), endMs / 1000))
            << "note " << k;
      }
    }
  }
}

TEST_F(EnginePump, DivisionComesFromTheFileWhenTheLibraryCannotTell) {
  const std::string song96 = WriteFixture(dir_.File("d96.mid"), BuildKaraokeSong(2, 96));
  ASSERT_TRUE(engine_.Play(song96, TestSoundFont(), 0, true, true)) << engine_.LastError();
  Pump(engine_, 2);
  EXPECT_EQ(engine_.Division(), 96);
  EXPECT_EQ(engine_.TotalTicks(), 96 * 8);
}

// Reverb and chorus sound with our own callback only when the outputs also
// take the effects: render the same song with and without reverb.
TEST_F(EnginePump, ReverbIsAudibleThroughOurCallback) {
  TrackBuilder t;
  t.Control(0, 0, 91, 127).Program(0, 0, 0);
  for (int i = 0; i < 4; ++i) t.NoteOn(0, 0, 60 + 4 * i, 110).NoteOff(240, 0, 60 + 4 * i);
  t.EndOfTrack(1920);
  song_ = WriteFixture(dir_.File("verb.mid"), BuildSmf({t}, {0, 480}));
  std::vector<float> dry, wet;
  ASSERT_TRUE(PlaySong(0, false, false)) << engine_.LastError();
  Pump(engine_, BlocksFor(3), &dry);
  ASSERT_TRUE(PlaySong(0, true, false)) << engine_.LastError();
  Pump(engine_, BlocksFor(3), &wet);
  ASSERT_EQ(dry.size(), wet.size());
  double diff = 0, base = 0;
  for (size_t i = 0; i < dry.size(); ++i) {
    diff += double(wet[i] - dry[i]) * (wet[i] - dry[i]);
    base += double(dry[i]) * dry[i];
  }
  EXPECT_GT(diff, base * 0.05) << "the reverb adds nothing";
}

TEST_F(EnginePump, TemporaryFilesGoWithTheNextPlay) {
  ASSERT_TRUE(PlaySong(2)) << engine_.LastError();
  const std::string temp = engine_.PlayedFile();
  EXPECT_NE(temp, song_);
  EXPECT_TRUE(FileExists(temp));
  EXPECT_EQ(ExtractFileDir(temp) + "/", PrivateTempFolder());
  ASSERT_TRUE(PlaySong(0)) << engine_.LastError();
  EXPECT_EQ(engine_.PlayedFile(), song_) << "a clean song without transposition is played as it is";
  EXPECT_FALSE(FileExists(temp));
  ASSERT_TRUE(PlaySong(-3)) << engine_.LastError();
  const std::string temp2 = engine_.PlayedFile();
  EXPECT_TRUE(FileExists(temp2));
  engine_.Stop();
  EXPECT_FALSE(FileExists(temp2));
  EXPECT_TRUE(FileExists(song_));
}

// Whatever the private folder holds, a song that needs a temporary file
// plays: a dangling link at the next free name takes that number without
// ending the search, and a folder removed under the program (by a cleaner
// of the temporary folder) is made again, private.
TEST_F(EnginePump, ASongPlaysWhateverThePrivateFolderHolds) {
  std::string link;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a dangling link at the next free name",
       [&] {
         char name[32];
         for (int i = 0; i <= 99999 && link.empty(); ++i) {
           std::snprintf(name, sizeof name, "vek%05d.tmp", i);
           if (symlink(dir_.File("nothing").c_str(), (PrivateTempFolder() + name).c_str()) == 0)
             link = PrivateTempFolder() + name;
         }
       }},
      {"the private folder removed",
       [] { std::filesystem::remove_all(FolderName(PrivateTempFolder())); }},
  };
  for (const auto& [what, spoil] : cases) {
    SCOPED_TRACE(what);
    spoil();
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    const bool played = e.Play(song_, TestSoundFont(), 2, true, true);
    EXPECT_TRUE(played) << e.LastError();
    if (played) {
      EXPECT_EQ(ExtractFileDir(e.PlayedFile()) + "/", PrivateTempFolder());
      EXPECT_GT(Pump(e, BlocksFor(1)).rms, 0.005);
    }
    e.Stop();
    EXPECT_FALSE(FileExists(dir_.File("nothing")));
    if (!link.empty()) std::filesystem::remove(link);
    link.clear();
  }
}

// A cleaner of the temporary folder removes the private folder while a
// song plays, and anyone who may write there puts a link at its name, to a
// folder holding files of the names the song's files had: Stop, the next
// Play and the removal at exit each remove only what the program made, in
// the folder it made, and every file the link leads to stays as it was.
TEST_F(EnginePump, ALinkAtThePrivateFoldersNameLeadsNoRemovalAstray) {
  const std::pair<const char*, std::function<bool(TFluidSynthEngine&)>> cases[] = {
      {"Stop", [](TFluidSynthEngine& e) { return e.Stop(), true; }},
      {"the next Play",
       [this](TFluidSynthEngine& e) { return e.Play(song_, TestSoundFont(), 2, false, false); }},
  };
  for (const auto& [what, next] : cases) {
    SCOPED_TRACE(what);
    TempDir elsewhere;
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    e.MidiFixOptions = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
    ASSERT_TRUE(e.Play(song_, TestSoundFont(), 2, false, false)) << e.LastError();
    // The link's folder holds a file at every name the song's files have.
    const std::string folder = PrivateTempFolder();
    std::map<std::string, std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename();
      kept[leaf] = "kept " + leaf;
      ASSERT_TRUE(WriteWholeFile(elsewhere.File(leaf), kept[leaf]));
    }
    EXPECT_TRUE(kept.count("vek00000.tmp"));
    EXPECT_TRUE(kept.count("vek_ultimo_elaborato.mid"));
    EXPECT_GE(kept.size(), 3u) << "the passes' files too";
    const std::string name = FolderName(folder);
    std::filesystem::remove_all(name);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), name.c_str()), 0);
    EXPECT_TRUE(next(e)) << e.LastError();
    e.Stop();
    RemovePrivateFolders();
    for (const auto& [leaf, bytes] : kept)
      EXPECT_EQ(ReadWholeFile(elsewhere.File(leaf)).value_or("gone"), bytes) << leaf;
    EXPECT_TRUE(NameTaken(name)) << "the link is not ours to remove";
    std::filesystem::remove(name);
  }
}

// Where no private folder can be made (a temporary folder that is not
// there), a play that needs one fails with a message that says so and
// writes nothing: no file under a fixed name in a shared folder instead. A
// clean song played as it stands needs none.
TEST_F(EnginePump, WithoutAPrivateFolderAPlayThatNeedsOneSaysSo) {
  const std::string missing = dir_.File("missing");
  struct Case {
    const char* what;
    int transpose;
    bool passes, plays;
  };
  const Case cases[] = {{"transposed", 2, false, false},
                        {"through the default passes", 0, true, false},
                        {"as it stands", 0, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv temp("TEMP", missing.c_str());
    RemovePrivateFolders();
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    if (c.passes) e.MidiFixOptions = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
    EXPECT_EQ(e.Play(song_, TestSoundFont(), c.transpose, false, false), c.plays);
    if (c.plays) {
      EXPECT_GT(Pump(e, BlocksFor(1)).rms, 0.005);
    } else {
      EXPECT_EQ(e.LastError(), Tr("Impossibile creare una cartella temporanea privata in ") +
                                   missing + "/");
    }
    e.Stop();
    EXPECT_FALSE(NameTaken(missing));
  }
}

TEST_F(EnginePump, PipelineOutputIsPlayedAndDeletedWithTheSong) {
  engine_.MidiFixOptions.Humanization = true;
  engine_.MidiFixOptions.MidiCleanup = true;
  engine_.MidiFixOptions.Groove = true;
  ASSERT_TRUE(PlaySong(2)) << engine_.LastError();
  const std::string fixed = engine_.PlayedFile();
  EXPECT_NE(fixed, song_);
  EXPECT_EQ(engine_.MidiFixOptions.Transpose, 2);
  EXPECT_TRUE(FileExists(fixed));
  EXPECT_GT(Pump(engine_, BlocksFor(1)).rms, 0.005);
  engine_.Stop();
  EXPECT_FALSE(FileExists(fixed));
  for (const auto& entry : std::filesystem::directory_iterator(PrivateTempFolder()))
    EXPECT_EQ(entry.path().filename(), "vek_ultimo_elaborato.mid");
}

TEST_F(EnginePump, ExportCopyHoldsThePlayedBytes) {
  ASSERT_TRUE(PlaySong(1)) << engine_.LastError();
  EXPECT_EQ(ExportFileName(), "song_elaborato.mid");
  EXPECT_EQ(ExportSongFolder(), ExtractFileDir(song_));
  auto played = ReadWholeFile(engine_.PlayedFile());
  auto copy = ReadWholeFile(LastProcessedMidiPath());
  ASSERT_TRUE(played && copy);
  EXPECT_EQ(*played, *copy);
  // The copy outlives the song, and so do its name and folder.
  engine_.Stop();
  EXPECT_EQ(ExportFileName(), "song_elaborato.mid");
  EXPECT_EQ(ExportSongFolder(), ExtractFileDir(song_));
  EXPECT_EQ(ReadWholeFile(LastProcessedMidiPath()), copy);
}

// The private folders of this process standing in the temporary folder
// (a link or another's folder put at one's name counts as well).
size_t PrivateFolderNames() {
  const std::string prefix = "vek-" + std::to_string(getpid()) + "-";
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TempFolder()))
    n += entry.path().filename().string().rfind(prefix, 0) == 0;
  return n;
}

// The private folder replaced while a song plays: taken from its name (by
// the user, or anyone who may), with a link to another folder or another
// folder put there, or no longer private. The export still copies this
// song's processed file, from the folder it was made in, also after Stop,
// never what now stands at the folder's name; asking for it makes no
// folder. The next Play offers its own. A folder removed with what it
// holds leaves no copy: then there is nothing to export, and no folder is
// made either.
TEST_F(EnginePump, TheExportCopyStaysTheSongsWhenThePrivateFolderIsReplaced) {
  TempDir elsewhere;
  const std::string leaf = "vek_ultimo_elaborato.mid";
  ASSERT_TRUE(WriteWholeFile(elsewhere.File(leaf), "another's"));
  const auto moveAway = [&](const std::string& name) {
    ASSERT_EQ(std::rename(name.c_str(), elsewhere.File("moved").c_str()), 0);
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
    bool copyKept;
    bool putAtName;  // the test's own link or folder, removed after
  };
  const Case cases[] = {
      {"taken from its name", moveAway, true, false},
      {"a link to another folder at its name",
       [&](const std::string& name) {
         moveAway(name);
         ASSERT_EQ(symlink(elsewhere.path().c_str(), name.c_str()), 0);
       },
       true, true},
      {"another folder at its name",
       [&](const std::string& name) {
         moveAway(name);
         ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
         ASSERT_TRUE(WriteWholeFile(name + "/" + leaf, "another's"));
       },
       true, true},
      {"no longer private (0755)",
       [](const std::string& name) { ASSERT_EQ(chmod(name.c_str(), 0755), 0); }, true, false},
      {"removed with what it holds",
       [](const std::string& name) { std::filesystem::remove_all(name); }, false, false},
  };
  int transpose = 0;
  std::string before;  // the copy of the song before, in a folder since replaced
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(PlaySong(++transpose)) << engine_.LastError();
    const auto played = ReadWholeFile(engine_.PlayedFile());
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(ReadWholeFile(LastProcessedMidiPath()), played) << "the next Play offers its own";
    EXPECT_FALSE(!before.empty() && FileExists(before)) << "the song before's copy is left";
    const std::string name = FolderName(PrivateTempFolder());
    c.spoil(name);
    for (const char* when : {"while it plays", "after Stop"}) {
      SCOPED_TRACE(when);
      const size_t folders = PrivateFolderNames();
      const std::string source = LastProcessedMidiPath();
      EXPECT_EQ(PrivateFolderNames(), folders) << "asking made a folder";
      EXPECT_EQ(FileExists(source), c.copyKept);
      if (c.copyKept) {
        const std::string exported = dir_.File("exported.mid");
        EXPECT_TRUE(CopyMidiFile(source, exported));
        EXPECT_EQ(ReadWholeFile(exported), played);
      }
      engine_.Stop();
      before = source;
    }
    EXPECT_EQ(ReadWholeFile(elsewhere.File(leaf)), "another's");
    if (c.putAtName) std::filesystem::remove_all(name);  // a link goes as a link
    std::filesystem::remove_all(elsewhere.File("moved"));
  }
}

// One second of a drum song on a fresh engine with the kit chosen at start
// (and, when asked, the song's own kit chosen again once it plays).
std::vector<float> RenderDrums(const std::string& song, int kitAtStart, bool dryDrums,
                               bool backToSongsKit) {
  TFluidSynthEngine e;
  e.SetTestHooks(ManualHooks());
  e.SetDrumKit(kitAtStart);
  e.DryDrums = dryDrums;
  EXPECT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
  EXPECT_EQ(e.DryDrumsActive(), dryDrums);
  if (backToSongsKit) e.SetDrumKit(-1);
  std::vector<float> out;
  Pump(e, BlocksFor(1), &out);
  return out;
}

// The effects chain's workers may drop a block now and then: renders are
// compared by the energy of their difference, not sample by sample.
double Distance(const std::vector<float>& a, const std::vector<float>& b) {
  double d = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d += double(a[i] - b[i]) * (a[i] - b[i]);
  return d;
}

TEST_F(EnginePump, ChosenDrumKitReplacesTheSongsOwn) {
  TrackBuilder t;
  t.Program(0, 9, 0).NoteOn(0, 9, 36, 100).NoteOff(240, 9, 36).Program(240, 9, 16);
  t.NoteOn(0, 9, 38, 100).NoteOff(240, 9, 38).EndOfTrack(480);
  const std::string drums = WriteFixture(dir_.File("kit.mid"), BuildSmf({t}, {0, 480}));
  engine_.SetDrumKit(200);
  EXPECT_EQ(engine_.DrumKit(), 127);
  engine_.SetDrumKit(-5);
  EXPECT_EQ(engine_.DrumKit(), -1);
  engine_.SetDrumKit(25);
  ASSERT_TRUE(engine_.Play(drums, TestSoundFont(), 0, true, true)) << engine_.LastError();
  Pump(engine_, 4);
  EXPECT_EQ(engine_.SongDrumKit(), 0);
  Pump(engine_, 20);
  EXPECT_EQ(engine_.SongDrumKit(), 16);
  EXPECT_EQ(engine_.DrumKit(), 25);
}

// Going back to the song's own kit while a song that never chose one plays
// brings back the standard kit, not the kit chosen before. The hits start
// after a rest: what the song strikes at its first tick is struck at Play,
// before the change.
TEST_F(EnginePump, BackToTheSongsOwnKitWhenTheSongNeverChoseOne) {
  TrackBuilder t;
  for (int i = 0; i < 8; ++i) t.NoteOn(i ? 0 : 10, 9, 38 + i % 3, 110).NoteOff(240, 9, 38 + i % 3);
  t.EndOfTrack(240);
  const std::string drums = WriteFixture(dir_.File("nokit.mid"), BuildSmf({t}, {0, 480}));
  auto render = [&](int kitAtStart, bool backToSongsKit) {
    return RenderDrums(drums, kitAtStart, false, backToSongsKit);
  };
  const std::vector<float> standard = render(-1, false);
  const double otherKit = Distance(render(25, false), standard);
  ASSERT_GT(otherKit, 0) << "kit 25 must sound different for this test";
  EXPECT_LT(Distance(render(25, true), standard), otherKit * 0.1);
}

// Karaoke files often reset the synthesiser with a GM or GS SysEx at tick 0,
// which brings back the standard kit: the chosen kit must survive it, on
// the main synthesiser and on the dry-drum one.
TEST_F(EnginePump, ChosenKitSurvivesTheSongsResetSysEx) {
  const std::vector<uint8_t> gmOn = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
  const std::vector<uint8_t> gsReset = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  auto drums = [&](const std::string& name, const std::vector<uint8_t>* reset) {
    TrackBuilder t;
    if (reset) t.SysEx(0, *reset);
    for (int i = 0; i < 8; ++i) t.NoteOn(i ? 0 : 10, 9, 38 + i % 3, 110).NoteOff(240, 9, 38 + i % 3);
    t.EndOfTrack(240);
    return WriteFixture(dir_.File(name), BuildSmf({t}, {0, 480}));
  };
  const std::string plain = drums("plain.mid", nullptr);
  auto render = [](const std::string& song, int kit, bool dry) {
    return RenderDrums(song, kit, dry, false);
  };
  for (const bool dry : {false, true}) {
    const std::vector<float> kit25 = render(plain, 25, dry);
    const double otherKit = Distance(render(plain, -1, dry), kit25);
    ASSERT_GT(otherKit, 0) << "kit 25 must sound different for this test";
    for (const auto* reset : {&gmOn, &gsReset}) {
      const std::string song = drums(reset == &gmOn ? "gm.mid" : "gs.mid", reset);
      EXPECT_LT(Distance(render(song, 25, dry), kit25), otherKit * 0.1)
          << (reset == &gmOn ? "GM" : "GS") << " reset, dry drums " << dry;
    }
  }
}

TEST_F(EnginePump, DryDrumsAndDoublingRunTheirSynthesisers) {
  engine_.DryDrums = true;
  engine_.DoubleMelodic = true;
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  EXPECT_TRUE(engine_.DryDrumsActive());
  EXPECT_TRUE(engine_.DoublingActive());
  Level lv = Pump(engine_, BlocksFor(2));
  EXPECT_GT(lv.rms, 0.005);
  // A block larger than the auxiliary buffers renders them in pieces here.
  std::vector<float> l(5000), r(5000);
  EXPECT_EQ(engine_.RenderManualBlock(l.data(), r.data(), 5000), 0);
  EXPECT_GT(Pump(engine_, BlocksFor(1)).rms, 0.005);
  engine_.Stop();
  EXPECT_FALSE(engine_.DryDrumsActive());
  EXPECT_FALSE(engine_.DoublingActive());
}

TEST_F(EnginePump, DoublingRendersInlineWithoutWorkers) {
  ScopedEnv nopar("VEK_NOPAR", "1");
  engine_.DoubleMelodic = true;
  engine_.DryDrums = true;
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  EXPECT_TRUE(engine_.DoublingActive());
  std::vector<float> l(5000), r(5000);
  EXPECT_EQ(engine_.RenderManualBlock(l.data(), r.data(), 5000), 0);
  EXPECT_GT(Pump(engine_, BlocksFor(1)).rms, 0.005);
}

TEST_F(EnginePump, WithoutOwnCallbackThePlainDriverPlays) {
  ScopedEnv nodsp("VEK_NODSP", "1");
  engine_.DryDrums = true;
  engine_.DoubleMelodic = true;
  engine_.MidiFixOptions.ChannelBalance = true;
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  EXPECT_FALSE(engine_.OwnCallbackActive());
  EXPECT_FALSE(engine_.DryDrumsActive());
  EXPECT_FALSE(engine_.DoublingActive());
  EXPECT_GT(Pump(engine_, BlocksFor(1)).rms, 0.005);
}

TEST_F(EnginePump, BalanceOnStillPlays) {
  engine_.MidiFixOptions.ChannelBalance = true;
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  EXPECT_GT(Pump(engine_, BlocksFor(1)).rms, 0.005);
}

TEST_F(EnginePump, AnExternalMidiDeviceNameFallsBackToTheSynthesiser) {
  engine_.MidiOutDevice = "USB MIDI Interface";
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  EXPECT_TRUE(engine_.LastError().empty());
  EXPECT_GT(Pump(engine_, BlocksFor(1)).rms, 0.005);
}

TEST(EngineFailures, MissingSongLoadsNothing) {
  const bool loadedBefore = FluidLibHandle() != nullptr;  // each test has its own process under ctest
  TFluidSynthEngine e;
  EXPECT_FALSE(e.Play("/nonexistent/song.kar", TestSoundFont(), 0, true, true));
  EXPECT_EQ(e.LastError(), Tr("File MIDI non trovato"));
  if (!loadedBefore) {
    EXPECT_EQ(FluidLibHandle(), nullptr);
  }
  EXPECT_FALSE(e.IsPlaying());
}

TEST(EngineFailures, MissingSoundFontNamesIt) {
  const bool loadedBefore = FluidLibHandle() != nullptr;
  TempDir dir;
  const std::string song = WriteFixture(dir.File("s.mid"), BuildKaraokeSong(1));
  TFluidSynthEngine e;
  EXPECT_FALSE(e.Play(song, dir.File("none.sf2"), 0, true, true));
  EXPECT_EQ(e.LastError(), Tr("SoundFont non trovato: ") + dir.File("none.sf2"));
  if (!loadedBefore) {
    EXPECT_EQ(FluidLibHandle(), nullptr);
  }
}

TEST(EngineFailures, FailuresAfterLoadingReleaseEverything) {
  TempDir dir;
  const std::string notSf = WriteFixture(dir.File("bad.sf2"), {'R', 'I', 'F', 'F', 0, 0, 0, 0});
  const std::string notMidi = WriteFixture(dir.File("bad.mid"), {'h', 'e', 'l', 'l', 'o'});
  const std::string song = WriteFixture(dir.File("s.mid"), BuildKaraokeSong(1));
  struct Case {
    std::string song, sf;
    int transpose;
    std::string error;
  } cases[] = {
      {song, notSf, 0, Tr("FluidSynth non riesce a caricare il SoundFont")},
      {notMidi, TestSoundFont(), 0, Tr("FluidSynth non riesce a caricare il file MIDI/KAR")},
      {notMidi, TestSoundFont(), 2, Tr("File MIDI non valido")},
  };
  for (const Case& c : cases) {
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    EXPECT_FALSE(e.Play(c.song, c.sf, c.transpose, true, true));
    EXPECT_EQ(e.LastError(), c.error);
    EXPECT_FALSE(e.IsPlaying());
    EXPECT_EQ(e.TotalTicks(), 0);
    std::vector<float> l(kBlock), r(kBlock);
    EXPECT_NE(e.RenderManualBlock(l.data(), r.data(), kBlock), 0);
  }
  // Nothing the failed plays wrote stays behind but the export copy.
  for (const auto& entry : std::filesystem::directory_iterator(PrivateTempFolder()))
    EXPECT_EQ(entry.path().filename(), "vek_ultimo_elaborato.mid");
}

// A song FluidSynth's player refuses while it reads it fails to play, with
// FluidSynth's reason, from the beginning and at a restart's tick alike. A
// damaged song never reaches the player as it is
// (the preparation writes it afresh or refuses it): a song timed in SMPTE
// frames is one the player refuses whole.
TEST(EngineFailures, ASongThePlayerRefusesIsNotPlayed) {
  TempDir dir;
  auto song = [&dir](const std::string& name) {
    TrackBuilder conductor, part;
    conductor.Tempo(0, 500000).EndOfTrack(480 * 8);
    part.Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOff(480 * 6, 0, 60).EndOfTrack();
    return WriteFixture(dir.File(name), BuildSmf({conductor, part}, {1, 0xE728}));
  };
  struct Case {
    std::string song;
    int32_t startTick;
    std::string error;
  } cases[] = {
      {song("smpte.mid"), 0, "File uses SMPTE timing -- Not implemented yet"},
      {song("smpte2.mid"), 480 * 2, "File uses SMPTE timing -- Not implemented yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.song);
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    e.StartTick = c.startTick;
    EXPECT_FALSE(e.Play(c.song, TestSoundFont(), 0, false, false));
    EXPECT_EQ(e.LastError(),
              Format(Tr("Impossibile riprodurre il brano: FluidSynth non lo accetta (%s)"), {c.error}));
    EXPECT_FALSE(e.IsPlaying());
    EXPECT_FALSE(e.IsPaused());
  }
  // A song of nothing is refused before FluidSynth sees it, as a damaged
  // song with nothing left to play is; a song of one note plays.
  TFluidSynthEngine e;
  e.SetTestHooks(ManualHooks());
  TrackBuilder empty, one;
  const std::string nothing = WriteFixture(dir.File("nothing.mid"), BuildSmf({empty.EndOfTrack()}));
  EXPECT_FALSE(e.Play(nothing, TestSoundFont(), 0, false, false));
  EXPECT_EQ(e.LastError(), Tr("Il file MIDI è danneggiato e non si può suonare"));
  one.NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).EndOfTrack();
  const std::string note = WriteFixture(dir.File("note.mid"), BuildSmf({one}));
  EXPECT_TRUE(e.Play(note, TestSoundFont(), 0, false, false)) << e.LastError();
}

TEST(EngineFailures, TransportWithoutSongAnswersFalse) {
  TFluidSynthEngine e;
  EXPECT_FALSE(e.Pause());
  EXPECT_FALSE(e.Resume());
  EXPECT_FALSE(e.IsPlaying());
  EXPECT_FALSE(e.IsPaused());
  EXPECT_EQ(e.CurrentTick(), 0);
  EXPECT_EQ(e.TotalTicks(), 0);
  EXPECT_EQ(e.Division(), 0);
  EXPECT_DOUBLE_EQ(e.Bpm(), 120);
  e.SetIrFile("/x/ir.wav");
  e.SetDspOptions(TDspOptions{});
  e.Stop();
}

}  // namespace

namespace {

// A seek lands on the audio thread's next block; until then the engine
// answers the tick asked for, and a pause in between keeps it.
TEST_F(EnginePump, ASeekIsAnsweredUntilThePlayerHasPassedIt) {
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  Pump(engine_, 2);
  ASSERT_TRUE(engine_.Seek(480 * 8));
  EXPECT_EQ(engine_.CurrentTick(), 480 * 8);
  ASSERT_TRUE(engine_.Pause());
  EXPECT_EQ(engine_.CurrentTick(), 480 * 8);
  Pump(engine_, 2);
  ASSERT_TRUE(engine_.Resume());
  Pump(engine_, 2);
  EXPECT_GE(engine_.CurrentTick(), 480 * 8);
  EXPECT_LT(engine_.CurrentTick(), 480 * 9);
  // Backwards the player's own tick is answered, as it always was.
  ASSERT_TRUE(engine_.Seek(480));
  Pump(engine_, 1);
  EXPECT_LT(engine_.CurrentTick(), 480 * 2);
}

// A restart's tick: the song has been read and stands there before the
// first block; the window's seek to it is then already done. A tick past
// the end of the song is its end: the song has ended there, and the
// window's seek to the tick is done as well.
TEST_F(EnginePump, PlayStartsTheSongAtTheStartTick) {
  engine_.StartTick = 480 * 6;
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  EXPECT_EQ(engine_.TotalTicks(), 480 * 16);
  EXPECT_EQ(engine_.CurrentTick(), 480 * 6);
  EXPECT_TRUE(engine_.Seek(480 * 6));
  Level lv = Pump(engine_, BlocksFor(1));
  EXPECT_GT(lv.rms, 0.005);
  EXPECT_GE(engine_.CurrentTick(), 480 * 7);
  EXPECT_LT(engine_.CurrentTick(), 480 * 9);

  engine_.StartTick = 480 * 40;
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  EXPECT_EQ(engine_.CurrentTick(), 480 * 16);
  EXPECT_TRUE(engine_.Seek(480 * 40));
  lv = Pump(engine_, BlocksFor(1));
  EXPECT_LT(lv.peak, 1e-4);
  EXPECT_FALSE(engine_.IsPlaying());
  EXPECT_EQ(engine_.CurrentTick(), 480 * 16);
}

}  // namespace

namespace {

// The words follow what is heard: the player's tick less the output's
// latency at the song's tempo (200 ms at 120 BPM and 480 ticks per quarter
// are 192 ticks), never before where Play or a seek put the song, and the
// player's own tick once paused (the output has played out by then).
TEST_F(EnginePump, TheHeardTickIsThePlayersLessTheOutputLatency) {
  constexpr int32_t kLag = 192;
  struct Case {
    int32_t startTick;
    int32_t seekTo;
  };
  for (const Case c : {Case{0, 480 * 8}, Case{480 * 6, 480 * 2}}) {
    SCOPED_TRACE(testing::Message() << "start " << c.startTick << ", seek " << c.seekTo);
    TEngineTestHooks hooks = ManualHooks();
    hooks.OutputLatencyMs = 200;
    engine_.SetTestHooks(hooks);
    engine_.StartTick = c.startTick;
    ASSERT_TRUE(PlaySong()) << engine_.LastError();
    EXPECT_EQ(engine_.OutputLatencyMs(), 200);
    Pump(engine_, 4);  // 93 ms: nothing of the song heard yet
    EXPECT_EQ(engine_.HeardTick(), c.startTick);
    Pump(engine_, BlocksFor(1));
    EXPECT_EQ(engine_.HeardTick(), engine_.CurrentTick() - kLag);

    ASSERT_TRUE(engine_.Seek(c.seekTo));
    Pump(engine_, 4);
    EXPECT_EQ(engine_.HeardTick(), c.seekTo);
    Pump(engine_, BlocksFor(1));
    EXPECT_EQ(engine_.HeardTick(), engine_.CurrentTick() - kLag);

    ASSERT_TRUE(engine_.Pause());
    EXPECT_EQ(engine_.HeardTick(), engine_.CurrentTick());
    ASSERT_TRUE(engine_.Resume());
    engine_.Stop();
    EXPECT_EQ(engine_.HeardTick(), 0);
  }
  // Blocks the caller renders itself have no output latency of their own.
  engine_.SetTestHooks(ManualHooks());
  engine_.StartTick = 0;
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  Pump(engine_, BlocksFor(1));
  EXPECT_EQ(engine_.OutputLatencyMs(), 0);
  EXPECT_EQ(engine_.HeardTick(), engine_.CurrentTick());
}

}  // namespace

namespace {

// The last seek asked wins, forward or backward, paused or playing: the
// position answers it at once, a pause and a live change keep it, Resume
// goes on from it, and a seek beyond the song is refused. The karaoke
// song: 16 beats of 480 ticks at 120 BPM (960 ticks a second). With our
// own callback and with FluidSynth's own driver (VEK_NODSP), whose player
// takes one seek per callback.
TEST_F(EnginePump, TheLastSeekAskedWins) {
  struct Op {
    enum Kind { Listen, Seek, Refused, Pause, Resume, Change, Expect } kind;
    int32_t value = 0;  // seconds to listen (tenths), the tick to seek to or to expect
    int32_t upTo = 0;   // Expect: the tick is in [value, upTo]
  };
  auto listen = [](int tenths) { return Op{Op::Listen, tenths}; };
  auto at = [](int32_t lo, int32_t hi) { return Op{Op::Expect, lo, hi}; };
  struct Case {
    const char* name;
    bool startPaused;
    std::vector<Op> ops;
    bool ownCallbackOnly = false;
    int32_t startTick = 0;
  };
  const Case cases[] = {
      {"backward while paused", false,
       {listen(20), {Op::Pause}, listen(1), {Op::Seek, 480}, at(480, 480), listen(5), at(480, 480),
        {Op::Resume}, listen(5), at(800, 1100)}},
      {"backward while paused, then a change", false,
       {listen(20), {Op::Pause}, {Op::Seek, 480}, {Op::Change}, at(480, 480), {Op::Resume},
        listen(5), at(800, 1100)}},
      {"backward, then a pause before the next block", false,
       {listen(20), {Op::Seek, 480}, {Op::Pause}, at(480, 480), listen(5), at(480, 480),
        {Op::Resume}, listen(5), at(800, 1100)}},
      {"backward while playing, then a change before the next block", false,
       {listen(20), {Op::Seek, 480}, {Op::Change}, at(480, 480), listen(5), at(800, 1100)}},
      {"a second seek before the next block", false,
       {listen(10), {Op::Seek, 480 * 10}, {Op::Seek, 480 * 2}, at(960, 960), listen(5),
        at(1280, 1500)}},
      {"a seek right after Resume, before the next block", false,
       {listen(10), {Op::Pause}, listen(2), {Op::Resume}, {Op::Seek, 480 * 2}, at(960, 960),
        listen(5), at(1280, 1500)}},
      {"forward while paused", false,
       {listen(10), {Op::Pause}, {Op::Seek, 480 * 10}, at(4800, 4800), {Op::Resume}, listen(5),
        at(5120, 5400)}},
      {"a song started paused at its first tick", true,
       {{Op::Refused, 480 * 16 + 1}, {Op::Refused, 2147483647}, {Op::Seek, 480 * 4},
        at(1920, 1920), {Op::Resume}, listen(5), at(2240, 2500)}},
      {"a pause right after Play from the first tick", false,
       {{Op::Pause}, at(0, 8), listen(5), at(0, 8), {Op::Resume}, listen(5), at(320, 620)}},
      {"a seek right after Play from the first tick", false,
       {{Op::Refused, 480 * 16 + 1}, {Op::Seek, 480 * 8}, at(3840, 3840), listen(5),
        at(4160, 4460)}},
      {"back to the tick Play started at, once the song has moved on", false,
       {listen(10), at(1800, 2100), {Op::Seek, 1000}, at(1000, 1000), listen(5), at(1320, 1620)},
       false, 1000},
  };
  for (const bool nodsp : {false, true}) {
    for (const Case& c : cases) {
      if (nodsp && c.ownCallbackOnly) continue;
      SCOPED_TRACE(std::string(c.name) + (nodsp ? ", FluidSynth's own driver" : ""));
      ScopedEnv env("VEK_NODSP", nodsp ? "1" : nullptr);
      // The song before, stopped while it played, would lend the tick it
      // reached to a start at a tick: a second stop forgets it.
      engine_.Stop();
      engine_.Stop();
      engine_.StartTick = c.startTick;
      engine_.StartPaused = c.startPaused;
      ASSERT_TRUE(PlaySong()) << engine_.LastError();
      // Paused or playing, the player has read the song: its length is known.
      EXPECT_EQ(engine_.TotalTicks(), 480 * 16);
      for (const Op& op : c.ops) {
        switch (op.kind) {
          case Op::Listen: Pump(engine_, BlocksFor(op.value / 10.0)); break;
          case Op::Seek: EXPECT_TRUE(engine_.Seek(op.value)) << op.value; break;
          case Op::Refused: EXPECT_FALSE(engine_.Seek(op.value)) << op.value; break;
          case Op::Pause: ASSERT_TRUE(engine_.Pause()); break;
          case Op::Resume: ASSERT_TRUE(engine_.Resume()); break;
          case Op::Change: {
            // What the window does for a live change: the song again, from
            // where the engine says it stands, paused if it was.
            engine_.StartTick = engine_.CurrentTick();
            engine_.StartPaused = engine_.IsPaused();
            ASSERT_TRUE(PlaySong()) << engine_.LastError();
            break;
          }
          case Op::Expect:
            EXPECT_GE(engine_.CurrentTick(), op.value);
            EXPECT_LE(engine_.CurrentTick(), op.upTo);
            break;
        }
      }
    }
  }
}

// The player's clock runs on after the song's last event while the last
// notes ring out. A pause there keeps the song at its end, and so does the
// resume: the song ends and never starts again. So does a live change
// there; a seek back while paused there plays on from the tick sought.
// With our own callback and with FluidSynth's own driver.
TEST_F(EnginePump, APauseAsTheLastNotesRingOutStaysAtTheEnd) {
  static constexpr int32_t kTotal = 480 * 16;
  struct Case {
    const char* name;
    int32_t startTick;
    int32_t seekTo;  // -1: none
    bool change;     // a live change instead of the pause
    int32_t seekBack = -1;  // while paused there, a seek back that plays on
  };
  const Case cases[] = {
      {"played from the first tick", 0, -1, false},
      {"started at a tick", 480 * 12, -1, false},
      {"after a seek", 0, 480 * 13, false},
      {"a live change", 0, -1, true},
      {"a seek back while paused there", 0, -1, false, 480 * 4},
  };
  // Renders for the seconds given or until `until` answers true; answers
  // the furthest position the engine gave meanwhile.
  auto listen = [this](double seconds, const std::function<bool()>& until) {
    int32_t furthest = 0;
    for (int b = 0; b < BlocksFor(seconds) && !until(); ++b) {
      Pump(engine_, 1);
      furthest = std::max({furthest, engine_.CurrentTick(), engine_.HeardTick()});
    }
    return furthest;
  };
  for (const bool nodsp : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (nodsp ? ", FluidSynth's own driver" : ""));
      ScopedEnv env("VEK_NODSP", nodsp ? "1" : nullptr);
      engine_.StartTick = c.startTick;
      engine_.StartPaused = false;
      ASSERT_TRUE(PlaySong()) << engine_.LastError();
      Pump(engine_, 1);
      ASSERT_EQ(engine_.TotalTicks(), kTotal);
      if (c.seekTo >= 0) {
        ASSERT_TRUE(engine_.Seek(c.seekTo));
      }
      EXPECT_LE(listen(10, [this] { return engine_.CurrentTick() >= kTotal; }), kTotal);
      ASSERT_TRUE(engine_.IsPlaying()) << "no ring-out to pause in";
      if (c.change) {
        // As the window does: the song's last tick at most.
        engine_.StartTick = std::min(engine_.CurrentTick(), kTotal - 1);
        engine_.StartPaused = false;
        ASSERT_TRUE(PlaySong()) << engine_.LastError();
      } else {
        ASSERT_TRUE(engine_.Pause());
        EXPECT_EQ(engine_.CurrentTick(), kTotal);
        EXPECT_LE(listen(0.5, [] { return false; }), kTotal);
        EXPECT_EQ(engine_.CurrentTick(), kTotal);
        if (c.seekBack >= 0) {
          ASSERT_TRUE(engine_.Seek(c.seekBack));
          ASSERT_TRUE(engine_.Resume());
          listen(0.5, [] { return false; });
          EXPECT_TRUE(engine_.IsPlaying());
          EXPECT_GE(engine_.CurrentTick(), c.seekBack + 320);
          EXPECT_LE(engine_.CurrentTick(), c.seekBack + 620);
          continue;
        }
        ASSERT_TRUE(engine_.Resume());
      }
      EXPECT_EQ(engine_.CurrentTick(), kTotal);
      EXPECT_LE(listen(10, [this] { return !engine_.IsPlaying(); }), kTotal);
      EXPECT_FALSE(engine_.IsPlaying()) << "the song did not end";
      EXPECT_FALSE(engine_.IsPaused());
      EXPECT_EQ(engine_.CurrentTick(), kTotal);
    }
  }
}

// A live change at the song's end (as its last notes ring out, or paused
// there) leaves the song ended, or paused at its end, however long the
// song is as prepared again: muting the channel that held the last notes
// makes it shorter (here, the song prepared again is the one without
// them), unmuting it longer, a key change keeps its length. The window
// asks for the end it read (at most the song's length), as it does.
// Nothing sounds after the change, nor after Resume, and the song ends at
// the end of the song as now prepared. An organ chord to beat 4 and a
// strings chord from beat 2 to beat 6 (the end), at 120 BPM; with our own
// callback and with FluidSynth's own driver.
TEST_F(EnginePump, AChangeAtTheEndLeavesTheSongEnded) {
  auto songOf = [this](const char* name, bool strings) {
    TrackBuilder t;
    t.Tempo(0, 500000).Program(0, 0, 19).Program(0, 1, 48);
    t.NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100);
    if (strings) {
      t.NoteOn(960, 1, 67, 100).NoteOn(0, 1, 71, 100).NoteOff(960, 0, 60).NoteOff(0, 0, 64);
      t.NoteOff(960, 1, 67).NoteOff(0, 1, 71);
    } else {
      t.NoteOff(1920, 0, 60).NoteOff(0, 0, 64);
    }
    return WriteFixture(dir_.File(name), BuildSmf({t.EndOfTrack(0)}));
  };
  const std::string full = songOf("full.mid", true), muted = songOf("muted.mid", false);
  const struct {
    const char* name;
    const std::string& before;
    const std::string& after;
    int transposeAfter;
    bool paused;
  } cases[] = {
      {"ringing out, the last notes' channel muted", full, muted, 0, false},
      {"ringing out, the last notes' channel unmuted", muted, full, 0, false},
      {"ringing out, a key change", full, full, 1, false},
      {"paused at the end, the last notes' channel muted", full, muted, 0, true},
      {"paused at the end, the last notes' channel unmuted", muted, full, 0, true},
      {"paused at the end, a key change", full, full, 1, true},
  };
  for (const bool nodsp : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (nodsp ? ", FluidSynth's own driver" : ""));
      ScopedEnv env("VEK_NODSP", nodsp ? "1" : nullptr);
      TFluidSynthEngine e;
      e.SetTestHooks(ManualHooks());
      ASSERT_TRUE(e.Play(c.before, TestSoundFont(), 0, false, false)) << e.LastError();
      const int32_t total = e.TotalTicks();
      ASSERT_EQ(total, &c.before == &full ? 480 * 6 : 480 * 4);
      for (int b = 0; b < BlocksFor(10) && e.CurrentTick() < total; ++b) Pump(e, 1);
      ASSERT_TRUE(e.IsPlaying()) << "no ring-out to change in";
      if (c.paused) {
        ASSERT_TRUE(e.Pause());
        Pump(e, BlocksFor(0.3));
      }
      // What the window does.
      const int32_t pos = std::min(e.CurrentTick(), e.TotalTicks());
      e.StartTick = pos;
      e.StartPaused = e.IsPaused();
      ASSERT_TRUE(e.Play(c.after, TestSoundFont(), c.transposeAfter, false, false))
          << e.LastError();
      const int32_t newTotal = &c.after == &full ? 480 * 6 : 480 * 4;
      ASSERT_EQ(e.TotalTicks(), newTotal);
      EXPECT_TRUE(e.Seek(pos)) << "the window's seek to the tick it asked for";
      EXPECT_EQ(e.IsPaused(), c.paused);
      EXPECT_EQ(e.CurrentTick(), newTotal);
      double peak = Pump(e, BlocksFor(0.5)).peak;
      if (c.paused) {
        EXPECT_EQ(e.CurrentTick(), newTotal);
        ASSERT_TRUE(e.Resume());
      }
      peak = std::max(peak, Pump(e, BlocksFor(2)).peak);
      EXPECT_LT(peak, 1e-4) << "the song sounded again";
      EXPECT_FALSE(e.IsPlaying()) << "the song did not end";
      EXPECT_FALSE(e.IsPaused());
      EXPECT_EQ(e.CurrentTick(), newTotal);
    }
  }
}

// The stutter watch fed as the window's tick feeds it, on a clock that
// runs with the audio rendered: a clean play to the end, its last notes
// ringing out while the engine's clock runs on, writes no rate line.
TEST_F(EnginePump, APlayToTheEndWritesNoRateLine) {
  const TempDir logs;
  InitDiagnostics(logs.path() + "/");
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  const double blockMs = kBlock * 1000.0 / 44100;
  double nowMs = 10000;
  bool reachedEnd = false;
  for (int b = 0; b < BlocksFor(20) && engine_.IsPlaying(); ++b) {
    Pump(engine_, 1);
    StutterTickAt(uint64_t(nowMs += blockMs), engine_.CurrentTick(), engine_.TotalTicks(),
                  engine_.Division(), engine_.IsPaused(), 0, engine_.Bpm());
    reachedEnd = reachedEnd || engine_.CurrentTick() >= engine_.TotalTicks();
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_FALSE(engine_.IsPlaying()) << "the song did not end";
  const std::string log = ReadWholeFile(logs.File("vek-stutter.log")).value_or("");
  EXPECT_EQ(log.find("ritmo"), std::string::npos) << log;
}

// A song of held strings and organ chords (both doubled) and drum hits,
// ending at 5 s: its last notes ring out after their note-offs.
std::vector<uint8_t> ChordsToTheEnd() {
  TrackBuilder t;
  t.Tempo(0, 500000).Program(0, 0, 48).Program(0, 1, 16);
  for (int chord = 0; chord < 2; ++chord) {
    const int root = chord ? 55 : 48;
    const uint32_t length = chord ? 960 : 3840;
    for (int k : {0, 4, 7}) t.NoteOn(0, 0, root + k, 100).NoteOn(0, 1, root + 12 + k, 90);
    for (uint32_t at = 0; at < length; at += 480) t.NoteOn(at ? 480 : 0, 9, 38, 100).NoteOff(0, 9, 38);
    for (int k : {0, 4, 7}) t.NoteOff(k ? 0 : 480, 0, root + k).NoteOff(0, 1, root + 12 + k);
  }
  return BuildSmf({t.EndOfTrack(30)});
}

// A pause at the song's end is as silent as one in its middle: silent
// from the block after it on (the first one still carries the notes until
// the player stops), where a pause in the ring-out or right after Play
// silences everything at once, and nothing the end fade has brought to
// silence comes back. The peaks of the six blocks after the pause, with the
// default passes, the effects chain, doubling and dry drums, with our own
// callback and with FluidSynth's own driver. FluidSynth's reverb and chorus
// are off but in two rows: their tail rings on after any pause, mid-song
// too, except where the end fade has brought it to silence.
TEST_F(EnginePump, APauseAtTheEndIsSilent) {
  static constexpr int32_t kTotal = 480 * 10 + 30;
  const std::string song = WriteFixture(dir_.File("chords.mid"), ChordsToTheEnd());
  enum TWhere { kFirstBlock, kMiddle, kNearTheEnd, kRingingOut };
  const struct {
    const char* name;
    TWhere where;
    bool reverb = false;  // FluidSynth's reverb and chorus on (with our callback alone)
  } cases[] = {{"right after Play", kFirstBlock},
               {"in the middle", kMiddle},
               {"after a seek to 10 ticks before the end", kNearTheEnd},
               {"as the last notes ring out", kRingingOut},
               {"after a seek to 10 ticks before the end, reverb on", kNearTheEnd, true},
               {"as the last notes ring out, reverb on", kRingingOut, true}};
  constexpr double kSilent = 1e-4;
  for (const bool nodsp : {false, true}) {
    for (const auto& c : cases) {
      if (nodsp && c.reverb) continue;
      SCOPED_TRACE(std::string(c.name) + (nodsp ? ", FluidSynth's own driver" : ""));
      ScopedEnv env("VEK_NODSP", nodsp ? "1" : nullptr);
      TFluidSynthEngine e;
      e.SetTestHooks(ManualHooks());
      e.MidiFixOptions = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
      e.SetDspOptions(BuildDspOptions(DefaultPlayerOptions()));
      e.DoubleMelodic = e.DryDrums = true;
      ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, c.reverb, c.reverb)) << e.LastError();
      ASSERT_EQ(e.TotalTicks(), kTotal);
      double before = 0;  // the last block's peak before the pause
      if (c.where == kMiddle) {
        before = Pump(e, BlocksFor(2)).peak;
      } else if (c.where == kNearTheEnd) {
        Pump(e, BlocksFor(1));
        ASSERT_TRUE(e.Seek(kTotal - 10));
        for (int b = 0; b < 4; ++b) before = Pump(e, 1).peak;
      } else if (c.where == kRingingOut) {
        for (int b = 0; b < BlocksFor(10) && e.CurrentTick() < kTotal; ++b) Pump(e, 1);
        for (int b = 0; b < 8; ++b) before = Pump(e, 1).peak;
        ASSERT_TRUE(e.IsPlaying()) << "no ring-out to pause in";
      }
      ASSERT_TRUE(e.Pause());
      std::vector<double> after;
      for (int b = 0; b < 6; ++b) after.push_back(Pump(e, 1).peak);
      std::string peaks;
      for (double p : after) peaks += " " + std::to_string(p);
      SCOPED_TRACE("before " + std::to_string(before) + ", after" + peaks);
      const auto from = after.begin() + (c.where == kMiddle ? 1 : 0);
      EXPECT_LT(*std::max_element(from, after.end()), kSilent);
    }
  }
}

}  // namespace

namespace {

// Resume strikes what a song started paused holds, with the balance
// attenuation and the doubling, while the audio thread renders a busy song
// whose every note-on keeps events for the doubling and the dry drums: the
// interface thread leaves the event queues to the audio thread. Many
// times; the suite runs it again under ThreadSanitizer.
TEST(EngineThreads, AResumeWhileTheAudioThreadRendersLeavesTheQueuesToIt) {
  TempDir dir;
  TrackBuilder conductor, held, busy;
  conductor.Tempo(0, 500000).EndOfTrack(480 * 16);
  for (int ch = 0; ch < 8; ++ch) held.Program(0, ch, ch % 2 ? 48 : 16);
  for (int ch = 0; ch < 8; ++ch)
    for (int key = 60; key < 66; ++key) held.NoteOn(0, ch, key, 90);
  held.EndOfTrack(480 * 16);
  for (int i = 0; i < 480 * 16 / 8; ++i)
    busy.NoteOn(i ? 8 : 0, 9 + i % 2 * 2, 40 + i % 20, 100).NoteOff(0, 9 + i % 2 * 2, 40 + i % 20);
  const std::string song = WriteFixture(
      dir.File("busy.mid"), BuildSmf({conductor, held, busy.EndOfTrack(0)}, {1, 480}));
  TFluidSynthEngine e;
  e.SetTestHooks(ManualHooks());
  e.DoubleMelodic = true;
  e.DryDrums = true;
  e.MidiFixOptions.ChannelBalance = true;
  for (int round = 0; round < 40; ++round) {
    e.StartTick = 480 * 4;
    e.StartPaused = true;
    ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    ASSERT_TRUE(e.DoublingActive() && e.DryDrumsActive());
    std::atomic<bool> stop{false};
    std::thread audio([&] {
      std::vector<float> l(kBlock), r(kBlock);
      while (!stop.load()) e.RenderManualBlock(l.data(), r.data(), kBlock);
    });
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 7)));
      EXPECT_TRUE(e.Resume());
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 3)));
      EXPECT_TRUE(e.Pause());
    }
    stop.store(true);
    audio.join();
  }
  e.Stop();
}

}  // namespace
