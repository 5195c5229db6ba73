// The rule of the effect pairs that exclude each other in the options
// dialog: ticking one box of a pair switches its partner off and remembers
// it; unticking that box switches the partner on again when nothing else
// forbids it. The rule works over switches known by name, so the dialog
// hands it its check boxes and the tests hand it a plain table.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vek {

// Access to the switches the rule acts on, by name.
struct TNamedSwitches {
  std::function<bool(const std::string& name)> Exists;
  std::function<bool(const std::string& name)> IsOn;
  // Changing a switch may call TConflictRule::Changed again (a check box's
  // change handler): the rule ignores those calls.
  std::function<void(const std::string& name, bool on)> Set;
  // The caption the user sees for the switch.
  std::function<std::string(const std::string& name)> Caption;
};

using TConflictPairs = std::vector<std::pair<std::string, std::string>>;

// The three pairs of the options dialog, in their order.
const TConflictPairs& OptionConflictPairs();

class TConflictRule {
 public:
  explicit TConflictRule(TConflictPairs pairs = OptionConflictPairs()) : pairs_(std::move(pairs)) {}

  // The user changed box (its new state is already in switches). Answers
  // the message for the status label, or "" when its designed text is due.
  // Calls made while the rule itself is changing switches answer "" and do
  // nothing else; so do calls while InUpdate is set.
  std::string Changed(const std::string& box, const TNamedSwitches& switches);

  // Forgets which partners were switched off.
  void Clear() { switchedOff_.clear(); }
  // Entries "box>partner", one per partner switched off and not yet restored.
  const std::vector<std::string>& SwitchedOffPartners() const { return switchedOff_; }

  // While set (the dialog loading its controls), changes are not the user's.
  bool InUpdate() const { return inUpdate_; }
  void SetInUpdate(bool on) { inUpdate_ = on; }

  bool HasTickedPartner(const std::string& box, const TNamedSwitches& switches) const;

 private:
  TConflictPairs pairs_;
  std::vector<std::string> switchedOff_;
  bool inUpdate_ = false;
};

}  // namespace vek
