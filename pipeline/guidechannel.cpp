/*
 * Reads the first program of each channel, offers the channels that are neither drums, guitar nor
 * bass to the melody analysis, and falls back on one usual channel when the analysis gives no
 * usable answer.
 */
#include "pipeline/guidechannel.h"

#include <array>
#include <vector>

#include "analysis/midianalysis.h"
#include "midi/midicorrector.h"

namespace vek {

namespace {

constexpr int32_t kUsualGuide = 3;
constexpr int kUsualGuideMinNotes = 32;

bool GuitarOrBass(int32_t program) { return program >= 24 && program <= 39; }

struct TGuideFacts {
  std::array<int32_t, 16> FirstProgram;
  int UsualGuideNotes = 0;
};

// First program per channel in file order, and the notes of channel 3. A
// file the reader refuses gives no programs and no notes.
TGuideFacts ReadGuideFacts(const std::string& fileName) {
  TGuideFacts f;
  f.FirstProgram.fill(-1);
  TTracceMidi tracks;
  int32_t division = 0;
  if (!ReadMidiTracks(fileName, tracks, division)) return f;
  for (const TArrayEventi& track : tracks)
    for (const TEventoMidi& e : track) {
      if (!IsChannelMessage(e) || e.Channel >= 16) continue;
      // The -1 mark lets only the first program change count. A channel that sends none keeps -1,
      // which GuitarOrBass answers False for, so it stays a candidate.
      if (e.Status == 0xC0 && f.FirstProgram[e.Channel] < 0) f.FirstProgram[e.Channel] = e.Data1;
      if (IsNoteOn(e) && e.Channel == kUsualGuide) ++f.UsualGuideNotes;
    }
  return f;
}

}  // namespace

int32_t DetectGuideChannel(const std::string& fileName) {
  const TGuideFacts facts = ReadGuideFacts(fileName);
  std::vector<int32_t> candidates;
  for (int32_t ch = 0; ch < 16; ++ch)
    if (ch != 9 && !GuitarOrBass(facts.FirstProgram[size_t(ch)])) candidates.push_back(ch);

  const int32_t melody = RilevaCanaleMelodia(fileName, candidates);
  if (melody >= 0 && melody != 9) return melody;
  // The fallback obeys the same program rule: with first program 25, channel 3 is refused even if
  // it plays 200 notes.
  if (!GuitarOrBass(facts.FirstProgram[kUsualGuide]) &&
      facts.UsualGuideNotes >= kUsualGuideMinNotes)
    return kUsualGuide;
  return -1;
}

}  // namespace vek
