#include "midi/family/corrections.h"

#include <algorithm>

#include "common/files.h"
#include "midi/family/articulation.h"
#include "midi/family/bassbends.h"
#include "midi/family/chordslides.h"
#include "midi/family/distortedrepeats.h"
#include "midi/family/expression.h"
#include "midi/family/guitarattacks.h"
#include "midi/family/guitarbendcleanup.h"
#include "midi/family/guitarexpression.h"
#include "midi/family/guitarruns.h"
#include "midi/family/legatochains.h"
#include "midi/family/lengths.h"
#include "midi/family/lowguitars.h"
#include "midi/family/padbends.h"
#include "midi/family/shallowguitarbends.h"
#include "midi/family/vibrato.h"
#include "midi/family/windbalance.h"
#include "midi/songrandom.h"

namespace vek {

// ---- Profiles ---------------------------------------------------------------

char FamilyLetter(int32_t p) {
  if (p >= 56 && p <= 87) return 'F';
  if ((p >= 40 && p <= 44) || (p >= 48 && p <= 51)) return 'A';
  if (p >= 52 && p <= 54) return 'V';
  if (p >= 21 && p <= 23) return 'M';
  if (p >= 32 && p <= 39) return 'B';
  if (p >= 24 && p <= 31) return 'C';
  if (p >= 88 && p <= 95) return 'P';
  return 0;
}

TFamilyProfile FamilyProfile(int32_t p) {
  TFamilyProfile f;
  const char letter = FamilyLetter(p);
  if (letter != 0 && !FamilyEnabled(letter)) return f;
  auto sustained = [&f](bool legato, int32_t gap, int32_t floor) {
    f.Legato = legato;
    f.LegatoGap = gap;
    f.BendVibrato = f.ExpressionShaping = true;
    f.ExpressionFloor = floor;
  };
  switch (letter) {
    case 'M': sustained(false, 0, 50); break;
    case 'C': f.MinPluckLength = 30, f.Guitar = true; break;
    case 'B': f.MinPluckLength = 40; break;
    case 'A': sustained(true, 60, 108); break;
    case 'V': sustained(true, 60, 40); break;
    case 'F':
      sustained(true, 90, 50);
      f.MinLegatoLength = 80;
      break;
    case 'P': f.ReleaseExtension = 40; break;
    default: break;
  }
  return f;
}

TChannelMask ProfileMask(const TFamilyContext& ctx, bool (*test)(const TFamilyProfile&)) {
  TChannelMask m{};
  for (size_t ch = 0; ch < 16; ++ch) m[ch] = ch != 9 && test(ctx.Profiles[ch]);
  return m;
}

TChannelMask ProgramMask(const TFamilyContext& ctx, int32_t lo, int32_t hi, char letter) {
  TChannelMask m{};
  if (letter != 0 && !FamilyEnabled(letter)) return m;
  for (size_t ch = 0; ch < 16; ++ch) m[ch] = ctx.ProgramIn(int(ch), lo, hi);
  return m;
}

// ---- Sub-passes -------------------------------------------------------------

namespace {

bool IsGuitar(const TFamilyProfile& p) { return p.Guitar; }
TChannelMask GuitarMask(const TFamilyContext& c) { return ProfileMask(c, IsGuitar); }
// Guitars of the profile whose program lies in lo..hi.
TChannelMask GuitarProgramMask(const TFamilyContext& c, int32_t lo, int32_t hi) {
  TChannelMask m = GuitarMask(c);
  for (size_t ch = 0; ch < 16; ++ch) m[ch] = m[ch] && c.ProgramIn(int(ch), lo, hi);
  return m;
}
TChannelMask PadMask(const TFamilyContext& c) { return ProgramMask(c, 88, 95, 'P'); }
TChannelMask CleanGuitarMask(const TFamilyContext& c) { return GuitarProgramMask(c, 24, 28); }
TChannelMask BassMask(const TFamilyContext& c) { return ProgramMask(c, 32, 39, 'B'); }
TChannelMask GuitarOrBassMask(const TFamilyContext& c) {
  TChannelMask m = GuitarMask(c);
  const TChannelMask bass = BassMask(c);
  for (size_t ch = 0; ch < 16; ++ch) m[ch] = m[ch] || bass[ch];
  return m;
}
TChannelMask WindMask(const TFamilyContext& c) { return ProgramMask(c, 56, 87, 'F'); }
TChannelMask BrassSectionMask(const TFamilyContext& c) { return ProgramMask(c, 61, 63, 'F'); }
TChannelMask WindSectionMask(const TFamilyContext& c) { return ProgramMask(c, 56, 71, 'F'); }
TChannelMask MalletMask(const TFamilyContext& c) { return ProgramMask(c, 8, 15, 'F'); }
TChannelMask DenseWindMask(const TFamilyContext& c) { return ProgramMask(c, 56, 79, 'F'); }
TChannelMask AnyGuitarLetterMask(const TFamilyContext& c) { return ProgramMask(c, 0, 127, 'C'); }

}  // namespace

// One row per sub-pass, in the order they run.
const std::vector<TFamilySubPass>& FamilySubPasses() {
  using C = TFamilySubPassCall;
  static const std::vector<TFamilySubPass> rows = {
      {"RenderPadBends", false, PadMask, nullptr,
       [](C& c) { RenderPadBends(*c.Track, c.Mask, c.Tempo, c.Ppq, &c.Budget); }},
      {"DropShallowGuitarBends", false, CleanGuitarMask, nullptr,
       [](C& c) { DropShallowGuitarBends(*c.Track, c.Mask, c.Tempo, c.Ppq, c.Count); }},
      {"CleanGuitarExpression", false, GuitarMask, nullptr,
       [](C& c) { CleanGuitarExpression(*c.Track, c.Mask, c.Tempo, c.Ppq, c.Count); }},
      {"UnbendGuitarAttacks", false, GuitarMask, nullptr,
       [](C& c) { UnbendGuitarAttacks(*c.Track, c.Mask, c.Tempo, c.Ppq, c.Count); }},
      {"ThinGuitarRuns", false, GuitarMask, nullptr,
       [](C& c) { ThinGuitarRuns(*c.Track, c.Mask, c.Tempo, c.Ppq, c.Count); }},
      {"BendLegatoChains", false, GuitarOrBassMask, nullptr,
       [](C& c) { BendLegatoChains(*c.Track, c.Mask, c.Tempo, c.Ppq, c.Count); }},
      {"CollapseChordSlides", false, GuitarOrBassMask, nullptr,
       [](C& c) { CollapseChordSlides(*c.Track, c.Mask, c.Tempo, c.Ppq, c.Count); }},
      {"RepitchBentBass", false, BassMask, nullptr,
       [](C& c) { RepitchBentBass(*c.Track, c.Mask, c.Count, c.Tempo, c.Ppq); }},
      {"CentreWindChordBends", false, WindMask, BrassSectionMask,
       [](C& c) { CentreWindChordBends(*c.Track, c.Mask, c.Second, c.Tempo, c.Ppq, c.Count); }},
      {"BalanceWindSection", true, WindSectionMask, MalletMask,
       [](C& c) { BalanceWindSection(c.Tracks, c.Mask, c.Second, c.Count, c.Ppq); }},
      {"BalanceChromaticPercussion", true, MalletMask, nullptr,
       [](C& c) { BalanceChromaticPercussion(c.Tracks, c.Mask, c.Count); }},
      {"CompressWindSection", true, DenseWindMask, nullptr,
       [](C& c) { CompressWindSection(c.Tracks, c.Mask, c.Count); }},
      {"CleanLowDistortedGuitars", true, AnyGuitarLetterMask, nullptr,
       [](C& c) { CleanLowDistortedGuitars(c.Tracks, c.Mask, c.Count); }},
  };
  return rows;
}

namespace {

void RunSubPasses(TFamilyContext& ctx, TTracceMidi& tracks) {
  for (const TFamilySubPass& row : FamilySubPasses()) {
    const TChannelMask mask = row.Mask(ctx);
    const TChannelMask second = row.Second ? row.Second(ctx) : TChannelMask{};
    int32_t count = 0;
    if (row.WholeFile) {
      TFamilySubPassCall call{tracks, nullptr, mask, second, ctx.Tempo, ctx.Ppq, count, ctx.Budget};
      row.Run(call);
      continue;
    }
    for (TArrayEventi& track : tracks) {
      TFamilySubPassCall call{tracks, &track, mask, second, ctx.Tempo, ctx.Ppq, count, ctx.Budget};
      row.Run(call);
    }
  }
}

// ---- Per-track stage --------------------------------------------------------

// Step 2: the same-pitch overlap fix, channel by channel. Every channel
// reads only its own events, and every key is distinct once the track is
// numbered in even steps (a new note-off takes the odd key below its
// note-on), so one rebuild and sort after the last channel gives the track
// a rebuild after each channel would give, without a sort per channel.
void SamePitchStep(TFamilyTrackStage& s) {
  TChannelEventIndex channels;
  IndexChannelEvents(s.Track, channels);
  bool inserted = false;
  for (int ch = 0; ch < 16; ++ch)
    if (ch != 9) inserted = FixSamePitchOverlaps(s.Track, channels[size_t(ch)], s.Edit) || inserted;
  if (!inserted) {
    s.Edit.ResetMarks(s.Track.size());
    return;
  }
  TRebuildPlan plan;
  plan.InsertsFirst = false;
  plan.Sort = true;
  RebuildTrack(s.Track, s.Edit, plan);
}

bool ShapesLengths(const TFamilyProfile& p) {
  return p.Legato || p.MinPluckLength > 0 || p.ReleaseExtension > 0;
}

// Step 3: pairing and length shaping, then the articulation steps on the
// same pairs; each channel finishes before the next starts.
void LengthAndArticulationStep(TFamilyTrackStage& s) {
  // The guard is built on the track as the step found it, at the first
  // channel it treats: a track of untreated channels never needs one.
  TSameKeyGuard guard;
  bool guarded = false;
  TChannelEventIndex channels;
  IndexChannelEvents(s.Track, channels);
  std::vector<TNote> pairs;
  for (int ch = 0; ch < 16; ++ch) {
    const TFamilyProfile& profile = s.Ctx.Profiles[size_t(ch)];
    if (ch == 9 || !ShapesLengths(profile) || channels[size_t(ch)].empty()) continue;
    if (!guarded) guard.Build(s.Track), guarded = true;
    PairNotes(s.Track, channels[size_t(ch)], pairs);
    TChannelNotes notes{s.Track, pairs, s.Ctx, guard, ch};
    ShapeNoteLengths(notes, profile);
    const bool guitars = FamilyEnabled('C'), winds = FamilyEnabled('F');
    if (guitars && s.Ctx.ProgramIn(ch, 24, 27)) GuitarLetRing(notes);
    if (guitars && s.Ctx.ProgramIn(ch, 29, 30)) ClipDistortedLegato(notes);
    if (winds && s.Ctx.ProgramIn(ch, 56, 87)) {
      WindLegato(notes);
      WindGraceRuns(notes);
    }
  }
}

bool HasBendVibrato(const TFamilyProfile& p) { return p.BendVibrato; }

// Step 5: pitch-bend vibrato regularisation.
void VibratoStep(TFamilyTrackStage& s) {
  RegulariseBendVibrato(s.Track, ProfileMask(s.Ctx, HasBendVibrato), s.Ctx, s.Edit);
}
bool ShapesExpression(const TFamilyProfile& p) { return p.ExpressionShaping; }

// Step 6: expression shaping.
void ExpressionStep(TFamilyTrackStage& s) {
  ShapeExpression(s.Track, ProfileMask(s.Ctx, ShapesExpression), s.Ctx, s.Edit,
                  s.ExpressionInserts);
}
// Step 7: guitar bend cleanup (wide excursions, small wobbles, quantising
// with a minimum hold of 40 ticks).
void GuitarBendStep(TFamilyTrackStage& s) {
  const TChannelMask mask = GuitarMask(s.Ctx);
  FlattenWideGuitarBends(s.Track, mask);
  FlattenTinyGuitarBends(s.Track, mask);
  QuantiseGuitarBends(s.Track, mask, s.Ctx.Ticks(40));
}
// Step 8: distorted-guitar repeat merge (largest gap 40, tie gap 3, short
// note 60 ticks).
void DistortedRepeatStep(TFamilyTrackStage& s) {
  MergeDistortedRepeats(s.Track, GuitarProgramMask(s.Ctx, 29, 30), s.Edit.Deleted, s.Ctx.Ticks(40),
                        s.Ctx.Ticks(3), s.Ctx.Ticks(60));
}
// Step 9: guitar sus-chord check (chord window 30 ticks, search window one
// beat), over every track of the file (ctx.AllTracks).
void SusChordStep(TFamilyTrackStage& s) {
  static const TTracceMidi kNoTracks;
  FixGuitarSusChords(s.Track, GuitarMask(s.Ctx), s.Edit.Deleted,
                     s.Ctx.AllTracks ? *s.Ctx.AllTracks : kNoTracks, s.Ctx.Ticks(30), s.Ctx.Ppq,
                     s.Ctx.SusChords);
}

}  // namespace

void RunFamilyTrackStage(TFamilyContext& ctx, TArrayEventi& track) {
  TTrackEdit edit;
  TArrayEventi expressionInserts;
  TFamilyTrackStage stage{ctx, track, edit, expressionInserts};
  // A parsed track numbers its events 0, 1, 2...: a note-off placed "just
  // before" a note-on with the note-on's Order − 1 would tie with the
  // event before it and could sort ahead of a strike it must end. Even
  // numbers keep the order and leave a free key below every event.
  SortAndRenumber(track, 2);
  edit.Reset(track.size());
  if (FamilyEnabled('R')) SamePitchStep(stage);
  LengthAndArticulationStep(stage);
  SortEvents(track);
  edit.ResetMarks(track.size());
  VibratoStep(stage);
  ExpressionStep(stage);
  GuitarBendStep(stage);
  DistortedRepeatStep(stage);
  SusChordStep(stage);
  // Queued inserts first, then the kept events, unsorted (the writer or
  // the first sub-pass sorts). The values that fill a steep fade in can
  // share a tick and the key of the event they copy: they are merged in
  // the order written, as the last of a tick is the one the channel keeps.
  TRebuildPlan plan;
  plan.InsertsFirst = true;
  plan.Sort = false;
  RebuildTrack(track, edit, plan);
  if (!expressionInserts.empty()) MergeInWrittenOrder(track, expressionInserts, 2);
}

// ---- The pass ---------------------------------------------------------------

namespace {

int32_t FamilyPpq(uint16_t division) { return division == 0 || division > 30000 ? 480 : division; }

// Each channel's first program change; then pizzicato strings (45) become
// the harp (46) everywhere but on the drum channel.
void ReadPrograms(TTracceMidi& tracks, std::array<int32_t, 16>& programs) {
  programs.fill(-1);
  for (TArrayEventi& track : tracks)
    for (TEventoMidi& e : track) {
      if (e.Status != 0xC0) continue;
      int32_t& p = programs[size_t(e.Channel & 15)];
      if (p < 0) p = e.Data1;
      if ((e.Channel & 15) != 9 && e.Data1 == 45) e.Data1 = 46;
    }
  for (size_t ch = 0; ch < 16; ++ch) {
    if (ch != 9 && programs[ch] == 45) programs[ch] = 46;
    if (programs[ch] < 0) programs[ch] = 0;
  }
}

size_t EventCount(const TTracceMidi& tracks) {
  size_t n = 0;
  for (const TArrayEventi& t : tracks) n += t.size();
  return n;
}

bool RunFamilyCorrections(const std::string& inputFile, std::string& outputFile) {
  TMidiHeader header;
  TTracceMidi tracks;
  if (!ReadTrackFile(inputFile, header, tracks)) return false;
  TFamilyContext ctx;
  ctx.Ppq = FamilyPpq(header.Division);
  ReadTempoMap(tracks, ctx.Tempo);
  ReadPrograms(tracks, ctx.Programs);
  for (size_t ch = 0; ch < 16; ++ch) ctx.Profiles[ch] = FamilyProfile(ctx.Programs[ch]);
  ctx.Budget.Left = GeneratedEventAllowance(EventCount(tracks));
  ctx.AllTracks = &tracks;  // for this run only: ctx ends with it
  for (TArrayEventi& track : tracks) RunFamilyTrackStage(ctx, track);
  RunSubPasses(ctx, tracks);
  return WriteSongTempTrackFile("fiati_", header, tracks, outputFile);
}

}  // namespace

bool ApplyFamilyCorrections(const std::string& inputFile, std::string& outputFile) {
  outputFile.clear();
  try {
    return RunFamilyCorrections(inputFile, outputFile);
  } catch (...) {
    if (!outputFile.empty()) DeleteFileIfExists(outputFile);
    outputFile.clear();
    return false;
  }
}

}  // namespace vek
