// The instrument-family corrections pass: every melodic channel gets the
// correction profile of its instrument family, and a per-track stage then
// a table of sub-passes reshape its note lengths, articulation, pitch
// bends and expression.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

// Reads inputFile, corrects every track and writes a new temporary file
// ("fiati_" prefix, header bytes as read). True exactly when the new file
// was written completely; outputFile is empty otherwise.
bool ApplyFamilyCorrections(const std::string& inputFile, std::string& outputFile);

// The profile of a program (0-based). A program whose family letter is not
// in FamilyLetters gets the zero profile (ExpressionFloor 50).
TFamilyProfile FamilyProfile(int32_t program);

// The family letter of a program, or 0 for programs without one.
char FamilyLetter(int32_t program);

// The state of one track while the per-track stage runs on it.
struct TFamilyTrackStage {
  TFamilyContext& Ctx;
  TArrayEventi& Track;
  TTrackEdit& Edit;                 // delete marks and insert queue, applied at the rebuild
  TArrayEventi& ExpressionInserts;  // appended after the kept events at the rebuild
};

// Melodic channels (never index 9) whose profile passes the test.
TChannelMask ProfileMask(const TFamilyContext& ctx, bool (*test)(const TFamilyProfile&));
// Melodic channels whose program lies in lo..hi, when letter is enabled
// (letter 0: no letter needed).
TChannelMask ProgramMask(const TFamilyContext& ctx, int32_t lo, int32_t hi, char letter);

// One sub-pass call: a per-track sub-pass gets Track (and Tracks), a
// whole-file one Tracks only (Track is null). Count is the row's counter,
// set to 0 before the row's first call and never read by the driver.
struct TFamilySubPassCall {
  TTracceMidi& Tracks;
  TArrayEventi* Track;
  const TChannelMask& Mask;
  const TChannelMask& Second;
  const TTempoMap& Tempo;
  int32_t Ppq;
  int32_t& Count;
  TEventBudget& Budget;  // the run's budget for generated events
};

struct TFamilySubPass {
  const char* Name;
  bool WholeFile;
  TChannelMask (*Mask)(const TFamilyContext&);
  TChannelMask (*Second)(const TFamilyContext&);  // null: no second mask
  std::function<void(TFamilySubPassCall&)> Run;
};

// The sub-passes in their fixed order.
const std::vector<TFamilySubPass>& FamilySubPasses();

// The per-track stage on one track (steps 1-10), exposed for tests.
void RunFamilyTrackStage(TFamilyContext& ctx, TArrayEventi& track);

}  // namespace vek
