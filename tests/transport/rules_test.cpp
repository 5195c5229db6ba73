// The transport's plain rules and the transposition range warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/transportrules.h"
#include "common/files.h"
#include "common/i18n.h"
#include "midi/rangewarning.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

// The path text alone decides here: none of these files exist, and upper, lower and mixed case
// extensions must be treated alike.
TEST(TransportRules, RoadOfAFileByItsExtension) {
  for (const char* p : {"a.mp3", "a.MP4", "/x/y.mov", "b.Avi", "c.cdg"}) {
    EXPECT_TRUE(IsMediaFile(p)) << p;
    EXPECT_FALSE(IsMidiFile(p)) << p;
    EXPECT_EQ(TransposeRange(p), 3) << p;
  }
  for (const char* p : {"a.mid", "a.MIDI", "k.Kar"}) {
    EXPECT_TRUE(IsMidiFile(p)) << p;
    EXPECT_FALSE(IsMediaFile(p)) << p;
    EXPECT_EQ(TransposeRange(p), 12) << p;
  }
  // Only the last extension of the file name counts: "mp3" has no dot, "a.mp3.txt" ends in another
  // extension, and the dot in "dir.mp3/file" belongs to the folder.
  for (const char* p : {"", "a.wav", "mp3", "a.mp3.txt", "dir.mp3/file"}) {
    EXPECT_FALSE(IsMediaFile(p)) << p;
    EXPECT_FALSE(IsMidiFile(p)) << p;
  }
  // With no song, the range is the wide one of MIDI files, not the 3 of media files.
  EXPECT_EQ(TransposeRange(""), 12);
}

TEST(TransportRules, SeekTickAndProgress) {
  // Ticks of a 1000-tick song run from 0 to 999, so position 1.0 gives 1000 and is held at the
  // last tick, as 7.0 is below.
  EXPECT_EQ(SeekTick(1000, 1.0), 999);
  EXPECT_EQ(SeekTick(1000, 0.0), 0);
  EXPECT_EQ(SeekTick(1000, 0.0005), 0);  // 0.5 rounds to even
  EXPECT_EQ(SeekTick(1000, 0.0015), 2);  // 1.5 rounds to even
  EXPECT_EQ(SeekTick(1000, 7.0), 999);
  // A song of no length must give 0; length minus one would give -1.
  EXPECT_EQ(SeekTick(0, 0.5), 0);
  // Progress is in thousandths: 30 of 60 is 500. A position past the end stops at 1000, and a
  // duration of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(MediaProgress(30, 60), 500);
  EXPECT_EQ(MediaProgress(90, 60), 1000);
  EXPECT_EQ(MediaProgress(5, 0), 0);
}

TEST(TransportRules, KitRowsAndMuteCaptions) {
  EXPECT_EQ(KitRow(-1), 0);
  EXPECT_EQ(KitRow(25), 5);
  EXPECT_EQ(KitRow(48), 8);
  EXPECT_EQ(KitRow(7), 0);
  EXPECT_EQ(MuteCaption("Muta guida", 0), "Muta guida: nessuno");
  EXPECT_EQ(MuteCaption("Muta guida", -2), "Muta guida: nessuno");
  EXPECT_EQ(MuteCaption("Muta guida", 16), "Muta guida: canale 16");
  EXPECT_EQ(FormatSemitones(3), "+3");
  EXPECT_EQ(FormatSemitones(-3), "-3");
  EXPECT_EQ(FormatSemitones(0), "0");
}

// The impulse responses the build writes beside the program read in the
// interface's language, Italian and English alike; a user's own file shows
// as it is named in both.
TEST(TransportRules, ShippedImpulseResponsesHaveNamesInBothLanguages) {
  // The ASSERT below returns from the test at once, so the language, which is shared by the whole
  // process, is put back by a destructor.
  struct Guard {
    ~Guard() { SetUiLanguage(ulIT); }
  } guard;
  std::vector<std::string> shipped;
  for (const auto& e : std::filesystem::directory_iterator(VEK_BINARY_DIR "/ir"))
    if (e.path().extension() == ".wav") shipped.push_back(e.path().filename().string());
  ASSERT_EQ(shipped.size(), 3u);
  // Directory order is unspecified, and a set ignores it. Two files sharing one caption would also
  // leave fewer than three entries and fail the comparison below.
  std::set<std::string> english;
  for (const std::string& file : shipped) {
    SCOPED_TRACE(file);
    const std::string name = ChangeFileExt(file, "");
    SetUiLanguage(ulIT);
    EXPECT_EQ(IrCaption(file), name);
    SetUiLanguage(ulEN);
    const std::string en = IrCaption(file);
    EXPECT_NE(en, name);
    english.insert(en);
    SetUiLanguage(ulIT);
    EXPECT_EQ(TrControlText(en), name);  // a switch back to Italian finds the name
  }
  EXPECT_EQ(english, (std::set<std::string>{"Large hall", "Plate", "Small room"}));
  for (TUiLang lang : {ulIT, ulEN}) {
    SetUiLanguage(lang);
    EXPECT_EQ(IrCaption("La mia cantina.WAV"), "La mia cantina");
  }
}

namespace {

// A guitar (program 27) on channel 1 and a bass (program 33) on channel 2.
std::string RangeSong(TempDir& dir, const std::vector<int>& guitar, const std::vector<int>& bass) {
  TrackBuilder t;
  t.Program(0, 0, 27).Program(0, 1, 33);
  for (int n : guitar) t.NoteOn(0, 0, n, 90).NoteOff(120, 0, n);
  for (int n : bass) t.NoteOn(0, 1, n, 90).NoteOff(120, 1, n);
  // Moved down 3, this note 2 would become -1, so counting drums would turn the first warning's 2
  // into 3.
  t.NoteOn(0, 9, 2, 90).NoteOff(10, 9, 2);  // drums never count
  t.EndOfTrack();
  // Every call writes the same path, so a song's warnings must be checked before the next song is
  // built.
  return WriteFixture(dir.File("range.mid"), BuildSmf({t}));
}

}  // namespace

TEST(RangeWarning, CountsOutOfRangeAndRaisedNotes) {
  ScopedEnv lc("LC_ALL", "it_IT.UTF-8");
  SetUiLanguage(ulIT);
  TempDir dir;
  // Down 3: notes 0 and 1 leave the range; guitar 41 and 42 drop below 40.
  const std::string a = RangeSong(dir, {0, 1, 41, 42, 60, 43}, {});
  // 41 and 42 become 38 and 39, while 43 lands on 40 and stays. Notes 0 and 1 count only as out of
  // range, not among the raised guitars too.
  EXPECT_EQ(RangeWarningText(a, -3),
            "Attenzione: 2 note fuori dal registro MIDI con questa tonalità · note sotto "
            "l'estensione alzate d'ottava: chitarre (2)");
  const std::string b = RangeSong(dir, {42}, {29, 30, 50});
  // Guitar 42 becomes 39 and basses 29 and 30 become 26 and 27. Nothing leaves the MIDI range, so
  // the text opens with "Nota".
  EXPECT_EQ(RangeWarningText(b, -3),
            "Nota: note sotto l'estensione alzate d'ottava: chitarre (1) e bassi (2)");
  EXPECT_EQ(RangeWarningText(b, 0), "");
  EXPECT_EQ(RangeWarningText(b, 2), "");
  EXPECT_EQ(RangeWarningText(dir.File("missing.mid"), 2), "");
  const std::string c = RangeSong(dir, {126}, {});
  // 126 raised by 2 is 128, one above the highest MIDI note, 127.
  EXPECT_EQ(RangeWarningText(c, 2), "Attenzione: 1 note fuori dal registro MIDI con questa tonalità");
}

TEST(RangeWarning, ADamagedTrackKeepsTheCountSoFar) {
  TempDir dir;
  TrackBuilder t;
  t.NoteOn(0, 0, 1, 90).NoteOff(10, 0, 1).EndOfTrack();
  auto bytes = BuildSmf({t, t}, {.lengthAdjust = 0});
  // The cut comes after the track lengths are written, so the second track still claims its full
  // size. Note 1 moved by -5 is counted once, from the intact first track.
  bytes.resize(bytes.size() - 6);  // the second track runs past the end
  const std::string p = WriteFixture(dir.File("cut.mid"), bytes);
  EXPECT_EQ(RangeWarningText(p, -5),
            "Attenzione: 1 note fuori dal registro MIDI con questa tonalità");
}
