/*
 * Holds the constant table that ties each stored option key to its member in TPlayerOptions, with
 * its default and limits. Code that reads or writes options can walk the table through
 * PlayerOptionFields and pick the member pointer that matches Kind; the other two are null and
 * must not be used.
 */
#include "common/playeroptions.h"

#include <array>

namespace vek {

namespace {

using F = TPlayerOptionField;
using O = TPlayerOptions;

constexpr F B(const char* key, bool O::*field, bool def) {
  return F{key, F::okBool, field, nullptr, nullptr, def ? 1 : 0, 0, 1, false, false};
}
// lo and hi are inclusive; clampOnWrite says whether they hold on writing too.
constexpr F I(const char* key, int32_t O::*field, int32_t def, int32_t lo, int32_t hi,
              bool clampOnWrite) {
  return F{key, F::okInt, nullptr, field, nullptr, def, lo, hi, clampOnWrite, false};
}
constexpr F S(const char* key, std::string O::*field, bool fileNameOnly) {
  return F{key, F::okString, nullptr, nullptr, field, 0, 0, 0, false, fileNameOnly};
}

// The defaults repeat the initialisers in TPlayerOptions, so change both together. A new option
// also needs the size raised: too many rows do not compile, while too few leave rows at the end
// with a null Key.
constexpr std::array<F, 32> kFields = {{
    B("MidiCleanup", &O::MidiCleanup, true),
    B("InstrumentCorrections", &O::InstrumentCorrections, true),
    B("Humanization", &O::Humanization, true),
    B("Groove", &O::Groove, true),
    B("ChannelBalance", &O::ChannelBalance, true),
    B("ReduceDoublings", &O::ReduceDoublings, true),
    B("ChoirToStrings", &O::ChoirToStrings, true),
    I("GuitarLevel", &O::GuitarLevel, 5, 1, 10, false),
    B("PianoDynamics", &O::PianoDynamics, true),
    B("DrumStereo", &O::DrumStereo, true),
    B("WarnInstrumentRange", &O::WarnInstrumentRange, true),
    B("Reverb", &O::Reverb, true),
    B("Chorus", &O::Chorus, true),
    B("Mastering", &O::Mastering, true),
    B("StereoWiden", &O::StereoWiden, false),
    B("BassBoost", &O::BassBoost, false),
    B("TrebleBoost", &O::TrebleBoost, false),
    B("MidLowBoost", &O::MidLowBoost, false),
    B("Presence", &O::Presence, true),
    B("MixGlue", &O::MixGlue, false),
    I("MidiStyle", &O::MidiStyle, 0, 0, 14, true),
    B("MidiRearrange", &O::MidiRearrange, true),
    B("MidiKeepInstr", &O::MidiKeepInstr, false),
    B("MidiRitocco", &O::MidiRitocco, false),
    B("DoubleMelodic", &O::DoubleMelodic, false),
    B("WindBreath", &O::WindBreath, true),
    B("BassMulti", &O::BassMulti, false),
    B("TubeWarmth", &O::TubeWarmth, false),
    S("ReverbIr", &O::ReverbIr, true),
    S("MidiOutDevice", &O::MidiOutDevice, false),
    I("DrumKit", &O::DrumKit, -1, -1, 127, true),
    B("DryDrums", &O::DryDrums, true),
}};

}  // namespace

// The span views a constant with static lifetime, so callers may keep it.
std::span<const TPlayerOptionField> PlayerOptionFields() { return kFields; }

}  // namespace vek
