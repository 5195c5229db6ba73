// Writes the seed corpus of the fuzz targets, one folder per target:
//   makecorpus <fuzz/corpus folder>
// Small songs and files shaped like real ones (karaoke MIDI with lyrics,
// MLive SysEx lyrics, a band with programs and bends, an RMID wrapper, an
// MP3 with SYLT and Lyrics3 lyrics, CD+G packets, impulse responses in every
// sample format, an INI profile, a playlist, version texts), the same bytes
// on every run. Files already in a folder that this tool does not write
// (the crash reproducers kept as regression seeds) are left alone.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/midibuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vektest::TrackBuilder;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
void Le(Bytes& o, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
void Be(Bytes& o, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) o.push_back(uint8_t(v >> (8 * i)));
}

// ---- MIDI ----------------------------------------------------------------

// Eight channels with programs, volume and pan, bends and modulation,
// chords a bar apart, a key and a time signature change, drums.
Bytes Band() {
  const int q = 480;
  TrackBuilder conductor;
  conductor.Tempo(0, 600000).Meta(0, 0x58, std::string{4, 2, 24, 8}).Meta(0, 0x59, std::string{2, 0});
  conductor.Meta(q * 8, 0x58, std::string{3, 2, 24, 8}).Tempo(0, 450000).EndOfTrack(q * 6);
  TrackBuilder band;
  band.TrackName(0, "Band");
  const int programs[8] = {0, 25, 33, 48, 56, 65, 73, 88};
  for (int ch = 0; ch < 8; ++ch)
    band.Program(0, ch, programs[ch]).Control(0, ch, 7, 90 + ch).Control(0, ch, 10, 16 * ch);
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {65, 69, 72}, {67, 71, 74}};
  for (int bar = 0; bar < 8; ++bar) {
    const int* c = chords[bar % 4];
    for (int k = 0; k < 3; ++k) band.NoteOn(0, 0, c[k], 80).NoteOn(0, 3, c[k] - 12, 60);
    band.NoteOn(0, 2, c[0] - 24, 100).NoteOn(0, 5, c[2] + 12, 90);
    band.PitchBend(q, 5, 8192 + 1500).Control(0, 1, 1, 40).NoteOn(0, 1, c[1], 70);
    band.PitchBend(q, 5, 8192).NoteOff(q, 1, c[1]).NoteOff(0, 5, c[2] + 12);
    for (int k = 0; k < 3; ++k) band.NoteOff(k == 0 ? q : 0, 0, c[k]).NoteOff(0, 3, c[k] - 12);
    band.NoteOff(0, 2, c[0] - 24);
  }
  band.EndOfTrack(0);
  TrackBuilder drums;
  for (int beat = 0; beat < 32; ++beat)
    drums.NoteOn(beat == 0 ? 0 : q / 2, 9, beat % 2 ? 38 : 36, 100).NoteOff(q / 2, 9, beat % 2 ? 38 : 36);
  drums.EndOfTrack(0);
  return vektest::BuildSmf({conductor, band, drums});
}

// A format 0 karaoke file in the text-event style: @T titles, "/" and "\"
// line marks, running status for the notes, 96 ticks a quarter.
Bytes TextKaraoke() {
  TrackBuilder t;
  t.Text(0, "@KMIDI KARAOKE FILE").Text(0, "@TCanzone").Text(0, "@LITA").Tempo(0, 500000);
  t.Program(0, 0, 4).Program(0, 1, 32);
  const char* words[] = {"\\Can", "ta ", "con ", "me", "/o", "gni ", "se", "ra"};
  for (int i = 0; i < 8; ++i) {
    t.Text(i == 0 ? 0 : 12, words[i]).Raw(0, {0x90, uint8_t(62 + i), 100});
    t.Raw(84, {uint8_t(62 + i), 0});  // running status: a note-on of velocity 0
    t.NoteOn(0, 1, 38, 90).NoteOff(48, 1, 38);
  }
  t.EndOfTrack(96);
  return vektest::BuildSmf({t}, {0, 96});
}

// MLive lyrics: text lines in SysEx F0 00 20 24 00 <4..7> ... F7, the line
// command (type 8 with controller 98) and syllable steps on controller 31.
Bytes MLive() {
  auto line = [](int slot, const std::string& text) {
    Bytes b = {0x00, 0x20, 0x24, 0x00, uint8_t(slot)};
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0xF7);
    return b;
  };
  const Bytes command = {0x00, 0x20, 0x24, 0x00, 0x08, 0xF7};
  TrackBuilder t;
  t.Tempo(0, 500000).Program(0, 0, 0);
  t.SysEx(0, line(4, "Vo la re oh oh")).SysEx(0, line(5, "can ta re oh oh oh"));
  int bytes = 0;
  for (int l = 0; l < 2; ++l) {
    t.SysEx(240, command).Control(0, 0, 98, 8);
    const int syllables[2][5] = {{2, 4, 6, 8, 10}, {3, 5, 7, 9, 11}};
    for (int s : syllables[l]) t.Control(120, 0, 31, s).NoteOn(0, 0, 60 + s, 90).NoteOff(100, 0, 60 + s);
    bytes += 5;
  }
  t.SysEx(10, {0x00, 0x20, 0x24, 0x00, 0x09, 0xF7}).Control(0, 0, 98, 9).EndOfTrack(bytes);
  return vektest::BuildSmf({t});
}

// An RMID file: the karaoke song inside a RIFF "RMID" data chunk.
Bytes Rmid(const Bytes& smf) {
  Bytes o = Of("RIFF");
  Le(o, 4 + 8 + smf.size() + (smf.size() & 1), 4);
  o = Cat(o, Of("RMIDdata"));
  Le(o, smf.size(), 4);
  o = Cat(o, smf);
  if (smf.size() & 1) o.push_back(0);
  return o;
}

// A track that claims more bytes than the file holds, in SMPTE time.
Bytes Truncated() {
  TrackBuilder t;
  t.Tempo(0, 400000).NoteOn(0, 0, 60, 100).Lyric(0, "Ciao").NoteOff(200, 0, 60).EndOfTrack(0);
  vektest::SmfOptions o;
  o.division = 0xE728;  // -25 frames, 40 ticks a frame
  o.lengthAdjust = 9;
  return vektest::BuildSmf({t, t}, o);
}

std::map<std::string, Bytes> MidiSeeds() {
  const Bytes karaoke = vektest::BuildKaraokeSong(4, 480);
  return {{"karaoke.kar", karaoke}, {"karaoke96.mid", vektest::BuildKaraokeSong(2, 96)},
          {"band.mid", Band()},     {"textkaraoke.kar", TextKaraoke()},
          {"mlive.mid", MLive()},   {"karaoke.rmi", Rmid(karaoke)},
          {"truncated.mid", Truncated()}};
}

// Songs whose bytes FluidSynth's reader reads otherwise than ours, or past
// its limits: the preparation writes them afresh or refuses them.
std::map<std::string, Bytes> DamagedSeeds() {
  TrackBuilder conductor, notes;
  conductor.Tempo(0, 400000).Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOff(400, 0, 60).EndOfTrack();
  notes.Program(0, 1, 19).NoteOn(480, 1, 64, 100).NoteOff(400, 1, 64).EndOfTrack();
  const Bytes song = vektest::BuildSmf({conductor, notes});
  const size_t second = 14 + 8 + conductor.Body().size();
  auto length = [&](size_t at, uint32_t v) {
    Bytes f = song;
    for (int k = 0; k < 4; ++k) f[at + 4 + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    return f;
  };
  auto other = [&](uint32_t v) {
    Bytes f = song;
    Bytes chunk = Of("XFIH");
    Be(chunk, v, 4);
    chunk = Cat(chunk, {1, 2, 3, 4});
    f.insert(f.begin() + 14, chunk.begin(), chunk.end());
    return f;
  };
  TrackBuilder tiny, slow;
  tiny.Tempo(0, 1).EndOfTrack();
  slow.Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOff(32767, 0, 60).EndOfTrack();
  std::vector<TrackBuilder> many(130);
  many[129].Program(0, 3, 19).NoteOn(0, 3, 67, 100).NoteOff(480, 3, 67);
  for (TrackBuilder& t : many) t.EndOfTrack();
  Bytes header = song;
  header[4] = 0xFF;
  TrackBuilder overSysEx;
  overSysEx.NoteOn(0, 0, 60, 100).SysEx(0, {0x7E, 0x7F, 0xF7}).Raw(480, {60, 0}).EndOfTrack();
  TrackBuilder endFirst, longNumber, ringing;
  endFirst.Tempo(0, 400000).EndOfTrack().NoteOn(0, 0, 60, 100).NoteOff(400, 0, 60).EndOfTrack();
  longNumber.Program(0, 1, 19).NoteOn(480, 1, 64, 100).NoteOff(400, 1, 64);
  longNumber.RawBytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x91, 65, 100}).EndOfTrack();
  ringing.Tempo(0, 14).Program(0, 0, 19).NoteOn(0, 0, 60, 100).EndOfTrack(480);
  // A chunk named as a track after the declared ones, holding a system byte.
  const Bytes after = Cat(song, {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xF5, 0, 0});
  // Damage FluidSynth's reader reads on past: a text meta running past its
  // track's end, a track starting on a data byte, a last event cut by the
  // track's length after a huge delta; notes after an end of track beside a
  // stray system byte; a marker last with no end of track.
  TrackBuilder pastEnd = conductor, dataFirst, hugeDelta = notes, afterEnd, stray, marker;
  pastEnd.RawBytes({0x00, 0xFF, 0x01, 0x40, 'l', 'a'});
  dataFirst.RawBytes({0x00, 0x3C, 0x40}).RawBytes(notes.Body());
  hugeDelta.RawBytes({0x9F, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00});
  Bytes cut = vektest::BuildSmf({conductor, hugeDelta});
  for (int k = 0; k < 4; ++k)
    cut[second + 4 + size_t(k)] = uint8_t((hugeDelta.Body().size() - 3) >> (24 - 8 * k));
  afterEnd.Program(0, 1, 19).NoteOn(0, 1, 64, 100).NoteOff(400, 1, 64).EndOfTrack();
  afterEnd.NoteOn(0, 1, 67, 100).NoteOff(400, 1, 67).EndOfTrack();
  stray.RawBytes({0x00, 0xF5}).EndOfTrack();
  marker.Tempo(0, 400000).Program(0, 0, 19).NoteOn(0, 0, 60, 100).Meta(480, 0x06, "m");
  return {{"other-chunk-minus-4.mid", other(0xFFFFFFFC)},
          {"end-of-track-first.mid", vektest::BuildSmf({endFirst})},
          {"six-byte-delta.mid", vektest::BuildSmf({conductor, longNumber})},
          {"tempo-14us-never-ended.mid", vektest::BuildSmf({ringing})},
          {"track-chunk-after-the-tracks.mid", after},
          {"other-chunk-first.mid", other(4)},
          {"track-length-top-bit.mid", length(14, 0x80000000)},
          {"second-track-length-ff.mid", length(second, 0xFFFFFFFF)},
          {"tempo-1us-32767.mid", vektest::BuildSmf({tiny, slow}, {1, 32767})},
          {"tracks-130.mid", vektest::BuildSmf(many)},
          {"header-length-ff000006.mid", header},
          {"running-status-over-sysex.mid", vektest::BuildSmf({overSysEx})},
          {"meta-past-its-track.mid", vektest::BuildSmf({pastEnd, notes})},
          {"data-byte-first.mid", vektest::BuildSmf({conductor, dataFirst})},
          {"cut-after-a-huge-delta.mid", cut},
          {"notes-after-end-of-track.mid", vektest::BuildSmf({conductor, afterEnd, stray})},
          {"marker-last-no-end.mid", vektest::BuildSmf({marker})}};
}

// ---- media files -----------------------------------------------------------

Bytes SyncSafe(uint32_t v) {
  return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
}

// An ID3v2 tag (version 3 or 4) with a SYLT frame of millisecond times,
// then a few silent MPEG frames, a Lyrics3v2 tag and an ID3v1 tag.
Bytes Mp3(int version) {
  Bytes sylt = {0, 'i', 't', 'a', 2, 1};  // Latin-1, "ita", milliseconds, lyrics
  sylt = Cat(sylt, Of(std::string("Testo", 6)));
  const char* lines[] = {"Quando ", "la ", "notte\n", "canta ", "piano"};
  for (int i = 0; i < 5; ++i) {
    sylt = Cat(sylt, Of(std::string(lines[i]) + '\0'));
    Be(sylt, 1000 + 700 * uint64_t(i), 4);
  }
  Bytes frames;
  auto frame = [&](const char* id, const Bytes& body) {
    frames = Cat(frames, Of(id));
    if (version == 4)
      frames = Cat(frames, SyncSafe(uint32_t(body.size())));
    else
      Be(frames, body.size(), 4);
    frames = Cat(frames, {0, 0});
    frames = Cat(frames, body);
  };
  frame("TIT2", Cat({0}, Of("Canzone")));
  frame("SYLT", sylt);
  frames.resize(frames.size() + 16, 0);  // padding
  Bytes o = {'I', 'D', '3', uint8_t(version), 0, 0};
  o = Cat(o, SyncSafe(uint32_t(frames.size())));
  o = Cat(o, frames);
  for (int f = 0; f < 3; ++f) {  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
    o = Cat(o, {0xFF, 0xFB, 0x90, 0x64});
    o.resize(o.size() + 413, 0);
  }
  const std::string lyr = "[00:01.00]Quando la notte\r\n[00:03.50]canta piano\r\n[00:05.00]\xE8 sera";
  char head[16];
  std::snprintf(head, sizeof head, "%05zu", lyr.size());
  const std::string tag = "LYRICSBEGININD0000210LYR" + std::string(head) + lyr;
  std::snprintf(head, sizeof head, "%06zu", tag.size());
  o = Cat(o, Of(tag + head + "LYRICS200"));
  Bytes v1 = Of("TAGCanzone");
  v1.resize(128, 0);
  return Cat(o, v1);
}

// CD+G: a head of playback times (count - 1, top bit set: render the
// screen; then 16-bit hundredths), then
// packets that set colours, clear the screen and border, draw and XOR
// tiles, scroll and copy.
Bytes Cdg() {
  Bytes o = {0x83};
  for (int16_t t : {150, 20, -100, 3000}) Le(o, uint16_t(t), 2);
  auto packet = [&o](uint8_t instruction, Bytes data) {
    data.resize(16, 0);
    Bytes p = {0x09, instruction, 0, 0};
    p = Cat(p, data);
    p.resize(24, 0);
    o = Cat(o, p);
  };
  Bytes colours;
  for (int i = 0; i < 8; ++i) colours = Cat(colours, {uint8_t(i * 7 & 0x3F), uint8_t(i * 5 & 0x3F)});
  packet(30, colours);
  packet(31, colours);
  packet(1, {2, 0});
  packet(2, {5});
  for (int i = 0; i < 20; ++i) {
    Bytes tile = {uint8_t(i % 16), uint8_t((i + 3) % 16), uint8_t(2 + i % 14), uint8_t(1 + i % 48)};
    for (int r = 0; r < 12; ++r) tile.push_back(uint8_t((0x15 << (r % 2)) & 0x3F));
    packet(i % 3 ? 6 : 38, tile);
  }
  packet(20, {3, 0x12, 0x05});
  packet(24, {0, 0x21, 0x0A});
  for (int i = 0; i < 12; ++i) o.resize(o.size() + 24, 0);  // empty packets: time passes
  return o;
}

// ---- impulse responses ---------------------------------------------------

// A short decaying click train as a WAV file of the given sample format
// (tag 1 = PCM, 3 = float, 0xFFFE = extensible over PCM).
Bytes Wav(int tag, int bits, int channels, int rate, int frames) {
  Bytes data;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      double v = (i % (7 + c) == 0 ? 0.8 : -0.1) * (1.0 - double(i) / frames);
      if (i == 0) v = 1.0;
      if (tag == 3) {
        if (bits == 32) {
          float f = float(v);
          uint32_t u;
          std::memcpy(&u, &f, 4);
          Le(data, u, 4);
        } else {
          uint64_t u;
          std::memcpy(&u, &v, 8);
          Le(data, u, 8);
        }
      } else if (bits == 8) {
        data.push_back(uint8_t(128 + int(v * 127)));
      } else {
        const double scale = double((1ull << (bits - 1)) - 1);
        Le(data, uint64_t(int64_t(v * scale)), bits / 8);
      }
    }
  }
  Bytes fmt;
  Le(fmt, uint64_t(tag), 2);
  Le(fmt, uint64_t(channels), 2);
  Le(fmt, uint64_t(rate), 4);
  Le(fmt, uint64_t(rate) * uint64_t(channels * bits / 8), 4);
  Le(fmt, uint64_t(channels * bits / 8), 2);
  Le(fmt, uint64_t(bits), 2);
  if (tag == 0xFFFE) {
    Le(fmt, 22, 2);
    Le(fmt, uint64_t(bits), 2);
    Le(fmt, channels == 1 ? 4 : 3, 4);
    fmt = Cat(fmt, {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
  }
  Bytes o = Of("RIFF");
  Le(o, 4 + 8 + fmt.size() + 8 + 4 + 8 + data.size(), 4);
  o = Cat(o, Of("WAVEfmt "));
  Le(o, fmt.size(), 4);
  o = Cat(o, fmt);
  o = Cat(o, Of("LIST"));  // a chunk the loader skips
  Le(o, 4, 4);
  o = Cat(o, Of("INFO"));
  o = Cat(o, Of("data"));
  Le(o, data.size(), 4);
  return Cat(o, data);
}

// ---- texts and records ---------------------------------------------------

const char kIni[] =
    "[Profile]\r\nVersion=1.0.0.0\r\n\r\n[SoundFont]\r\nlin=/usr/share/sounds/sf2/FluidR3_GM.sf2\r\n"
    "[Playback]\r\nTranspose=-3\r\nMuteGuideChannel=4\r\n; a comment\r\n"
    "[Lyrics]\r\nMode=2\r\nCountdown=0\r\n[MidiOptions]\r\nGuitarLevel=2\r\nReverb=Sala grande.wav\r\n"
    "DrumStereo=1\r\n[General]\r\nLast = /home/utente/Musica/Canzone.kar \r\n";

const char kPlaylist[] =
    "/home/utente/Musica,Canzone.kar\n/home/utente/Musica/Rock,\"Una, due.mid\"\n"
    "Sottocartella,\"Il \"\"titolo\"\".mp3\"\r\n\"/media/disco\",\"riga\ndoppia.kar\"\n"
    "solo un campo\n/tmp,Brano.cdg\n";

// The desktop's folder names, as xdg-user-dirs writes them, with a few of
// the forms a hand-edited file may hold; the playlist target reads the
// music folder from its input too.
const char kUserDirs[] =
    "# This file is written by xdg-user-dirs-update\n"
    "XDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n"
    "XDG_MUSIC_DIR=\"$HOME/Musica\"\n"
    "export XDG_MUSIC_DIR='/srv/la mia musica' # a comment\n"
    "XDG_MUSIC_DIR=${HOME}/Le\\ \"mie\"\\ canzoni\r\n"
    "XDG_VIDEOS_DIR=\"$HOME/Video\"\n";

// The layout's record: font size, client size, highlight, then the lyric
// text and, after a zero byte, the text the font is fitted to.
Bytes Layout(uint8_t font, uint16_t w, uint16_t h, int32_t start, int32_t length, const std::string& text) {
  Bytes o = {font};
  Le(o, w, 2);
  Le(o, h, 2);
  Le(o, uint32_t(start), 4);
  Le(o, uint32_t(length), 4);
  return Cat(o, Of(text));
}

// The lyric timing's record: division, tempo, mode, media flag, lyric
// events (a time step and a short text each), subtitle lines, the cursor,
// then the playback positions.
Bytes Timing(int16_t division, uint8_t mode) {
  Bytes o;
  Le(o, uint16_t(division), 2);
  o = Cat(o, {120, mode, 0});
  const char* words[] = {"\\Quan", "do ", "la ", "not", "te\n", "/can", "ta"};
  o.push_back(7);
  for (const char* w : words) {
    o.push_back(13);
    o.push_back(uint8_t(std::strlen(w)));
    o = Cat(o, Of(w));
  }
  o.push_back(2);
  for (int i = 0; i < 2; ++i) {
    Le(o, uint32_t(1000 * i), 4);
    Le(o, uint32_t(1000 * i + 900), 4);
    const std::string t = i ? "seconda riga" : "prima riga";
    o.push_back(uint8_t(t.size()));
    o = Cat(o, Of(t));
  }
  o.push_back(0);
  for (int32_t t : {0, 400, 481, 1000, 2500, 2400, 9000}) Le(o, uint32_t(t), 4);
  return o;
}

// ---- the folders ---------------------------------------------------------

void Put(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  vektest::WriteFixture((dir / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makecorpus <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::map<std::string, Bytes> midi = MidiSeeds();

  // Targets that take a MIDI file as it stands.
  for (const char* t : {"fuzz_chords", "fuzz_balance", "fuzz_family", "fuzz_guidechannel",
                        "fuzz_trackreader", "fuzz_midifix", "fuzz_midiprep", "fuzz_midireaders",
                        "fuzz_rangewarning", "lyrics_midi_fuzz", "lyrics_mlive_fuzz"})
    for (const auto& [name, bytes] : midi) Put(root / t, name, bytes);
  for (const auto& [name, bytes] : DamagedSeeds()) Put(root / "fuzz_midiprep", name, bytes);
  // The family pass's own band, bent by a few changes (first byte 6).
  Put(root / "fuzz_family", "band-changes", {6, 3, 0, 12, 40, 2, 100, 9, 3, 2});
  // The track parser takes the bytes themselves as a track body.
  TrackBuilder body;
  body.NoteOn(0, 0, 60, 100).Raw(10, {62, 90}).Lyric(0, "la").NoteOff(100, 0, 60).EndOfTrack(0);
  Put(root / "fuzz_midireaders", "track-body", body.Body());
  TrackBuilder longBody;
  longBody.NoteOn(0, 0, 60, 100).RawBytes({0x80, 0x80, 0x80, 0x80, 0x05, 0x3C, 0x00}).EndOfTrack();
  Put(root / "fuzz_midireaders", "track-body-long-number", longBody.Body());

  // The rearrangement and the touch-up read two bytes of choices first:
  // style and melody mask, or swing, Latin feel and mask.
  const Bytes choices[] = {{0, 1}, {4, 0x30}, {9, 0x01}, {13, 0x90}};
  int k = 0;
  for (const auto& [name, bytes] : midi) {
    const Bytes& c = choices[size_t(k++) % 4];
    Put(root / "fuzz_rearrangement", name, Cat(c, bytes));
    Put(root / "fuzz_touchup", name, Cat({uint8_t(c[0] & 3), c[1]}, bytes));
  }

  Put(root / "cdg_fuzz", "song.cdg", Cdg());
  Put(root / "id3lyrics_fuzz", "song-v23.mp3", Mp3(3));
  Put(root / "id3lyrics_fuzz", "song-v24.mp3", Mp3(4));
  Put(root / "id3lyrics_fuzz", "song.lrc", Of("[ti:Canzone]\n[00:01.00]Quando\n[00:02.50][01:00.00]la notte\n"));
  Put(root / "irloader", "pcm8-mono.wav", Wav(1, 8, 1, 22050, 600));
  Put(root / "irloader", "pcm16-stereo.wav", Wav(1, 16, 2, 44100, 800));
  Put(root / "irloader", "pcm24-stereo.wav", Wav(1, 24, 2, 44100, 700));
  Put(root / "irloader", "pcm32-mono.wav", Wav(1, 32, 1, 96000, 900));
  Put(root / "irloader", "float32-stereo-48k.wav", Wav(3, 32, 2, 48000, 800));
  Put(root / "irloader", "float64-mono.wav", Wav(3, 64, 1, 44100, 500));
  Put(root / "irloader", "extensible24.wav", Wav(0xFFFE, 24, 2, 44100, 600));
  Put(root / "inifile_fuzz", "profile.ini", Of(kIni));
  Put(root / "playlist_fuzz", "list.pli", Of(kPlaylist));
  Put(root / "playlist_fuzz", "songs", Of("casa/Canzone.kar/Musica\x01x/a,b/\"q\".mid"));
  Put(root / "playlist_fuzz", "user-dirs.dirs", Of(kUserDirs));
  Put(root / "update_fuzz", "version.txt", Of("\xEF\xBB\xBF# versioni\r\nwindows=1.2.0.0\r\nlinux=1.2.3.4\r\n"));
  Put(root / "update_fuzz", "plain.txt", Of("2.0.10\n"));
  Put(root / "update_fuzz", "pair", Of(std::string("1.10.0.2\0" "1.9.99", 16)));
  Put(root / "fuzz_karaokelayout", "page",
      Layout(24, 640, 480, 8, 5, std::string("Quando la notte canta piano\nogni sera\0Quando la notte", 53)));
  Put(root / "fuzz_karaokelayout", "narrow", Layout(40, 90, 200, -3, 400, "una parola lunghissima e\tpoi"));
  Put(root / "fuzz_lyrictiming", "midi", Timing(480, 0));
  Put(root / "fuzz_lyrictiming", "srt", Timing(96, 2));
  return 0;
}
