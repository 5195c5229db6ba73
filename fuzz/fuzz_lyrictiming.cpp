// Lyric timing on arbitrary events, lines, modes and positions, with a
// window that checks every highlight lies inside the text it is given.
#include <cstdint>
#include <string>

#include "app/lyrictiming.h"
#include "fuzz/fuzzreader.h"

namespace {

class CheckingWindow : public vek::TLyricWindow {
 public:
  void SetText(const std::string&) override {}
  void SetKaraokeText(const std::string& text, int32_t s, int32_t l, bool) override {
    // A negative start is accepted whatever the length; otherwise the length must be positive and
    // the end within the text. With 5 bytes and start 3, length 2 passes and 3 traps. The sum is
    // widened to 64 bits so that two large values cannot overflow.
    if (s >= 0 && (l <= 0 || int64_t(s) + l > int64_t(text.size()))) __builtin_trap();
  }
  void SetPlainText(const std::string&) override {}
  void SetSmoothScroll(bool) override {}
  void SetPreview(bool) override {}
  void SetFitText(const std::string&) override {}
};

class Engine : public vek::TPlaybackPosition {
 public:
  int32_t division = 0;
  double bpm = 0;
  int32_t Division() const override { return division; }
  double Bpm() const override { return bpm; }
  int32_t CurrentTick() const override { return 0; }
  int32_t TotalTicks() const override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in{data, size};
  Engine engine;
  // Read as signed, so zero and negative divisions reach the timing code too.
  engine.division = in.Take<int16_t>();
  engine.bpm = in.Take<uint8_t>();
  const int mode = in.Take<uint8_t>() % 4;  // 3: a value outside the three modes
  const bool media = in.Take<uint8_t>() & 1;

  vek::TLyricState state;
  const int events = in.Take<uint8_t>() % 24;
  int32_t time = 0;
  for (int i = 0; i < events; ++i) {
    // Steps run from 0 to 9435 (255 * 37), so event times never decrease but can repeat.
    time += in.Take<uint8_t>() * 37;
    state.LyricEvents.push_back({time, in.Text(15)});
  }
  const int lines = in.Take<uint8_t>() % 6;
  for (int i = 0; i < lines; ++i) {
    // Both numbers are unconstrained, so lines can be out of order, overlapping or negative.
    const int32_t start = in.Take<int32_t>();
    state.SrtLines.push_back({start, in.Take<int32_t>(), in.Text(15)});
  }
  // Ranges from -128 to 127, while the list holds at most 23 events.
  state.LyricCursor = in.Take<int8_t>();

  CheckingWindow window;
  vek::TLyricDisplay display({&window, nullptr}, nullptr);
  const vek::TLyricTiming timing{mode, true, media, &engine};
  while (in.size >= 4) vek::UpdateLyrics(in.Take<int32_t>(), state, timing, display);
  // Runs even when under four bytes remain, so each input gets at least one update, later than
  // every lyric event.
  vek::UpdateLyrics(INT32_MAX, state, timing, display);
  vek::PlaybackCaptions(&engine, nullptr);
  return 0;
}
