// Touch-up: the small touches a live band adds to a finished song. A crash
// where a new section begins, a drum fill in the bar before it, bass
// passing notes that lead by a semitone into a change of harmony, and short
// instrumental answers in the pauses of the sung line. Sections and pauses
// come from the timing of the lyric and text events, the harmony from the
// bass part. The song's tracks are written back as they were read; the new
// notes go into one extra track.
#pragma once
#include <cstdint>
#include <string>

namespace vek {

// Writes the touched-up song to destination. shuffle plays the passing
// notes a third of a beat before the bar line (else half a beat) and the
// answers on an electric guitar; latin answers more softly. Channels whose
// bit is set in mask carry the sung melody: never the bass, never the
// answers, and a pause in which one of them plays gets no answer. Where
// they sing is read from melodySource when it is given and reads at the
// source's resolution (the song as it was before the pipeline muted
// them), else from the source itself. True only when the destination was
// written with at least one addition; the report (translated) is set on
// every return. Exceptions other than the readers' own pass to the caller.
bool RitoccoMidi(const std::string& source, const std::string& destination, bool shuffle,
                 bool latin, uint16_t mask, std::string& report,
                 const std::string& melodySource = {});

}  // namespace vek
