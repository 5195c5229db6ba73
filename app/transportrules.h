// The transport's plain rules: which road a file takes, the key range and
// its caption, which option changes need the song prepared again, the drum
// kits of the kit combo, the mute captions, seek and progress arithmetic.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "common/playeroptions.h"

namespace vek {

// ".mp4", ".mov", ".avi", ".mp3", ".cdg" in any case.
bool IsMediaFile(const std::string& path);
// ".mid", ".midi", ".kar" in any case: the only files of the MIDI road.
bool IsMidiFile(const std::string& path);

// Semitones a song may be transposed by: 3 for a media file, else 12.
int TransposeRange(const std::string& path);
// "+1", "-3", "0".
std::string FormatSemitones(int n);
// The caption of lblTransposeValue (translated).
std::string TransposeCaption(int n);

// True when the song must be prepared again for new to take effect; effect
// switches, the impulse response, reverb, chorus and the range warning
// never need it.
bool OptionsNeedReprocess(const TPlayerOptions& oldOptions, const TPlayerOptions& newOptions);

// The drum-set program of each row of the kit combo (-1 = the song's own).
constexpr std::array<int, 9> KitPrograms = {-1, 0, 8, 16, 24, 25, 32, 40, 48};
// The row showing a stored kit: the last row with that program, else 0.
int KitRow(int program);

// The row of the reverb combo for an impulse-response file: its name
// without extension. The responses shipped beside the program have Italian
// names, which read in the interface's language; a user's own files show
// as they are named.
std::string IrCaption(const std::string& file);

// label + ": nessuno" / ": canale n" (translated; label is given translated).
std::string MuteCaption(const std::string& label, int channel);

// The tick a fraction of the song seeks to: round(total x f), within
// 0..total - 1; f is clamped to 0..1.
int32_t SeekTick(int32_t totalTicks, double fraction);
// Progress 0..1000 of a position within a duration (0 when unknown).
int32_t MediaProgress(double positionSeconds, double durationSeconds);

// Font height (pixels) of the selected song's title: the first of 15..11
// for which 10 x its width <= 18 x (label width - 12), else 10. width(h)
// measures the title at height h.
template <typename Measure>
int TitleFontHeight(int labelWidth, Measure width) {
  for (int h = 15; h >= 11; --h)
    if (10 * int64_t(width(h)) <= 18 * (int64_t(labelWidth) - 12)) return h;
  return 10;
}

}  // namespace vek
