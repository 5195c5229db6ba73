/*
 * Chains file-to-file rewrites of one song, each reading the file that the last accepted one left.
 * The table gives the order, and the driver walks it with a TMidiFixRun holding the options, the
 * input and the current file. Work hands its result over through RunPass when the pass names its
 * own output, or RunNamed when the name is made here; Accept is the one place where the current
 * file changes. The rearrangement and touch-up steps also leave a text for the status line. A step
 * without an accepted file passes the current one on unchanged.
 */
#include "pipeline/midifixsteps.h"

#include "analysis/fretnoise.h"
#include "analysis/levelling.h"
#include "analysis/rearrangement/rearrange.h"
#include "analysis/rearrangement/styles.h"
#include "analysis/touchup.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/i18n.h"
#include "midi/channelpasses.h"
#include "midi/controllersmoothing.h"
#include "midi/distortedguitars.h"
#include "midi/drumpass.h"
#include "midi/family/corrections.h"
#include "midi/groove.h"
#include "midi/humanize.h"
#include "midi/midicleanup.h"
#include "midi/midicorrector.h"
#include "midi/songrandom.h"
#include "midi/stylecleanup.h"
#include "midi/stylepass.h"
#include "midi/windbreath.h"
#include "pipeline/doublingreduction.h"
#include "pipeline/guidechannel.h"

namespace vek {

bool TMidiFixRun::Accept(const std::string& file) {
  // Without this test a step that hands back the current file would have it deleted below as the
  // one being replaced.
  if (file == current_) return true;
  // A file the next step could not read would be skipped by every later
  // step and played as it is: the step counts as failed instead.
  if (!MidiFileWithinReadLimits(file)) {
    DebugLog("MidiFix: " + ExtractFileName(file) +
             " scartato: supera i limiti di lettura; resta il file precedente");
    if (file != Input) DeleteFileIfExists(file);
    return false;
  }
  // With input S, accepting A keeps S, and accepting B then deletes A, so replaced files do not
  // pile up during a run.
  if (current_ != Input) DeleteFileIfExists(current_);
  current_ = file;
  return true;
}

bool TMidiFixRun::RunPass(const TMidiPass& pass) {
  std::string out;
  // The input is refused as an output because accepting it would delete the current file and undo
  // the earlier steps.
  if (!pass(current_, out) || out.empty() || out == Input || !FileExists(out)) return false;
  return Accept(out);
}

bool TMidiFixRun::RunNamed(const std::string& prefix, const TMidiNamedCall& call) {
  const std::string name = MakeTempMidiName(prefix, ".mid");
  bool ok = false;
  try {
    // Both conditions are needed: a True without a file must not make a missing name the current
    // file.
    ok = call(current_, name) && FileExists(name);
  } catch (...) {
    // The name is known only here, so the partial file goes before the exception travels on to the
    // driver, which ends the chain.
    DeleteFileIfExists(name);
    throw;
  }
  if (ok) return Accept(name);
  DeleteFileIfExists(name);
  return false;
}

// Does not go through RunNamed because the callee rewrites a file that must already hold the
// current song. The copy exists even if the callee did nothing, so its answer is what decides.
void RunRearrangement(TMidiFixRun& run, const TRearrangeCall& call) {
  const std::string copy = MakeTempMidiName("vek_rearr_", ".mid");
  // When the copy cannot be made the step ends without a message and the current file stands.
  if (!CopyMidiFileAfresh(run.Current(), copy)) return;
  std::string report;
  bool ok = false;
  try {
    ok = call(run.Input, copy, report) && FileExists(copy);
  } catch (...) {
    DeleteFileIfExists(copy);
    throw;
  }
  if (ok) {
    // A copy a reader would refuse is deleted there: the song plays as it
    // was, and the user is told why the rearrangement is missing.
    if (!run.Accept(copy))
      SetRearrangeMessage(Tr("Riarrangiamento non applicato: il MIDI riarrangiato sarebbe "
                             "troppo grande da leggere."));
    return;
  }
  // Without a line break find gives npos and substr keeps the whole report; an empty report leaves
  // an empty message.
  SetRearrangeMessage(report.substr(0, report.find('\n')));
  DeleteFileIfExists(copy);
}

// RunNamed answers False both when the callee declines and when Accept refuses the file. The
// written flag, set inside the call, separates the two so that each gets its own text. If the
// callee throws, no text is set.
void RunRitocco(TMidiFixRun& run, const TRitoccoCall& call) {
  std::string report;
  bool written = false;
  const bool ok = run.RunNamed("vek_ritocco_", [&](const std::string& src, const std::string& dest) {
    written = call(src, dest, report) && FileExists(dest);
    return written;
  });
  if (ok) {
    SetRitoccoMessage(report);
    return;
  }
  // The touch-up had something to add, but its file was refused.
  if (written) {
    SetRitoccoMessage(
        Tr("Ritocco: non applicato, il MIDI ritoccato sarebbe troppo grande da leggere."));
    return;
  }
  const std::string prefix = Tr("Ritocco: ");
  std::string reason = report;
  // The reason goes in brackets after a text that already starts with the prefix, so a report made
  // of the prefix and "x" ends up as "(x)" and the prefix is not shown twice.
  size_t at = reason.find(prefix);
  if (at != std::string::npos) reason.erase(at, prefix.size());
  SetRitoccoMessage(Tr("Ritocco: nessuna modifica da apportare a questo brano (") + reason + ")");
}

namespace {

bool Always(const TMidiFixOptions&) { return true; }

}  // namespace

// The driver goes by position in this list and uses Number only for the log. It does not read
// Prefix either: steps that use RunNamed repeat the name in their work, so both places have to
// change together. Conditions are plain function pointers, so their lambdas cannot capture; the
// inner lambdas may hold the run by reference because RunPass and RunNamed call them before
// returning.
std::vector<TMidiFixStep> MidiFixSteps() {
  using O = const TMidiFixOptions&;
  return {
      {1, "vek_oct_", [](O o) { return o.Transpose < 0; },
       [](TMidiFixRun& r) {
         r.RunPass([&r](const std::string& src, std::string& out) {
           return RaiseLowNotes(src, r.Opts.Transpose, out);
         });
       }},
      {2, "vek_mute_", [](O o) { return o.MuteMask != 0 && !o.MuteLive; },
       [](TMidiFixRun& r) {
         r.RunPass([&r](const std::string& src, std::string& out) {
           return MuteChannels(src, r.Opts.MuteMask, out);
         });
       }},
      {3, "vek_coro_", [](O o) { return o.ChoirToStrings; },
       [](TMidiFixRun& r) { r.RunPass(ApplyChoirToStrings); }},
      {4, "corrected_", [](O o) { return o.MidiCleanup; },
       [](TMidiFixRun& r) { r.RunPass(ApplyMidiCleanup); }},
      {5, "styled_", [](O o) { return o.MidiStyle > 0; },
       [](TMidiFixRun& r) {
         r.RunPass([&r](const std::string& src, std::string& out) {
           // MidiStyle 0 means no style, so the styles start at 1: setting 1 becomes index 0.
           return ApplyMidiStyle(src, StyleFromIndex(r.Opts.MidiStyle - 1), out,
                                 r.Opts.MidiKeepInstr);
         });
       }},
      {6, "pulito_", [](O o) { return o.MidiStyle > 0 && o.MidiKeepInstr; },
       [](TMidiFixRun& r) {
         r.RunPass([](const std::string& src, std::string& out) {
           std::string report;  // not shown
           return CleanStyledMidi(src, out, report);
         });
       }},
      {7, "batteria_", [](O o) { return o.DrumStereo; },
       [](TMidiFixRun& r) { r.RunPass(FixDrumChannel); }},
      {8, "groove_", [](O o) { return o.Groove; },
       [](TMidiFixRun& r) {
         // The seed comes from the song's path, not from the current file, whose name changes with
         // each accepted step. The family switch is tested after it, so the seeding happens even
         // when the groove pass is off.
         SeedSongRandom(r.SongPath, 99);
         if (FamilyEnabled('G')) r.RunPass(ApplyGroove);
       }},
      {9, "fiati_", [](O o) { return o.InstrumentCorrections; },
       [](TMidiFixRun& r) { r.RunPass(ApplyFamilyCorrections); }},
      {10, "vek_human_", [](O o) { return o.Humanization || o.PianoDynamics; },
       [](TMidiFixRun& r) {
         // One pass serves two switches: either one starts the step, and both flags go along so
         // that the pass can tell which was asked for.
         r.RunPass([&r](const std::string& src, std::string& out) {
           return ApplyHumanization(src, r.SongPath, r.Opts.Humanization, r.Opts.PianoDynamics,
                                    out);
         });
       }},
      {11, "vek_tune_", [](O o) { return o.ReduceDoublings; },
       [](TMidiFixRun& r) { r.RunPass(ApplyDoublingReduction); }},
      {12, "vek_rearr_", Always,
       [](TMidiFixRun& r) {
         // Comes before the test so that a run without rearrangement also leaves empty texts. It
         // has to stay ahead of the touch-up step, whose message it would otherwise wipe.
         ClearMidiFixMessages();
         TStileRiarr kind = srPopVeloce;
         if (!RearrangementRequested(r.Opts) || !StileRiarrDaStileMidi(r.Opts.MidiStyle - 1, kind))
           return;
         const uint16_t mask = r.Opts.MuteMask;
         // The chords are read from the run's input, while the rewritten copy comes from the
         // current file, where the mute step may already have silenced channels.
         RunRearrangement(r, [kind, mask](const std::string& analysed, const std::string& working,
                                          std::string& report) {
           int32_t bass = -1, piano = -1;  // the pipeline does not use them
           return RiarrangiaMidi(analysed, working, kind, mask, bass, piano, report);
         });
       }},
      {13, "vek_ritocco_", [](O o) { return o.MidiRitocco; },
       [](TMidiFixRun& r) {
         TStileRiarr kind = srPopVeloce;
         // The starting value of kind counts for nothing unless a style is chosen and has a
         // counterpart: with MidiStyle 0, shuffle and latin are both False.
         const bool styled = r.Opts.MidiStyle > 0 && StileRiarrDaStileMidi(r.Opts.MidiStyle - 1, kind);
         const bool shuffle = styled && kind == srBluesShuffle, latin = styled && kind == srLatin;
         const uint16_t mask = r.Opts.MuteMask;
         // The mute step has taken the guide's notes out of the current
         // file; where the singer sings is read from the run's input.
         const std::string song = r.Input;
         RunRitocco(r, [=](const std::string& src, const std::string& dest, std::string& report) {
           return RitoccoMidi(src, dest, shuffle, latin, mask, report, song);
         });
       }},
      {14, "vek_senzacorde_, vek_corde_",
       [](O o) { return o.Humanization && FamilyEnabled('C'); },
       [](TMidiFixRun& r) {
         // The removal runs first and the addition reads its result; in the reverse order the
         // added noises would be handed to the removal. If the first call changes nothing, the
         // second still works on the current file.
         r.RunNamed("vek_senzacorde_", [](const std::string& src, const std::string& dest) {
           int32_t removed = 0;
           return TogliRumoreCorde(src, dest, removed);
         });
         r.RunNamed("vek_corde_", [&r](const std::string& src, const std::string& dest) {
           int32_t channel = -1, added = 0;
           std::string report;
           // The callee answers a code, not a bool: for any result but kRumoreScritto, RunNamed
           // deletes what stands under the name.
           return AggiungiRumoreCorde(src, dest, channel, added, report, false,
                                      r.Opts.MuteMask) == kRumoreScritto;
         });
       }},
      {15, "vek_breath_", [](O o) { return o.WindBreath; },
       [](TMidiFixRun& r) {
         r.RunPass([&r](const std::string& src, std::string& out) {
           return ApplyWindBreath(src, r.SongPath, out);
         });
       }},
      {16, "vek_punte_, vek_ctx_", [](O o) { return o.InstrumentCorrections || o.ChannelBalance; },
       [](TMidiFixRun& r) {
         const bool corrections = r.Opts.InstrumentCorrections;
         // Runs for either switch of this step. With only the channel balance on, both family
         // flags are False, whatever FamilyEnabled would say.
         r.RunNamed("vek_punte_", [corrections](const std::string& src, const std::string& dest) {
           return LimitaPunte(src, dest, corrections && FamilyEnabled('A'),
                              corrections && FamilyEnabled('F'));
         });
         if (!r.Opts.ChannelBalance) return;
         // A guide set in the options wins. Otherwise detection reads the input, because it judges
         // by programs and notes, which earlier steps may have changed in the current file. The
         // result can still be -1.
         const int32_t melody =
             r.Opts.GuideChannel >= 0 ? r.Opts.GuideChannel : DetectGuideChannel(r.Input);
         const uint16_t mute = r.Opts.MuteMask;
         r.RunNamed("vek_ctx_", [melody, mute](const std::string& src, const std::string& dest) {
           return LivellaContesto(src, dest, melody, mute);
         });
       }},
      {17, "vek_glob_", [](O o) { return o.ChannelBalance; },
       [](TMidiFixRun& r) { r.RunNamed("vek_glob_", GuadagnoGlobale); }},
      {18, "vek_distorta_",
       [](O o) { return o.InstrumentCorrections && FamilyEnabled('C'); },
       [](TMidiFixRun& r) {
         r.RunPass([&r](const std::string& src, std::string& out) {
           return FixDistortedGuitars(src, r.Opts.GuitarLevel, out);
         });
       }},
      {19, "smooth_", Always, [](TMidiFixRun& r) { r.RunPass(SmoothControllers); }},
      {20, "vek_pad_", [](O o) { return o.InstrumentCorrections; },
       [](TMidiFixRun& r) { r.RunPass(ReplacePadProgram); }},
  };
}

bool RunMidiFixSteps(const std::vector<TMidiFixStep>& steps, const std::string& inFile,
                     const std::string& songPath, const TMidiFixOptions& opts,
                     std::string& outFile) {
  // Comes before the input test, so even a refused run leaves no texts from the song before.
  ClearMidiFixMessages();
  outFile.clear();
  if (inFile.empty() || !FileExists(inFile)) return false;
  TMidiFixRun run(inFile, songPath, opts);
  for (const TMidiFixStep& step : steps) {
    // Conditions are tested against the options alone, not against what earlier steps did: the
    // cleaning of a styled file runs even if the style pass wrote nothing.
    if (!step.Work || !step.Condition(opts)) continue;
    // A step of two calls can throw in the second; the file accepted from the first then remains
    // the current one and is still handed out below.
    try {
      step.Work(run);
    } catch (...) {
      // The file reached so far stands; the rest of the chain is skipped.
      DebugLog("MidiFix: passo " + std::to_string(step.Number) + " interrotto da un'eccezione");
      break;
    }
  }
  // Current differs from the input only once Accept has taken a file. That last file is not
  // deleted here: it passes to the caller under outFile.
  if (run.Current() == inFile) return false;
  outFile = run.Current();
  return true;
}

}  // namespace vek
