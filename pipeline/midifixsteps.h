// The pipeline driver's machinery: the state of one run, the ways a step
// hands over its file, and the table of steps in their fixed order.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/midifix.h"

namespace vek {

// A pass that names its own output: True when it wrote a new file.
using TMidiPass = std::function<bool(const std::string& source, std::string& output)>;
// A callee that writes the name the driver made for it.
using TMidiNamedCall = std::function<bool(const std::string& source, const std::string& dest)>;

// The state of one run: the input, which is never deleted, and the current
// file, which every accepted step replaces.
class TMidiFixRun {
 public:
  TMidiFixRun(std::string input, std::string songPath, const TMidiFixOptions& opts)
      : Input(std::move(input)), SongPath(std::move(songPath)), Opts(opts), current_(Input) {}

  const std::string Input;
  const std::string SongPath;
  const TMidiFixOptions Opts;

  const std::string& Current() const { return current_; }
  // file becomes the current file; the one it replaces is deleted unless
  // it is the input. A file a reader would refuse (MidiFileWithinReadLimits)
  // is deleted instead, logged, and the current file stays: False.
  bool Accept(const std::string& file);
  // Runs a pass on the current file; its output is accepted only when it
  // answers True and the file exists.
  bool RunPass(const TMidiPass& pass);
  // Makes MakeTempMidiName(prefix, ".mid"), calls the callee with it and
  // accepts it when the callee answers True and the file exists; otherwise
  // deletes whatever the callee left under that name.
  bool RunNamed(const std::string& prefix, const TMidiNamedCall& call);

 private:
  std::string current_;
};

struct TMidiFixStep {
  int Number;
  const char* Prefix;  // output prefix(es) of the step
  bool (*Condition)(const TMidiFixOptions&);
  // Empty: the step's pass is not part of this build and the step is skipped.
  std::function<void(TMidiFixRun&)> Work;
};

// The twenty steps in their fixed order.
std::vector<TMidiFixStep> MidiFixSteps();

// The driver over a given table: clears the messages, answers False for a
// missing input, runs every step whose condition holds and whose work
// exists, stops quietly when a step throws, and answers True with outFile
// when the current file is no longer the input.
bool RunMidiFixSteps(const std::vector<TMidiFixStep>& steps, const std::string& inFile,
                     const std::string& songPath, const TMidiFixOptions& opts,
                     std::string& outFile);

// The rearrangement step around its callee: the current file is copied to
// a "vek_rearr_" name; the callee rewrites the copy (from the chords of the
// run's input) and answers True to have it accepted, or False with a report
// whose first line becomes RearrangeMessage(). A rewritten copy the run
// refuses (Accept) leaves a message of its own there.
using TRearrangeCall = std::function<bool(const std::string& analysed, const std::string& working,
                                          std::string& report)>;
void RunRearrangement(TMidiFixRun& run, const TRearrangeCall& call);

// The touch-up step around its callee: True accepts the "vek_ritocco_"
// file and its report becomes RitoccoMessage(); False leaves "nothing to
// change (reason)" there, and a file the run refuses a message of its own.
using TRitoccoCall =
    std::function<bool(const std::string& source, const std::string& dest, std::string& report)>;
void RunRitocco(TMidiFixRun& run, const TRitoccoCall& call);

// The two messages, as the steps above write them.
void SetRearrangeMessage(const std::string& text);
void SetRitoccoMessage(const std::string& text);

}  // namespace vek
