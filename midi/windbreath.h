// Wind breath: sequenced brass, reed and pipe lines made to sound played.
// Long separate notes get a breath attack on the expression controller,
// close notes of a line are slurred by a short overlap, and long notes get
// a scoop into the note, a fall at its end and a vibrato that fades in,
// drawn as pitch bends. A curve that ends off centre is followed by a
// centring bend: at the channel's next note, or as its last note ends. The
// variation is seeded from the song's file name.
#pragma once
#include <cstdint>
#include <string>

namespace vek {

// The wind class of a program (0-based): 1 brass 56..60, 2 saxophones
// 64..67, 3 oboe, horn and bassoon 68..70, 4 clarinet 71, 5 pipes 72..75
// and 77..79; 0 for everything else.
int32_t WindClass(int32_t program);

// The pitch-bend value of a deviation in cents with a bend range in
// semitones (0 or less counts as 2), centred on 8192 and clamped to 0..16383.
int32_t BendValue(double cents, int32_t rangeSemitones);

// Rewrites the file into a new "vek_breath_" file. True only when an event
// was added or a note-off moved and the output was written; otherwise no
// file. The song file only seeds the random generator. The events added
// stay within GeneratedEventAllowance of the events the file holds, or
// within maxAdded: a note whose curve does not fit whole gets none, and the
// notes after it still get what fits.
bool ApplyWindBreath(const std::string& inFile, const std::string& songFile,
                     std::string& outFile);
bool ApplyWindBreath(const std::string& inFile, const std::string& songFile,
                     std::string& outFile, int64_t maxAdded);

}  // namespace vek
