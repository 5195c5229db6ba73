/*
 * Switches off the partners of a box that was just ticked, and undoes that when the box is
 * unticked. Changed reads and changes the switches only through the TNamedSwitches callbacks. The
 * ticking branch records "box>partner" entries in switchedOff_, and the unticking branch consumes
 * them. Either name of a pair finds the other, so the order within a pair carries no meaning.
 */
#include "app/conflictrule.h"

#include "common/i18n.h"

namespace vek {

namespace {

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::string Quoted(const std::string& caption) { return "«" + caption + "»"; }

}  // namespace

const TConflictPairs& OptionConflictPairs() {
  static const TConflictPairs pairs = {{"cbBassBoost", "cbMidLowBoost"},
                                       {"cbChorus", "cbStereoWiden"},
                                       {"cbBassBoost", "cbBassMulti"}};
  return pairs;
}

bool TConflictRule::HasTickedPartner(const std::string& box, const TNamedSwitches& sw) const {
  for (const auto& [a, b] : pairs_) {
    const std::string* other = box == a ? &b : box == b ? &a : nullptr;
    if (other && sw.Exists(*other) && sw.IsOn(*other)) return true;
  }
  return false;
}

std::string TConflictRule::Changed(const std::string& box, const TNamedSwitches& sw) {
  if (inUpdate_) return {};
  inUpdate_ = true;
  // Cleared however this ends, so a failing switch never leaves the rule deaf.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inUpdate_};

  std::vector<std::string> off, on;
  if (sw.IsOn(box)) {
    // Ticked by hand: it is no longer a partner the rule switched off.
    std::erase_if(switchedOff_, [&](const std::string& e) {
      const size_t gt = e.find('>');
      return gt != std::string::npos && e.substr(gt + 1) == box;
    });
    for (const auto& [a, b] : pairs_) {
      const std::string* other = box == a ? &b : box == b ? &a : nullptr;
      if (!other || !sw.Exists(*other) || !sw.IsOn(*other)) continue;
      sw.Set(*other, false);
      // Ticking cbBassBoost while cbBassMulti is on stores "cbBassBoost>cbBassMulti"; the text
      // before '>' is the cause, the text after it the partner to bring back.
      switchedOff_.push_back(box + ">" + *other);
      off.push_back(Quoted(sw.Caption(*other)));
    }
    if (!off.empty())
      return "«" + sw.Caption(box) + Tr("» è in contrasto: disattivata ") + Join(off) + ".";
  } else {
    std::vector<std::string> kept;
    for (const std::string& e : switchedOff_) {
      const size_t gt = e.find('>');
      if (gt == std::string::npos || e.substr(0, gt) != box) {
        kept.push_back(e);
        continue;
      }
      const std::string partner = e.substr(gt + 1);
      // Another ticked box may still exclude the partner. If cbMidLowBoost switched cbBassBoost
      // off and cbBassMulti was ticked since, unticking cbMidLowBoost leaves cbBassBoost off,
      // because the pair with cbBassMulti forbids it.
      if (sw.Exists(partner) && !sw.IsOn(partner) && !HasTickedPartner(partner, sw)) {
        sw.Set(partner, true);
        on.push_back(Quoted(sw.Caption(partner)));
      }
    }
    switchedOff_ = std::move(kept);
    if (!on.empty()) return Tr("Riattivata ") + Join(on) + ".";
  }
  return {};
}

}  // namespace vek
