// Timed lyric display: at every playback tick, decides what the text windows
// show in the chosen lyric mode (word by word, phrase by phrase, rolling
// three lines) and announces the next line with a countdown. Also the
// position captions of a MIDI song and the minutes:seconds formatter.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/lyrics.h"
#include "app/lyricwindow.h"
#include "common/diagnostics.h"
#include "common/playeroptions.h"

namespace vek {

class TFluidSynthEngine;

// The MIDI engine's position as the lyric display reads it.
class TPlaybackPosition {
 public:
  virtual ~TPlaybackPosition() = default;
  virtual int32_t Division() const = 0;  // ticks per quarter; 0 without a song
  virtual double Bpm() const = 0;        // tempo in force now
  virtual int32_t CurrentTick() const = 0;
  virtual int32_t TotalTicks() const = 0;
  // The tick the listener hears now, behind CurrentTick by the audio
  // output's latency; what the words and the position caption follow.
  virtual int32_t HeardTick() const { return CurrentTick(); }
};

// TPlaybackPosition of the FluidSynth engine.
class TEnginePosition : public TPlaybackPosition {
 public:
  explicit TEnginePosition(const TFluidSynthEngine& engine) : engine_(engine) {}
  int32_t Division() const override;
  double Bpm() const override;
  int32_t CurrentTick() const override;
  int32_t TotalTicks() const override;
  int32_t HeardTick() const override;

 private:
  const TFluidSynthEngine& engine_;
};

// Answers whether a letter of VEK_SKIP asks to leave a step out (the
// program's SkipRequested; tests give their own).
using TSkipRequest = std::function<bool(char letter)>;

// Sends every lyric update to both text windows (either may be absent).
// All but the fit text are left out while skip('L') answers true.
class TLyricDisplay {
 public:
  explicit TLyricDisplay(std::vector<TLyricWindow*> windows, TSkipRequest skip = SkipRequested);

  void DisplayLyricText(const std::string& text);
  void DisplayLyricKaraoke(const std::string& text, int32_t hlStart, int32_t hlLength,
                           bool threeLines);
  void DisplayLyricPreview(const std::string& text);
  void DisplayLyricPlain(const std::string& text);
  void DisplayLyricFitText(const std::string& text);

 private:
  bool Skipped() const;
  template <class F>
  void Each(F f);

  std::vector<TLyricWindow*> windows_;
  TSkipRequest skip_;
};

// What UpdateLyrics reads besides the lyrics.
struct TLyricTiming {
  int32_t Mode = lmPhrase;                     // TLyricsMode
  bool Countdown = true;                       // chkLyricsCountdown
  bool MediaPlaying = false;                   // positions are milliseconds
  const TPlaybackPosition* Engine = nullptr;  // MIDI tempo; may be absent
};

// Ticks (or milliseconds) per second of song: 1000 for media, else
// round(Division x Bpm / 60), 0 when the engine has no song.
int32_t TicksPerSecond(const TLyricTiming& timing);

// Moves state.LyricCursor forward to position and updates the windows.
// Callers set LyricCursor to -1 when the song changes or the position jumps.
void UpdateLyrics(int32_t position, TLyricState& state, const TLyricTiming& timing,
                  TLyricDisplay& display);

// Captions of a MIDI song's position and duration, and the progress 0..1000.
struct TPlaybackCaptions {
  std::string Position;  // lblPlaybackPosition
  std::string Duration;  // lblDuration
  int32_t Progress = 0;  // pbProgress
};
// Nothing to change without an engine or while skip('C') answers true.
std::optional<TPlaybackCaptions> PlaybackCaptions(const TPlaybackPosition* engine,
                                                  const TSkipRequest& skip = SkipRequested);

// "mm:ss" of whole seconds; minutes are not limited to two digits.
std::string FormatMmSs(int64_t milliseconds);

}  // namespace vek
