// A small Standard MIDI File builder for test fixtures, written
// independently of the production writer so the two can check each other.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vektest {

class TrackBuilder {
 public:
  // Every call takes the delta time in ticks before the event.
  TrackBuilder& NoteOn(uint32_t delta, int ch, int note, int vel);
  TrackBuilder& NoteOff(uint32_t delta, int ch, int note, int vel = 0);
  TrackBuilder& Control(uint32_t delta, int ch, int cc, int value);
  TrackBuilder& Program(uint32_t delta, int ch, int program);
  TrackBuilder& PitchBend(uint32_t delta, int ch, int value14);
  TrackBuilder& Tempo(uint32_t delta, uint32_t usPerQuarter);
  TrackBuilder& Meta(uint32_t delta, int type, const std::string& data);
  TrackBuilder& Lyric(uint32_t delta, const std::string& text) { return Meta(delta, 0x05, text); }
  TrackBuilder& Text(uint32_t delta, const std::string& text) { return Meta(delta, 0x01, text); }
  TrackBuilder& TrackName(uint32_t delta, const std::string& t) { return Meta(delta, 0x03, t); }
  TrackBuilder& SysEx(uint32_t delta, const std::vector<uint8_t>& dataAfterF0);
  // Raw bytes after a delta time: running status, malformed events.
  TrackBuilder& Raw(uint32_t delta, const std::vector<uint8_t>& bytes);
  TrackBuilder& RawBytes(const std::vector<uint8_t>& bytes);  // no delta
  TrackBuilder& EndOfTrack(uint32_t delta = 0);

  const std::vector<uint8_t>& Body() const { return body_; }

 private:
  void Delta(uint32_t d);
  std::vector<uint8_t> body_;
};

struct SmfOptions {
  int format = 1;
  int division = 480;
  int declaredTracks = -1;  // -1 = the number of tracks given
  int64_t lengthAdjust = 0; // added to every MTrk length (negative = truncated)
  int64_t lastLengthAdjust = 0;  // added to the last MTrk's length only
};

std::vector<uint8_t> BuildSmf(const std::vector<TrackBuilder>& tracks, SmfOptions opt = {});
std::vector<uint8_t> VarLen(uint32_t v);
// Writes bytes to a file; returns the path.
std::string WriteFixture(const std::string& path, const std::vector<uint8_t>& bytes);

// A short karaoke song: tempo, a melody on channel 1 with lyrics, a bass on
// channel 2 and drums on channel 10, `bars` bars of 4/4 at 480 ticks.
std::vector<uint8_t> BuildKaraokeSong(int bars = 4, int division = 480);

}  // namespace vektest
