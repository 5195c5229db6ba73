// Turning loaded lyric events into display lines: repair of files that mark
// lines badly or not at all, the 7-word/40-character line limit, and the
// timed display lines with the text that sizes the font.
//
// A line break is always a '/' in front of the text of the event that begins
// a line. Lengths are bytes of the stored text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "app/lyrics.h"

namespace vek {

// Decides whether the events need help and gives it: syllable files with no
// breaks at all are split into phrases at timing gaps; files whose events
// hold several words are cut into one event per word, timed on the melody
// channel's note-ons when one matches, else spread evenly. Files that carry
// a '/' or '\' anywhere, or a CR or LF between the words of a text, are left
// alone; a CR or LF at either end of a text is trimmed with the blanks and
// does not count. engineDivision is used when the state has no resolution of
// its own (0 = none: 480).
void RepairLyricSegmentation(TLyricState& state, int32_t engineDivision);

// Runs of vowel-like bytes (a e i o u y in either case, digits, bytes >= $80).
int CountSyllables(std::string_view word);

// The note-ons of one channel that fall in a word window: First is the index
// of the first tick >= start - division/8; Count the ticks from there that
// are below end, stopping at a jump of more than 2 * division.
struct TNoteWindow {
  int32_t First = 0;
  int32_t Count = 0;
};
TNoteWindow CountNotesInWindow(const TLyricTickArr& ticks, int64_t start, int64_t end,
                               int32_t division);

// Breaks a syllable file into phrases: at every gap of 5/2 beats or more
// between words, then recursively inside phrases longer than 46 characters
// at the widest gap that leaves 12 characters or more on each side.
void SplitPhrasesByGaps(TLyricEvents& events, int32_t division);

// Inserts breaks so that no line holds more than 7 words or 40 characters
// (8 short words stay together; a single leftover word joins its line).
void LimitLineLength(TLyricEvents& events);

// Rebuilds state.SrtLines and state.FitText from state.LyricEvents. Short
// tails (1-2 words) close behind a longer line are merged into it.
void BuildDisplayLines(TLyricState& state, int32_t engineDivision);

// The piece as it is when it is valid UTF-8, else converted from
// Windows-1252 as a whole.
std::string ToUtf8Text(std::string_view piece);

// Title, copyright and web lines: "www.", "http", "copyright", "all rights
// reserved", "(c)" (ASCII case ignored), a "©", or a leading '@'.
bool IsCreditLine(std::string_view text);

}  // namespace vek
