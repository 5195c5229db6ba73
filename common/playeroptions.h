// The user's MIDI-processing and sound options and the per-song profile
// record. Plain records copied by value; reading and writing them lives in
// settings.h.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace vek {

struct TPlayerOptions {
  bool MidiCleanup = true;
  bool InstrumentCorrections = true;
  bool Humanization = true;
  bool Groove = true;
  bool ChannelBalance = true;
  bool ReduceDoublings = true;
  bool ChoirToStrings = true;
  int32_t GuitarLevel = 5;  // 1..10
  bool PianoDynamics = true;
  bool DrumStereo = true;
  bool WarnInstrumentRange = true;
  bool Reverb = true;
  bool Chorus = true;
  bool Mastering = true;
  bool StereoWiden = false;
  bool BassBoost = false;
  bool TrebleBoost = false;
  bool MidLowBoost = false;
  bool Presence = true;
  bool MixGlue = false;
  int32_t MidiStyle = 0;  // 0 = the song's own, 1..14 = TStileMidi + 1
  bool MidiRearrange = true;
  bool MidiKeepInstr = false;
  bool MidiRitocco = false;
  bool DoubleMelodic = false;
  bool WindBreath = true;
  bool BassMulti = false;
  bool TubeWarmth = false;
  std::string ReverbIr;       // file name in the "ir" folder; empty = none
  std::string MidiOutDevice;  // empty = internal synthesiser
  int32_t DrumKit = -1;       // -1..127; -1 = the song's own kit
  bool DryDrums = true;

  bool operator==(const TPlayerOptions&) const = default;
};

inline TPlayerOptions DefaultPlayerOptions() { return TPlayerOptions{}; }

// One field of TPlayerOptions as stored in the MidiOptions section: the key
// (the field's own name), where the value lives in the record, its default
// and the rules applied when it is read and written. The table lists the
// fields in declaration order, which is also the order they are written in.
struct TPlayerOptionField {
  enum TKind { okBool, okInt, okString };
  const char* Key;
  TKind Kind;
  bool TPlayerOptions::*BoolField;
  int32_t TPlayerOptions::*IntField;
  std::string TPlayerOptions::*StringField;
  int32_t Default;        // okBool: 0/1; okInt: the value; okString: always empty
  int32_t Min, Max;       // okInt: the clamp applied on read
  bool ClampOnWrite;      // okInt: the clamp is applied on write as well
  bool FileNameOnly;      // okString: only the file-name part is read
};

std::span<const TPlayerOptionField> PlayerOptionFields();

enum TLyricsMode { lmWord = 0, lmPhrase = 1, lmRoll = 2 };

struct TTrackProfile {
  std::string SoundFont;
  int32_t Transpose = 0;                 // -12..12
  int32_t MuteGuideChannel = 4;          // 0 = none, else channel number 1..16
  int32_t MuteAccompanimentChannel = 0;  // 0..16
  int32_t LyricsMode = lmPhrase;         // 0..2
  bool Countdown = true;
  TPlayerOptions Options;

  bool operator==(const TTrackProfile&) const = default;
};

inline TTrackProfile DefaultTrackProfile() { return TTrackProfile{}; }

}  // namespace vek
