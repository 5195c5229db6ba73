/*
 * Writes Standard MIDI Files byte by byte from chained calls. The event methods append a delta
 * time and the event's bytes to one body, mostly through Raw or Meta, so the order of the calls is
 * the order in the track. BuildSmf then writes the header and wraps each body in an MTrk chunk,
 * with false counts and lengths where SmfOptions asks for them. No end of track is added on its
 * own: the caller ends each track with EndOfTrack, unless the file should lack it.
 */
#include "tests/support/midibuilder.h"

#include <fstream>
#include <stdexcept>

namespace vektest {

std::vector<uint8_t> VarLen(uint32_t v) {
  std::vector<uint8_t> out;
  // 32 bits make at most five groups of 7 bits.
  uint8_t stack[5];
  int n = 0;
  // The groups are taken from the low end and popped in reverse, so the highest comes first. Only
  // the last byte written has bit 7 clear: 480 is 3 * 128 + 96 and gives 83 60.
  stack[n++] = v & 0x7F;
  while (v >>= 7) stack[n++] = uint8_t(0x80 | (v & 0x7F));
  while (n) out.push_back(stack[--n]);
  return out;
}

void TrackBuilder::Delta(uint32_t d) {
  auto v = VarLen(d);
  body_.insert(body_.end(), v.begin(), v.end());
}

// Channels count from 0 and must stay below 16, as the number is or-ed into the status byte. Notes
// and velocities are not masked, so a value above 127 goes into the file as it is.
TrackBuilder& TrackBuilder::NoteOn(uint32_t d, int ch, int note, int vel) {
  return Raw(d, {uint8_t(0x90 | ch), uint8_t(note), uint8_t(vel)});
}
TrackBuilder& TrackBuilder::NoteOff(uint32_t d, int ch, int note, int vel) {
  return Raw(d, {uint8_t(0x80 | ch), uint8_t(note), uint8_t(vel)});
}
TrackBuilder& TrackBuilder::Control(uint32_t d, int ch, int cc, int value) {
  return Raw(d, {uint8_t(0xB0 | ch), uint8_t(cc), uint8_t(value)});
}
TrackBuilder& TrackBuilder::Program(uint32_t d, int ch, int program) {
  return Raw(d, {uint8_t(0xC0 | ch), uint8_t(program)});
}
TrackBuilder& TrackBuilder::PitchBend(uint32_t d, int ch, int v) {
  // The low seven bits go first: the centre, 8192, is written as 00 40.
  return Raw(d, {uint8_t(0xE0 | ch), uint8_t(v & 0x7F), uint8_t((v >> 7) & 0x7F)});
}
TrackBuilder& TrackBuilder::Tempo(uint32_t d, uint32_t us) {
  // Three bytes, highest first: 500000 gives 07 A1 20. Bits above the 24th are lost.
  return Meta(d, 0x51, std::string{char(us >> 16), char(us >> 8), char(us)});
}
TrackBuilder& TrackBuilder::Meta(uint32_t d, int type, const std::string& data) {
  Delta(d);
  body_.push_back(0xFF);
  body_.push_back(uint8_t(type));
  auto v = VarLen(uint32_t(data.size()));
  body_.insert(body_.end(), v.begin(), v.end());
  body_.insert(body_.end(), data.begin(), data.end());
  return *this;
}
// The length counts only data, so data must bring its own closing F7.
TrackBuilder& TrackBuilder::SysEx(uint32_t d, const std::vector<uint8_t>& data) {
  Delta(d);
  body_.push_back(0xF0);
  auto v = VarLen(uint32_t(data.size()));
  body_.insert(body_.end(), v.begin(), v.end());
  body_.insert(body_.end(), data.begin(), data.end());
  return *this;
}
TrackBuilder& TrackBuilder::Raw(uint32_t d, const std::vector<uint8_t>& bytes) {
  Delta(d);
  return RawBytes(bytes);
}
TrackBuilder& TrackBuilder::RawBytes(const std::vector<uint8_t>& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}
TrackBuilder& TrackBuilder::EndOfTrack(uint32_t d) { return Meta(d, 0x2F, ""); }

namespace {
void Be16(std::vector<uint8_t>& o, int v) {
  o.push_back(uint8_t(v >> 8));
  o.push_back(uint8_t(v));
}
void Be32(std::vector<uint8_t>& o, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(v >> s));
}
}  // namespace

std::vector<uint8_t> BuildSmf(const std::vector<TrackBuilder>& tracks, SmfOptions opt) {
  std::vector<uint8_t> o = {'M', 'T', 'h', 'd'};
  Be32(o, 6);
  Be16(o, opt.format);
  Be16(o, opt.declaredTracks < 0 ? int(tracks.size()) : opt.declaredTracks);
  Be16(o, opt.division);
  for (const auto& t : tracks) {
    o.insert(o.end(), {'M', 'T', 'r', 'k'});
    // The last track is recognised by its address, so t must stay a reference. Only the written
    // length changes, not the body: 20 bytes with an adjustment of -5 declare 15.
    const int64_t adjust = opt.lengthAdjust + (&t == &tracks.back() ? opt.lastLengthAdjust : 0);
    Be32(o, uint32_t(int64_t(t.Body().size()) + adjust));
    o.insert(o.end(), t.Body().begin(), t.Body().end());
  }
  return o;
}

std::string WriteFixture(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Covers the open as well, since a write to a stream that did not open leaves it failed.
  if (!f) throw std::runtime_error("cannot write fixture " + path);
  return path;
}

std::vector<uint8_t> BuildKaraokeSong(int bars, int division) {
  const uint32_t q = uint32_t(division);
  TrackBuilder conductor;
  conductor.Tempo(0, 500000).Meta(0, 0x58, std::string{4, 2, 24, 8}).EndOfTrack(q * 4 * bars);

  TrackBuilder melody;
  melody.TrackName(0, "Melody").Program(0, 0, 0).Control(0, 0, 7, 100);
  // Nine words run against eight notes, so the pairing shifts: beat 8 sings the last word on the
  // first note again.
  static const char* words[] = {"\\Quan", "do ", "la ", "not", "te ", "/can", "ta ", "pia", "no "};
  static const int notes[] = {60, 62, 64, 65, 67, 65, 64, 62};
  uint32_t pending = 0;
  for (int b = 0; b < bars; ++b) {
    for (int beat = 0; beat < 4; ++beat) {
      int i = (b * 4 + beat) % 8;
      melody.Lyric(pending, words[(b * 4 + beat) % 9]);
      // The note sounds for seven eighths of a beat and pending carries the rest to the next
      // event. At 480 ticks that is 420 + 60, so the beats do not drift.
      melody.NoteOn(0, 0, notes[i], 96).NoteOff(q - q / 8, 0, notes[i]);
      pending = q / 8;
    }
  }
  melody.EndOfTrack(pending);

  TrackBuilder bass;
  bass.TrackName(0, "Bass").Program(0, 1, 33);
  pending = 0;
  for (int b = 0; b < bars; ++b) {
    for (int half = 0; half < 2; ++half) {
      bass.NoteOn(pending, 1, b % 2 ? 43 : 36, 90).NoteOff(q * 2 - q / 4, 1, b % 2 ? 43 : 36);
      pending = q / 4;
    }
  }
  bass.EndOfTrack(pending);

  TrackBuilder drums;
  drums.TrackName(0, "Drums");
  pending = 0;
  for (int b = 0; b < bars; ++b) {
    for (int beat = 0; beat < 4; ++beat) {
      int note = beat % 2 ? 38 : 36;
      // A delta of 0 puts both hits on the same tick. They last 120 ticks at 480 a beat, and
      // pending adds the other 360.
      drums.NoteOn(pending, 9, note, 100).NoteOn(0, 9, 42, 80);
      drums.NoteOff(q / 4, 9, note).NoteOff(0, 9, 42);
      pending = q - q / 4;
    }
  }
  drums.EndOfTrack(pending);
  return BuildSmf({conductor, melody, bass, drums}, SmfOptions{1, division});
}

}  // namespace vektest
