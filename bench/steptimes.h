// The pipeline's own table of steps with every step's work timed, for the
// benches that show where a preparation spends its time.
#pragma once
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/midifixsteps.h"

namespace vek {

// The counter of a step: its number and its first output prefix without
// "vek_" and the trailing underscore ("s07_batteria", "s14_senzacorde").
inline std::string StepCounterName(const vek::TMidiFixStep& step) {
  std::string name = step.Prefix;
  name = name.substr(0, name.find(','));
  if (name.rfind("vek_", 0) == 0) name.erase(0, 4);
  if (!name.empty() && name.back() == '_') name.pop_back();
  char number[8];
  std::snprintf(number, sizeof number, "s%02d_", step.Number);
  return number + name;
}

// The pipeline's own table with every step's work timed into seconds
// (indexed like the table); MidiFix runs the same table untimed.
inline std::vector<vek::TMidiFixStep> TimedSteps(std::vector<double>& seconds) {
  std::vector<vek::TMidiFixStep> steps = vek::MidiFixSteps();
  seconds.assign(steps.size(), 0.0);
  for (size_t k = 0; k < steps.size(); ++k) {
    if (!steps[k].Work) continue;
    steps[k].Work = [work = steps[k].Work, &slot = seconds[k]](vek::TMidiFixRun& run) {
      const auto start = std::chrono::steady_clock::now();
      work(run);
      slot += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
  }
  return steps;
}

}  // namespace vek
