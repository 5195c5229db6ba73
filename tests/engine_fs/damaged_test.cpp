// Damaged songs on the play road. Whatever the file, FluidSynth is handed a
// song our own reader reads whole, written within FluidSynth's reader, or
// Play refuses the file as damaged: never a hang, a song of length 0, a
// note lost, silence made up, or a position outside the song. A damaged
// file can make FluidSynth's reader loop for ever, so every song here is
// played in a child process that an alarm ends: a hang fails the row.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <utility>

#include "common/files.h"
#include "common/i18n.h"
#include "common/playeroptions.h"
#include "engine/fluidsynth_binding.h"
#include "engine/fluidsynth_prepare.h"
#include "midi/midicorrector.h"
#include "pipeline/midifix.h"
#include "tests/engine_fs/enginetestutil.h"
#include "tests/support/readerwords.h"

using namespace vek;
using namespace vektest;

namespace {

using Bytes = std::vector<uint8_t>;

void WriteAll(int fd, const std::string& text) {
  for (size_t off = 0; off < text.size();) {
    const ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += size_t(n);
  }
}

// Runs body in a forked child that an alarm of `seconds` ends (0: body sets
// its own); true when the child returned. What the body wrote to the file
// descriptor it is given, then what it answered, comes back in failures.
bool RunInChild(unsigned seconds, const std::function<std::string(int fd)>& body,
                std::string& failures) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(seconds);
    try {
      WriteAll(fds[1], body(fds[1]));
    } catch (const std::exception& e) {
      WriteAll(fds[1], std::string("exception: ") + e.what());
    }
    _exit(0);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  failures.clear();
  while ((n = read(fds[0], buf, sizeof buf)) > 0) failures.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint32_t Be32At(const Bytes& b, size_t i) {
  return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3];
}
void PutBe32At(Bytes& b, size_t i, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}
// Where chunk n (0: the first after the header) starts, by true lengths.
size_t ChunkAt(const Bytes& b, int n) {
  size_t pos = 14;
  for (int k = 0; k < n; ++k) pos += 8 + Be32At(b, pos + 4);
  return pos;
}
Bytes WithChunk(Bytes b, int before, const char* tag, uint32_t lengthField, const Bytes& body) {
  Bytes chunk(tag, tag + 4);
  chunk.resize(8);
  PutBe32At(chunk, 4, lengthField);
  chunk.insert(chunk.end(), body.begin(), body.end());
  b.insert(b.begin() + ptrdiff_t(ChunkAt(b, before)), chunk.begin(), chunk.end());
  return b;
}
Bytes WithTrackLength(Bytes b, int track, uint32_t lengthField) {
  PutBe32At(b, ChunkAt(b, track) + 4, lengthField);
  return b;
}

// One note of a song: its channel, key and tick; every note lasts five
// sixths of a quarter, on the organ.
struct Note {
  int channel, key;
  int64_t tick;
};

struct Row {
  const char* what;
  Bytes bytes;
  std::vector<Note> notes;  // empty: Play refuses the file as damaged
  int division = 480;
  double bpm = 150;
  int transpose = 0;
};

void AddNote(TrackBuilder& t, int64_t& at, const Note& n, int division) {
  t.NoteOn(uint32_t(n.tick - at), n.channel, n.key, 100);
  t.NoteOff(uint32_t(division * 5 / 6), n.channel, n.key);
  at = n.tick + division * 5 / 6;
}

// Tracks of the song: the first holds the tempo, then every track holds the
// notes given for it (by index), each on its organ channel.
Bytes Song(uint32_t tempo, int tracks, const std::map<int, std::vector<Note>>& notes,
           int division = 480) {
  std::vector<TrackBuilder> t(static_cast<size_t>(tracks));
  t[0].Tempo(0, tempo);
  for (const auto& [index, list] : notes) {
    for (const Note& n : list) t[size_t(index)].Program(0, n.channel, 19);
    int64_t at = 0;
    for (const Note& n : list) AddNote(t[size_t(index)], at, n, division);
  }
  for (TrackBuilder& b : t) b.EndOfTrack();
  return BuildSmf(t, {1, division});
}

std::vector<Row> Rows() {
  const std::vector<Note> four = {{0, 60, 0}, {0, 62, 480}, {1, 64, 960}, {1, 65, 1440}};
  const std::map<int, std::vector<Note>> split = {{0, {four[0], four[1]}}, {1, {four[2], four[3]}}};
  std::vector<Row> rows;
  const Bytes song = Song(400000, 2, split);
  rows.push_back({"a chunk of another kind before the first track, its length -4",
                  WithChunk(song, 0, "XFIH", 0xFFFFFFFC, {0, 0, 0, 0}), {}});
  rows.push_back({"the first track's length with its top bit set (80 00 00 00)",
                  WithTrackLength(song, 0, 0x80000000), four});
  rows.push_back({"the first track's length FF FF FF FF", WithTrackLength(song, 0, 0xFFFFFFFF),
                  four});
  rows.push_back({"after a good track, a track's length FF FF FF FF",
                  WithTrackLength(song, 1, 0xFFFFFFFF), four});
  rows.push_back({"a chunk of another kind, of a true length, before the first track",
                  WithChunk(song, 0, "XFIH", 4, {1, 2, 3, 4}), four});

  const int slow = 32767;
  std::vector<Note> spread;
  for (const Note& n : four) spread.push_back({n.channel, n.key, n.tick / 480 * slow});
  rows.push_back({"a tempo of 1 us a quarter at division 32,767",
                  Song(1, 2, {{1, spread}}, slow), spread, slow, 120});

  std::vector<Note> wide = {{0, 60, 0}, {1, 62, 480}, {2, 64, 960}, {3, 65, 1440}};
  rows.push_back({"130 tracks, notes in the 2nd, 65th, 129th and 130th",
                  Song(400000, 130, {{1, {wide[0]}}, {64, {wide[1]}}, {128, {wide[2]}},
                                     {129, {wide[3]}}}),
                  wide});

  Bytes longHeader = song;
  PutBe32At(longHeader, 4, 0xFF000006);
  Row up{"a header length of FF 00 00 06, 2 semitones up", longHeader, four};
  up.transpose = 2;
  rows.push_back(up);

  // What follows the declared tracks no reader plays: the song plays at
  // another key as at its own.
  Row system{"after the tracks, a chunk named as a track holding a system byte, 3 up",
             WithChunk(song, 2, "MTrk", 4, {0, 0xF5, 0, 0}), four};
  system.transpose = 3;
  rows.push_back(system);
  Row cut{"after the tracks, a chunk named as a track, its length past the end, 2 down",
          WithChunk(song, 2, "MTrk", 64, {0, 0x90, 60}), four};
  cut.transpose = -2;
  rows.push_back(cut);

  // An end of track at tick 0 ahead of every note leaves nothing to play.
  TrackBuilder early;
  early.Tempo(0, 400000).EndOfTrack().Program(0, 0, 19).NoteOn(0, 0, 60, 100);
  early.NoteOff(400, 0, 60).EndOfTrack();
  rows.push_back({"an end of track at tick 0 before the notes", BuildSmf({early}), {}});
  TrackBuilder ahead;
  ahead.Program(0, 1, 19).EndOfTrack().NoteOn(960, 1, 64, 100).NoteOff(400, 1, 64).EndOfTrack();
  std::vector<TrackBuilder> firstPlays(2);
  firstPlays[0].Tempo(0, 400000).Program(0, 0, 19);
  int64_t at = 0;
  for (int k = 0; k < 2; ++k) AddNote(firstPlays[0], at, four[size_t(k)], 480);
  firstPlays[0].EndOfTrack();
  firstPlays[1] = ahead;
  rows.push_back({"an end of track at tick 0 in the second track only",
                  BuildSmf(firstPlays, {1, 480}), {four[0], four[1]}});

  // A number longer than four bytes: the track ends there, as at a cut,
  // and the notes before it play at their times.
  std::vector<TrackBuilder> longer(2);
  longer[0].Tempo(0, 400000).Program(0, 0, 19);
  at = 0;
  for (int k = 0; k < 2; ++k) AddNote(longer[0], at, four[size_t(k)], 480);
  longer[0].EndOfTrack();
  longer[1].Program(0, 1, 19).NoteOn(960, 1, 64, 100).NoteOff(400, 1, 64);
  longer[1].RawBytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x91, 65, 100});
  longer[1].NoteOff(960, 1, 65).EndOfTrack();  // read on, it would end past the song
  rows.push_back({"a six-byte delta in the second track after its first note",
                  BuildSmf(longer, {1, 480}), {four[0], four[1], four[2]}});

  // Damage read as FluidSynth reads it would take the tracks after it, or
  // make up silence: the song plays as our reader reads it, each track
  // ended at its own end.
  std::vector<Note> eight, sixteen;
  for (int k = 0; k < 8; ++k) eight.push_back({1, 60 + k, 960 + 480 * k});
  for (int k = 0; k < 8; ++k) sixteen.push_back({0, 48 + k, 480 * k});
  sixteen.insert(sixteen.end(), eight.begin(), eight.end());
  auto notesOf = [](std::vector<Note> from, const std::vector<Note>& more) {
    from.insert(from.end(), more.begin(), more.end());
    return from;
  };
  // The tempo track first, then a track of the notes given for each.
  auto tracksOf = [](std::vector<std::vector<Note>> notes) {
    std::vector<TrackBuilder> t(notes.size() + 1);
    t[0].Tempo(0, 400000);
    for (size_t k = 0; k < notes.size(); ++k) {
      int64_t from = 0;
      for (const Note& n : notes[k]) t[k + 1].Program(0, n.channel, 19);
      for (const Note& n : notes[k]) AddNote(t[k + 1], from, n, 480);
    }
    return t;
  };
  const Bytes pastTheEnd[] = {{0x00, 0xFF, 0x01, 0x40, 'l', 'a'}, {0x00, 0xF0, 0x40, 0x7E}};
  for (const Bytes& damaged : pastTheEnd) {
    const bool meta = damaged[1] == 0xFF;
    auto t = tracksOf({{four[0], four[1]}, eight});
    t[1].RawBytes(damaged);
    t[2].EndOfTrack();
    t[0].EndOfTrack();
    rows.push_back({meta ? "two notes, then a text meta whose length runs past its track's end"
                         : "two notes, then a SysEx whose length runs past its track's end",
                    BuildSmf(t, {1, 480}), notesOf({four[0], four[1]}, eight)});
  }
  {
    auto t = tracksOf({eight});
    t[0].RawBytes(pastTheEnd[0]);
    t[1].EndOfTrack();
    rows.push_back({"a text meta in the tempo track whose length runs past the track's end",
                    BuildSmf(t, {1, 480}), eight});
  }
  {
    // FluidSynth's reader gives the data byte the status of the event
    // before it, the tempo track's end of track: a meta that swallows the
    // notes after it. Ours drops the event and reads on.
    auto t = tracksOf({{sixteen.begin(), sixteen.begin() + 8}, eight});
    TrackBuilder first;
    first.RawBytes({0x00, 0x3C, 0x40}).RawBytes(t[1].Body());
    t[1] = first;
    for (TrackBuilder& b : t) b.EndOfTrack();
    rows.push_back({"a track that starts with a data byte before any status, then notes",
                    BuildSmf(t, {1, 480}), sixteen});
  }
  {
    // The track's stated length ends after the last event's delta, the
    // event's bytes stand after it: FluidSynth reads the event whole, 67
    // million ticks on; our reader ends the track at its stated end.
    auto t = tracksOf({four});
    t[0].EndOfTrack();
    t[1].RawBytes({0x9F, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00});
    Bytes cut = BuildSmf(t, {1, 480});
    const size_t second = ChunkAt(cut, 1);
    PutBe32At(cut, second + 4, Be32At(cut, second + 4) - 3);
    rows.push_back({"a last event cut by its track's length after a huge delta", cut, four});
  }
  {
    // A top-bit length: the first track runs up to the next track's
    // header, which FluidSynth's reading takes for the event of the delta
    // that ends the track.
    auto t = tracksOf({{four[0], four[1]}, {four[2], four[3]}});
    t[1] = TrackBuilder().Tempo(0, 400000).RawBytes(t[1].Body());
    t[1].RawBytes({0x9F, 0xFF, 0xFF, 0x7F});
    t[2].EndOfTrack();
    Bytes topBit = BuildSmf({t[1], t[2]}, {1, 480});
    PutBe32At(topBit, 14 + 4, 0x80000000);
    rows.push_back({"a first track of a top-bit length ending in a delta, no end of track",
                    topBit, four});
  }
  {
    // An end of track in the middle ends the track, whatever the other
    // tracks hold: beside a stray system byte too.
    const std::vector<Note> early = {{0, 60, 0}, {0, 62, 480}, {0, 64, 960}, {0, 65, 1440}};
    auto t = tracksOf({early});
    t[0].EndOfTrack();
    t[1].EndOfTrack();
    for (int k = 0; k < 4; ++k) t[1].NoteOn(k ? 80 : 240, 0, 72 + k, 100).NoteOff(400, 0, 72 + k);
    t[1].EndOfTrack();
    rows.push_back({"notes after an end of track in the middle", BuildSmf(t, {1, 480}), early});
    TrackBuilder stray;
    stray.RawBytes({0x00, 0xF5}).EndOfTrack();
    t.push_back(stray);
    rows.push_back({"notes after an end of track in the middle, a stray system byte beside",
                    BuildSmf(t, {1, 480}), early});
  }
  return rows;
}

// Plays one row through the engine on manual audio, bare or with the
// default passes; answers what went wrong.
std::string PlayRow(const Row& row, bool passes, const std::string& path) {
  std::ostringstream out;
  WriteFixture(path, row.bytes);
  TFluidSynthEngine e;
  e.SetTestHooks(ManualHooks());
  if (passes) e.MidiFixOptions = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
  const bool played = e.Play(path, TestSoundFont(), row.transpose, false, false);
  if (row.notes.empty()) {
    if (played) out << "played a song our reader cannot read; length " << e.TotalTicks() << "\n";
    else if (e.LastError() != Tr("Il file MIDI è danneggiato e non si può suonare"))
      out << "refused with: " << e.LastError() << "\n";
    return out.str();
  }
  if (!played) return "refused with: " + e.LastError() + "\n";

  int64_t songEnd = 0;
  for (const Note& n : row.notes) songEnd = std::max(songEnd, n.tick + row.division * 5 / 6);
  if (e.TotalTicks() < songEnd || e.TotalTicks() > songEnd + row.division)
    out << "length " << e.TotalTicks() << " for a song of " << songEnd << "\n";

  // The file FluidSynth reads holds every note, at its key.
  uint16_t division = 0;
  TArrayEventi played_;
  if (!ReadMidiFileEvents(e.PlayedFile(), division, played_)) out << "played file unreadable\n";
  for (const Note& n : row.notes) {
    const int key = n.key + row.transpose;
    const bool there = std::any_of(played_.begin(), played_.end(), [&](const TEventoMidi& ev) {
      return IsNoteOn(ev) && ev.Channel == n.channel && ev.Data1 == key;
    });
    if (!there) out << "the played file lacks key " << key << " on channel " << n.channel << "\n";
  }
  // Bare, it holds no note beyond them: none of a track after its end.
  const auto ons = std::count_if(played_.begin(), played_.end(), IsNoteOn);
  if (!passes && size_t(ons) != row.notes.size())
    out << "the played file holds " << ons << " notes for " << row.notes.size() << "\n";

  const double msPerTick = 60000.0 / row.bpm / row.division;
  const double endMs = double(songEnd) * msPerTick;
  std::vector<float> audio;
  int64_t lowest = 0, highest = 0;
  double bpm = 0;
  auto nowMs = [&] { return double(audio.size() / 2) * 1000.0 / 44100.0; };
  while (e.IsPlaying() && nowMs() < endMs + 8000) {
    Pump(e, 1, &audio);
    if (bpm == 0) bpm = e.Bpm();
    for (const int32_t tick : {e.CurrentTick(), e.HeardTick()}) {
      lowest = std::min<int64_t>(lowest, tick);
      highest = std::max<int64_t>(highest, int64_t(tick) - e.TotalTicks());
    }
  }
  if (lowest < 0) out << "position " << lowest << "\n";
  if (highest > 0) out << "position " << highest << " past the end\n";
  if (e.IsPlaying()) out << "still playing " << nowMs() - endMs << " ms after the song\n";
  if (bpm != row.bpm) out << "tempo " << bpm << " BPM\n";
  for (const Note& n : row.notes) {
    const double from = double(n.tick) * msPerTick + 60;
    const double to = double(n.tick + row.division * 5 / 6) * msPerTick - 60;
    double sum = 0;
    size_t count = 0;
    for (size_t i = size_t(from * 44.1) * 2; i < size_t(to * 44.1) * 2 && i < audio.size(); ++i) {
      sum += double(audio[i]) * audio[i];
      ++count;
    }
    const double rms = count ? std::sqrt(sum / double(count)) : 0;
    if (rms <= 0.005 * FinaleGainAt(e.Finale(), to / 1000))
      out << "key " << n.key << " silent (" << rms << ")\n";
  }
  return out.str();
}

// The shapes that slipped past the last rounds, each played bare and with
// the default passes, in a child that an alarm ends.
TEST(DamagedSong, PlaysAsOurReaderReadsItOrIsRefusedAsDamaged) {
  TempDir dir;
  for (const Row& row : Rows()) {
    for (bool passes : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.what << (passes ? ", default passes" : ", bare"));
      std::string failures;
      const bool returned = RunInChild(
          120, [&](int) { return PlayRow(row, passes, dir.File("damaged.mid")); }, failures);
      EXPECT_TRUE(returned) << "Play or the song never ended";
      EXPECT_EQ(failures, "");
    }
  }
}

// FluidSynth's reader keeps no event for a marker or a key signature: a
// track that ends on one, with no end of track after it, ends for its
// player at its last event kept, at the first tick when that is all the
// song holds. Such a song is judged, and played, at the length our reader
// reads. So is a song whose gap between two notes, over an event our
// reader drops, is longer than one delta holds.
TEST(DamagedSong, TheSongHandedOnLastsAsOurReaderReadsIt) {
  TrackBuilder ringing, ended, gap;
  ringing.Tempo(0, 400000).Program(0, 0, 19).NoteOn(0, 0, 60, 100).Meta(480, 0x06, "m");
  ended.Tempo(0, 400000).Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOff(400, 0, 60);
  ended.Meta(560, 0x59, std::string(2, '\0'));
  gap.Tempo(0, 400000).Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOff(400, 0, 60);
  gap.RawBytes({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0xC5, 60});  // a key above 127: dropped
  gap.NoteOn(100, 0, 62, 100).NoteOff(400, 0, 62).EndOfTrack();
  const struct {
    const char* what;
    Bytes bytes;
    int32_t ticks;  // as our reader reads the song
  } cases[] = {
      {"a note at tick 0, a marker at tick 480, no end of track", BuildSmf({ringing}), 480},
      {"a note from 0 to 400, a key signature at 960, no end of track", BuildSmf({ended}), 960},
      {"a gap of a whole delta and more over an event dropped", BuildSmf({gap}),
       400 + 0x0FFFFFFF + 500},
  };
  TempDir dir;
  for (const auto& c : cases) {
    for (bool passes : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (passes ? ", default passes" : ", bare"));
      std::string failures;
      const bool returned = RunInChild(120, [&](int) {
        std::ostringstream out;
        const std::string path = WriteFixture(dir.File("lasts.mid"), c.bytes);
        TFluidSynthEngine e;
        e.SetTestHooks(ManualHooks());
        if (passes) e.MidiFixOptions = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
        if (!e.Play(path, TestSoundFont(), 0, false, false)) return "refused: " + e.LastError();
        if (e.TotalTicks() != c.ticks) out << "length " << e.TotalTicks() << "\n";
        return out.str();
      }, failures);
      EXPECT_TRUE(returned) << "Play never returned";
      EXPECT_EQ(failures, "");
    }
  }
}

// The fastest tempo the preparation keeps at 480 ticks a quarter (14 us),
// and an organ note never ended: FluidSynth's player counts its clock for
// as long as the note sounds. Bare the note rings for ever; the song still
// ends, and its position stays within the song as long as it plays.
TEST(DamagedSong, ARingOutThatNeverEndsEndsBeforeTheClockRunsOut) {
  TrackBuilder t;
  t.Tempo(0, 14).Program(0, 0, 19).NoteOn(0, 0, 60, 100).EndOfTrack(480);
  const Bytes song = BuildSmf({t});
  TempDir dir;
  for (bool passes : {false, true}) {
    SCOPED_TRACE(passes ? "default passes" : "bare");
    std::string failures;
    const bool returned = RunInChild(120, [&](int) {
      std::ostringstream out;
      const std::string path = WriteFixture(dir.File("ringing.mid"), song);
      TFluidSynthEngine e;
      e.SetTestHooks(ManualHooks());
      if (passes) e.MidiFixOptions = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
      if (!e.Play(path, TestSoundFont(), 0, false, false)) return "refused: " + e.LastError();
      // Unmended, the clock passes 2^31 about 62 s into the ring-out.
      const int limit = BlocksFor(75);
      int blocks = 0;
      for (; e.IsPlaying() && blocks < limit; ++blocks) {
        Pump(e, 1);
        for (const int32_t tick : {e.CurrentTick(), e.HeardTick()})
          if (tick < 0 || tick > e.TotalTicks())
            out << "position " << tick << " of " << e.TotalTicks() << "\n";
        if (!out.str().empty()) break;
      }
      if (e.IsPlaying()) out << "still playing after " << blocks << " blocks\n";
      return out.str();
    }, failures);
    EXPECT_TRUE(returned) << "Play or the song never ended";
    EXPECT_EQ(failures, "");
  }
}

// ---- FluidSynth's own player against the prepared song ----

// Damaged songs drawn from a seeded generator: lengths wrong either way or
// with the top bit set, chunks of other kinds before, between and after the
// tracks, chunks named as tracks after them holding bytes that are no
// events, truncation, running status across tracks and over metas and
// SysEx, numbers of 5 to 7 bytes, declared track counts above and below the
// chunks, tempos of 0, 1 and 2 bytes and tiny tempos, end-of-track events
// at tick 0 before the notes and in the middle of a track, notes never
// ended, stray system bytes, a last text meta or SysEx whose length runs
// past its track's end, a last event cut by the track's length after a
// huge delta, and tracks ending in a marker with no end of track.
class TDamagedSongs {
 public:
  explicit TDamagedSongs(uint32_t seed) : rng_(seed) {}

  Bytes Next() {
    const int divisions[] = {96, 480, 480, 960, 32767, 0};
    const int division = divisions[Pick(Chance(3) ? 6 : 5)];
    const int tracks = Chance(2) ? 130 : 1 + Pick(4);
    int declared = tracks;
    if (Chance(15)) declared = std::max(0, tracks + Pick(5) - 2);
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(tracks > 1), uint8_t(declared >> 8),
               uint8_t(declared), uint8_t(division >> 8), uint8_t(division)};
    if (Chance(4)) PutBe32At(b, 4, 0xFF000006);
    for (int t = 0; t < tracks; ++t) {
      if (Chance(8)) Alien(b);
      Chunk(b, "MTrk", Track(t == 0, division == 0 ? 480 : division));
    }
    if (Chance(10)) Alien(b);
    if (Chance(10)) Alien(b, "MTrk");
    if (Chance(8)) b.resize(14 + size_t(Pick(int(b.size()) - 13)));
    return b;
  }

 private:
  int Pick(int n) { return n <= 1 ? 0 : int(rng_() % uint32_t(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // A chunk whose length field is true, a few bytes off either way, has its
  // top bit set, or reads -4.
  void Chunk(Bytes& b, const char* tag, const Bytes& body) {
    // A track whose stated length leaves out its last event keeps that
    // length: the event read, the song would last hours by every reader.
    const uint32_t cut = std::exchange(cut_, 0);
    uint32_t length = uint32_t(body.size()) - cut;
    const int kind = cut ? 100 : Pick(100);
    if (kind < 6) length += uint32_t(1 + Pick(4));
    else if (kind < 12) length -= std::min<uint32_t>(length, uint32_t(1 + Pick(4)));
    else if (kind < 16) length = 0x80000000u | uint32_t(rng_());
    else if (kind < 18) length = 0xFFFFFFFCu;
    b.insert(b.end(), tag, tag + 4);
    b.resize(b.size() + 4);
    PutBe32At(b, b.size() - 4, length);
    b.insert(b.end(), body.begin(), body.end());
  }
  void Alien(Bytes& b, const char* tag = nullptr) {
    Bytes body(size_t(Pick(9)));
    for (uint8_t& c : body) c = uint8_t(rng_());
    Chunk(b, tag ? tag : Chance(50) ? "XFIH" : "JUNK", body);
  }
  void Delta(Bytes& b, uint32_t d) {
    if (Chance(3)) {  // 5 to 7 bytes: beyond what FluidSynth's reader takes
      b.insert(b.end(), size_t(4 + Pick(3)), uint8_t(0x80 | Pick(2)));
      b.push_back(uint8_t(d & 0x7F));
      return;
    }
    const Bytes v = VarLen(d);
    b.insert(b.end(), v.begin(), v.end());
  }
  void Meta(Bytes& b, uint8_t type, const Bytes& data) {
    b.push_back(0xFF);
    b.push_back(type);
    b.push_back(uint8_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
  }
  void Tempo(Bytes& b) {
    const int kind = Pick(6);
    if (kind == 0) return Meta(b, 0x51, {0, 0, 0});
    if (kind == 1) return Meta(b, 0x51, {uint8_t(Pick(256))});
    if (kind == 2) return Meta(b, 0x51, {0x07, 0xA1});
    if (kind == 3) return Meta(b, 0x51, {0, 0, uint8_t(1 + Pick(40))});  // tiny
    const uint32_t t = uint32_t(250000 + Pick(600000));
    Meta(b, 0x51, {uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)});
  }

  Bytes Track(bool first, int division) {
    Bytes b;
    uint8_t running = 0;
    if (!first && Chance(10)) {  // data first: the status of the track before
      Delta(b, 0);
      b.insert(b.end(), {uint8_t(48 + Pick(24)), 90});
    }
    if (first && Chance(70)) {
      Delta(b, 0);
      Tempo(b);
    }
    if (Chance(4)) {  // the track's end ahead of its notes
      Delta(b, 0);
      Meta(b, 0x2F, {});
    }
    const int events = 1 + Pick(10);
    for (int k = 0; k < events; ++k) {
      if (k > 0 && Chance(3)) {  // an end of track in the middle, notes after it
        Delta(b, 0);
        Meta(b, 0x2F, {});
      }
      if (Chance(2)) {  // a stray system byte
        Delta(b, 0);
        b.insert(b.end(), {uint8_t(0xF1 + Pick(6)), 0});
      }
      Delta(b, Chance(30) ? 0 : uint32_t(Pick(division / 4 + 1)));
      const int kind = Pick(10);
      if (kind < 5) {
        const uint8_t status = uint8_t(0x90 | Pick(4)), key = uint8_t(48 + Pick(24));
        if (status != running || Chance(50)) b.push_back(status);
        running = status;
        b.insert(b.end(), {key, uint8_t(1 + Pick(126))});
        if (Chance(5)) continue;  // a note never ended
        Delta(b, uint32_t(1 + Pick(division / 4 + 1)));
        b.insert(b.end(), {key, 0});  // its note-off under running status
      } else if (kind == 5) {
        running = uint8_t(0xC0 | Pick(4));
        b.insert(b.end(), {running, uint8_t(Pick(128))});
      } else if (kind == 6) {
        const uint8_t types[] = {0x05, 0x01, 0x06};
        Meta(b, types[Pick(3)], {'l', 'a'});
        if (running && Chance(50)) {  // running status over the meta
          Delta(b, 0);
          b.push_back(uint8_t(48 + Pick(24)));
          if ((running & 0xE0) != 0xC0) b.push_back(0);
        }
      } else if (kind == 7) {
        Tempo(b);
      } else if (kind == 8) {
        b.insert(b.end(), {uint8_t(Chance(80) ? 0xF0 : 0xF7), 3, 0x7E, 0x7F, 0xF7});
      } else {
        b.insert(b.end(), {0xB0, 7, uint8_t(Pick(128))});
        running = 0xB0;
      }
    }
    const int end = Pick(100);
    if (end < 4) {  // a last event whose length runs past the track's end
      Delta(b, 0);
      const uint8_t length = uint8_t(8 + Pick(60));
      if (end < 2) b.insert(b.end(), {0xF0, length, 0x7E});
      else b.insert(b.end(), {0xFF, 0x01, length, 'l', 'a'});
    } else if (end < 8) {  // the stated length ends after a huge delta
      b.insert(b.end(), {0x9F, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00});
      cut_ = 3;
    } else if (end < 12) {  // a marker last, no end of track
      Delta(b, uint32_t(1 + Pick(division)));
      Meta(b, 0x06, {'m'});
    } else if (end >= 20) {
      Delta(b, 0);
      Meta(b, 0x2F, {});
    }
    return b;
  }

  std::mt19937 rng_;
  uint32_t cut_ = 0;  // bytes of the track's last event its stated length leaves out
};

// What FluidSynth's own player gives from a file on a synthesiser without
// audio or SoundFont, rendered until it is done or ten minutes of sample
// time have passed.
struct TPlayerRun {
  std::multiset<std::pair<int, int>> NoteOns;  // channel, key
  bool Done = false;
  int64_t Lowest = 0;      // lowest position seen
  int64_t Backwards = 0;   // the furthest the position went back
  int64_t Total = 0;
};

int RecordNoteOn(void* data, TFluidMidiEvent* event) {
  const TFluidApi& api = FluidApi();
  if (api.fluid_midi_event_get_type(event) == 0x90 && api.fluid_midi_event_get_velocity(event) > 0)
    static_cast<TPlayerRun*>(data)->NoteOns.insert(
        {api.fluid_midi_event_get_channel(event), api.fluid_midi_event_get_key(event)});
  return kFluidOk;
}

void Quiet(int, const char*, void*) {}

TPlayerRun RunFluidPlayer(const std::string& path) {
  const TFluidApi& api = FluidApi();
  for (int level = 0; level <= 4; ++level) api.fluid_set_log_function(level, Quiet, nullptr);
  TPlayerRun run;
  TFluidSettings* settings = api.new_fluid_settings();
  api.fluid_settings_setint(settings, "synth.reverb.active", 0);
  api.fluid_settings_setint(settings, "synth.chorus.active", 0);
  TFluidSynth* synth = api.new_fluid_synth(settings);
  TFluidPlayer* player = api.new_fluid_player(synth);
  api.fluid_player_set_playback_callback(player, RecordNoteOn, &run);
  if (api.fluid_player_add(player, path.c_str()) == kFluidOk &&
      api.fluid_player_play(player) == kFluidOk) {
    constexpr int kFrames = 4096;
    std::vector<float> l(kFrames), r(kFrames);
    float* out[2] = {l.data(), r.data()};
    int64_t last = 0;
    for (int64_t frames = 0; frames < int64_t(600) * 44100; frames += kFrames) {
      api.fluid_synth_process(synth, kFrames, 0, nullptr, 2, out);
      const int64_t tick = api.fluid_player_get_current_tick(player);
      run.Lowest = std::min(run.Lowest, tick);
      run.Backwards = std::max(run.Backwards, last - tick);
      last = tick;
      if (api.fluid_player_get_status(player) != kFluidPlayerPlaying) {
        run.Done = true;
        break;
      }
    }
    run.Total = api.fluid_player_get_total_ticks(player);
  }
  api.delete_fluid_player(player);
  api.delete_fluid_synth(synth);
  api.delete_fluid_settings(settings);
  return run;
}

std::string Describe(const TPlayerRun& run) {
  std::ostringstream out;
  out << run.Done << ' ' << run.Lowest << ' ' << run.Backwards << ' ' << run.Total;
  for (const auto& [channel, key] : run.NoteOns) out << ' ' << channel << ' ' << key;
  return out.str();
}
TPlayerRun Parse(const std::string& text) {
  std::istringstream in(text);
  TPlayerRun run;
  in >> run.Done >> run.Lowest >> run.Backwards >> run.Total;
  for (int channel, key; in >> channel >> key;) run.NoteOns.insert({channel, key});
  return run;
}

// How many generated songs a run plays: VEK_DAMAGED_SONGS, else 300.
int SongCount() {
  const char* text = std::getenv("VEK_DAMAGED_SONGS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 300;
}

// Runs each(k) for every k below count in forked children, one line of
// answer per k, an alarm of `seconds` on each. A child that dies or hangs
// on one k leaves no answer for it, and the next child goes on after it.
std::vector<std::optional<std::string>> RunEachInChildren(
    int count, unsigned seconds, const std::function<std::string(int)>& each) {
  std::vector<std::optional<std::string>> answers(static_cast<size_t>(count));
  for (int from = 0; from < count;) {
    std::string text;
    const bool returned = RunInChild(0, [&](int fd) {
      for (int k = from; k < count; ++k) {
        alarm(seconds);
        WriteAll(fd, each(k) + "\n");
      }
      return std::string();
    }, text);
    int k = from;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      answers[size_t(k++)] = text.substr(at, nl - at);
    from = returned ? count : k + 1;
  }
  return answers;
}

// The key song n is prepared at: its own, 2 up or 3 down.
int KeyOf(int n) { return n % 3 == 0 ? 0 : n % 3 == 1 ? 2 : -3; }

// A note of the unprepared song as the song prepared at song n's key plays it.
std::pair<int, int> AtKey(std::pair<int, int> note, int n) {
  if (note.first != 9) note.second = std::clamp(note.second + KeyOf(n), 0, 127);
  return note;
}

// Our reader's reading of a song: its notes (channel, key) and its last
// tick, every track ended at its end of track.
struct TOwnReading {
  std::multiset<std::pair<int, int>> NoteOns;
  int64_t Ticks = 0;
};

TOwnReading ReadOwn(const std::string& path) {
  TOwnReading own;
  uint16_t division = 0;
  TArrayEventi events;
  if (!ReadMidiFileEvents(path, division, events)) return own;
  for (const TEventoMidi& e : events) {
    own.Ticks = std::max(own.Ticks, e.Tick);
    if (IsNoteOn(e)) own.NoteOns.insert({e.Channel, e.Data1});
  }
  return own;
}

// Checks what FluidSynth's own player gave from each prepared song against
// our reader's reading of the song as it stands. A song is refused only
// when our reader finds nothing to play in it (no note, or every event at
// the first tick). Bare, FluidSynth plays exactly the notes our reader
// reads, at the key asked, and lasts no longer than our reader reads it;
// with the passes, a note the song doubles or the cleanup drops may go or
// come, and a note never ended is ended after the last event, so only the
// bare songs are held to every note and to our reader's length.
void CheckPreparedSongs(int count, const std::vector<TOwnReading>& own,
                        const std::vector<std::optional<std::string>>& after, bool passes) {
  int refused = 0, rewritten = 0;
  for (int n = 0; n < count; ++n) {
    const auto& prepared = after[size_t(n)];
    const TOwnReading& ours = own[size_t(n)];
    SCOPED_TRACE(testing::Message() << "song " << n << ": " << prepared.value_or("(no answer)")
                                    << "; our reader: " << ours.NoteOns.size() << " notes, "
                                    << ours.Ticks << " ticks");
    ASSERT_TRUE(prepared.has_value()) << "the prepared song never ended";
    if (prepared->rfind("refused ", 0) == 0) {
      ++refused;
      EXPECT_EQ(*prepared, "refused " + Tr("Il file MIDI è danneggiato e non si può suonare"));
      EXPECT_TRUE(ours.NoteOns.empty() || ours.Ticks == 0)
          << "refused a song our reader reads " << ours.NoteOns.size() << " notes of";
      continue;
    }
    if (prepared->rfind("new ", 0) == 0) ++rewritten;
    std::istringstream words(*prepared);
    std::string how, within;
    words >> how >> within;
    EXPECT_EQ(within, "within") << "FluidSynth reads the prepared song otherwise than we do";
    std::string rest;
    std::getline(words, rest);
    const TPlayerRun played = Parse(rest);
    EXPECT_TRUE(played.Done);
    EXPECT_GE(played.Lowest, 0);
    EXPECT_EQ(played.Backwards, 0);
    if (!played.NoteOns.empty()) {
      EXPECT_GT(played.Total, 0) << "a song of length 0 said to play";
    }
    if (!passes) {
      EXPECT_LE(played.Total, ours.Ticks) << "silence the song does not hold";
      std::multiset<std::pair<int, int>> atKey;
      for (const auto& note : ours.NoteOns) atKey.insert(AtKey(note, n));
      for (const auto& note : atKey)
        EXPECT_EQ(played.NoteOns.count(note), atKey.count(note))
            << "channel " << note.first << " key " << note.second;
      EXPECT_EQ(played.NoteOns.size(), atKey.size()) << "notes our reader does not read";
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%d damaged songs, %s: %d rewritten, %d refused\n", count,
              passes ? "default passes" : "bare", rewritten, refused);
}


// Each generated song is prepared, bare (every pass off) and then with the
// default passes, two songs of three at another key, and read by
// FluidSynth's own player, in a child with an alarm: it returns, the
// prepared bytes are within FluidSynth's reader, its position stays at or
// after 0 and never goes back, the bare prepared song plays exactly the
// notes our reader reads in the song as it stands, at the key asked, and
// lasts no longer than our reader reads it. A song is
// refused only as damaged, and only when our reader finds nothing to play.
TEST(DamagedSong, FluidSynthsOwnPlayerLosesNoNoteOfAPreparedSong) {
  std::string error;
  ASSERT_TRUE(LoadFluidLibrary(error)) << error;
  TempDir dir;
  TDamagedSongs songs(20261214);
  const int count = SongCount();
  std::vector<std::string> paths;
  for (int n = 0; n < count; ++n)
    paths.push_back(WriteFixture(dir.File("song" + std::to_string(n) + ".mid"), songs.Next()));

  std::vector<TOwnReading> own;
  for (const std::string& path : paths) own.push_back(ReadOwn(path));
  // Prepared as Play prepares it: the bytes alone, or then the default
  // passes, whose files FluidSynth reads in their place.
  const std::optional<TMidiFixOptions> noPasses;
  const std::optional<TMidiFixOptions> defaultPasses =
      BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
  ASSERT_FALSE(PrivateTempFolder().empty());  // made once, before the children
  auto prepared = [&](const std::optional<TMidiFixOptions>& passes) {
    return RunEachInChildren(count, 60, [&](int n) {
      std::string current, temp, fixed;
      try {
        PrepareMidi(current, paths[size_t(n)], KeyOf(n), temp);
      } catch (const TMidiPrepareError& e) {
        return std::string("refused ") + e.what();
      }
      const bool changed = current != paths[size_t(n)];
      if (passes) {
        TMidiFixOptions options = *passes;
        options.Transpose = KeyOf(n);
        if (MidiFix(current, paths[size_t(n)], options, fixed)) current = fixed;
      }
      std::string bytes;
      const bool within = ReadMidiFileBytes(current, bytes) && WithinFluidSynthReader(bytes);
      const std::string played = Describe(RunFluidPlayer(current));
      for (const std::string& file : {temp, fixed})
        if (!file.empty()) DeleteFileIfExists(file);
      return std::string(changed ? "new " : "same ") + (within ? "within " : "outside ") + played;
    });
  };

  for (const auto& passes : {noPasses, defaultPasses}) {
    SCOPED_TRACE(passes ? "default passes" : "bare");
    CheckPreparedSongs(count, own, prepared(passes), passes.has_value());
    if (HasFailure()) break;
  }
}

// Plays the first third of the generator's songs (100 unless
// VEK_DAMAGED_SONGS says) through the engine on
// manual audio with TimGM6mb, every pass off, on our own callback and, for
// a fifth of them, on FluidSynth's own driver, in a child with an alarm.
// Whatever notes it leaves sounding, a song Play takes ends within the
// ring-out's bound after its last event, counted in rendered blocks from
// the block in which its position reaches its length; its position never
// leaves the song and is then at its length; the output is silent after
// it. A song refused is refused as damaged.
TEST(DamagedSong, EveryGeneratedSongEndsWithinTheRingOut) {
  std::string error;
  ASSERT_TRUE(LoadFluidLibrary(error)) << error;
  TempDir dir;
  TDamagedSongs songs(20261214);
  const int count = std::max(1, SongCount() / 3);
  std::vector<std::string> paths;
  for (int n = 0; n < count; ++n)
    paths.push_back(WriteFixture(dir.File("song" + std::to_string(n) + ".mid"), songs.Next()));
  ASSERT_FALSE(PrivateTempFolder().empty());  // made once, before the children
  for (const bool nodsp : {false, true}) {
    SCOPED_TRACE(nodsp ? "FluidSynth's own driver" : "our own callback");
    const int played = nodsp ? std::max(1, count / 5) : count;
    const auto answers = RunEachInChildren(played, 120, [&](int n) {
      ScopedEnv env("VEK_NODSP", nodsp ? "1" : nullptr);
      TFluidSynthEngine e;
      e.SetTestHooks(ManualHooks());
      if (!e.Play(paths[size_t(n)], TestSoundFont(), KeyOf(n), false, false))
        return "refused " + e.LastError();
      const TEnding end = PlayToTheEnd(e, kRingOutLongestSeconds + 5);
      std::ostringstream out;
      out << end.reached << ' ' << end.ended << ' ' << end.tick << ' ' << end.heardTick << ' '
          << end.total << ' ' << end.lowest << ' ' << end.highest << ' ' << end.afterPeak;
      return out.str();
    });
    int refused = 0;
    for (int n = 0; n < played; ++n) {
      const auto& answer = answers[size_t(n)];
      SCOPED_TRACE(testing::Message() << "song " << n << ": " << answer.value_or("(no answer)"));
      ASSERT_TRUE(answer.has_value()) << "Play or the song never ended";
      if (answer->rfind("refused ", 0) == 0) {
        ++refused;
        EXPECT_EQ(*answer, "refused " + Tr("Il file MIDI è danneggiato e non si può suonare"));
        continue;
      }
      std::istringstream in(*answer);
      TEnding end;
      in >> end.reached >> end.ended >> end.tick >> end.heardTick >> end.total >> end.lowest >>
          end.highest >> end.afterPeak;
      ASSERT_GE(end.reached, 0) << "the song never reached its length";
      ASSERT_GE(end.ended, 0) << "still playing " << kRingOutLongestSeconds + 5
                              << " s after the song's last event";
      EXPECT_LE(end.ended - end.reached, BlocksFor(kRingOutLongestSeconds) + 1);
      EXPECT_EQ(end.tick, end.total);
      EXPECT_EQ(end.heardTick, end.total);
      EXPECT_GE(end.lowest, 0);
      EXPECT_LE(end.highest, end.total);
      EXPECT_LT(end.afterPeak, 1e-3) << "a note still sounds after the end";
      if (HasFailure()) break;
    }
    std::printf("%d damaged songs, %s: %d refused\n", played,
                nodsp ? "FluidSynth's own driver" : "our own callback", refused);
    if (HasFailure()) break;
  }
}

// The words the window shows come from the reading the music comes from:
// for every generated song (lyric and text metas among its damage, in the
// tracks and in the chunks after them), the lyric scan holds the lyric and
// text events and the note-ons of the declared tracks as our reader reads
// them.
TEST(DamagedSong, TheWordsShownAreThoseOurReaderReads) {
  TDamagedSongs songs(20261214);
  const int count = SongCount();
  int withWords = 0;
  for (int n = 0; n < count; ++n) {
    const Bytes song = songs.Next();
    const std::string bytes(song.begin(), song.end());
    SCOPED_TRACE(testing::Message() << "song " << n);
    TMidiLyricScan scan;
    ASSERT_TRUE(ScanMidiLyrics(bytes, scan));
    const TReaderWords reader = ReadWordsAsOurReader(bytes);
    auto same = [](const TLyricEvents& a, const TLyricEvents& b) {
      return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                        [](const TLyricEvent& x, const TLyricEvent& y) {
                          return x.Time == y.Time && x.Text == y.Text;
                        });
    };
    EXPECT_TRUE(same(scan.Lyrics, reader.Lyrics))
        << scan.Lyrics.size() << " lyric events against " << reader.Lyrics.size();
    EXPECT_TRUE(same(scan.TextEvents, reader.TextEvents))
        << scan.TextEvents.size() << " text events against " << reader.TextEvents.size();
    EXPECT_EQ(scan.NoteOnTicks, reader.NoteOnTicks);
    withWords += !reader.Lyrics.empty();
    if (HasFailure()) break;
  }
  std::printf("%d damaged songs, %d with words\n", count, withWords);
}

}  // namespace
