// Rearrangement by style: the song's bass line, rhythmic chord parts and
// (unless kept) drums are replaced by new drums on channel 10, bass, piano
// and, by style, guitar, strings and brass, generated bar by bar from the
// chords, key and bars recognised in the song. Melody, words, riffs and
// counter-melodies stay.
#pragma once
#include <cstdint>
#include <string>

#include "analysis/rearrangement/styles.h"

namespace vek {

// Analyses source (the pipeline's input) and rewrites working (a copy of
// the pipeline's current file) in place. melodyMask bit n marks channel n
// as melody (bit 9 is ignored); 0 lets the run find the melody. True only
// when the rearranged file was written: report then holds the success
// report. False leaves working as it was, with report one translated line
// saying why; bassChannel and pianoChannel are -1 unless the failure came
// after they were chosen. Never throws: an unexpected error answers False
// with the writing failure's text.
bool RiarrangiaMidi(const std::string& source, const std::string& working, TStileRiarr style,
                    uint16_t melodyMask, int32_t& bassChannel, int32_t& pianoChannel,
                    std::string& report);

}  // namespace vek
