// The rule of the effect pairs that exclude each other, over a plain table
// of switches, with the click sequences a user makes.
#include <gtest/gtest.h>

#include <map>

#include "app/conflictrule.h"
#include "common/i18n.h"

using namespace vek;

namespace {

// Switches by name; setting one calls the rule again, as a check box's
// change handler does, and the rule must ignore that.
struct TSwitchTable {
  // The keys double as the list of switches that exist, since Exists only looks for the name here.
  // Reading or setting a name that is not a key throws from at().
  std::map<std::string, bool> On;
  std::map<std::string, std::string> Captions;
  // Lives as long as the table, so what the rule remembers from one click is there for the next.
  TConflictRule Rule;
  // Goes up by one for each Set, so it also counts how many switches the rule itself has flipped;
  // a user's click does not pass through here.
  int ReentrantCalls = 0;

  // The callbacks hold a pointer to this table, so they must not be used once it is gone or moved.
  // Each call builds a new set over the same maps.
  TNamedSwitches Switches() {
    TNamedSwitches sw;
    sw.Exists = [this](const std::string& n) { return On.count(n) > 0; };
    sw.IsOn = [this](const std::string& n) { return On.at(n); };
    sw.Set = [this](const std::string& n, bool v) {
      // Stored before the nested call, so that the rule is called again with the switch already in
      // its new state, as after a click.
      On.at(n) = v;
      ++ReentrantCalls;
      EXPECT_EQ(Rule.Changed(n, Switches()), "");  // ignored while the rule works
    };
    sw.Caption = [this](const std::string& n) { return Captions.at(n); };
    return sw;
  }
  // A user's click: the box flips, then its change handler runs.
  std::string Click(const std::string& name) {
    // The flip comes first because the rule reads the new state: a box now on may switch partners
    // off, a box now off may bring them back.
    On.at(name) = !On.at(name);
    return Rule.Changed(name, Switches());
  }
};

TSwitchTable MakeTable() {
  TSwitchTable t;
  t.Captions = {{"cbBassBoost", "Rinforzo dei bassi"},
                {"cbMidLowBoost", "Rinforzo delle medio-basse"},
                {"cbBassMulti", "Bassi pieni multibanda"},
                {"cbChorus", "Chorus"},
                {"cbStereoWiden", "Allargamento stereo"}};
  // Registers each captioned switch as present and off, so On and Captions share the same keys.
  for (const auto& [name, caption] : t.Captions) t.On[name] = false;
  return t;
}

struct TStep {
  const char* Click;
  // Names left out are not checked.
  std::map<std::string, bool> Expected;  // the switches that must read so afterwards
  // The whole text expected from the click; empty when the rule switches nothing.
  const char* Message;
};

struct TSequence {
  const char* Title;
  std::map<std::string, bool> Start;
  std::vector<TStep> Steps;
};

}  // namespace

// Steps build on each other, memory included. In the third sequence the low-mid boost turns the
// bass boost off, then the multiband bass is ticked beside it; unticking the low-mid boost leaves
// the bass boost off, because the multiband bass still excludes it.
TEST(ConflictRule, ClickSequences) {
  const std::vector<TSequence> sequences = {
      {"bass boost switches off both partners in pair order and back on",
       {{"cbMidLowBoost", true}, {"cbBassMulti", true}},
       {{"cbBassBoost",
         {{"cbBassBoost", true}, {"cbMidLowBoost", false}, {"cbBassMulti", false}},
         "«Rinforzo dei bassi» è in contrasto: disattivata «Rinforzo delle medio-basse», "
         "«Bassi pieni multibanda»."},
        {"cbBassBoost",
         {{"cbBassBoost", false}, {"cbMidLowBoost", true}, {"cbBassMulti", true}},
         "Riattivata «Rinforzo delle medio-basse», «Bassi pieni multibanda»."}}},
      {"a partner ticked by hand drops its entry",
       {{"cbStereoWiden", true}},
       {{"cbChorus",
         {{"cbChorus", true}, {"cbStereoWiden", false}},
         "«Chorus» è in contrasto: disattivata «Allargamento stereo»."},
        {"cbStereoWiden",
         {{"cbChorus", false}, {"cbStereoWiden", true}},
         "«Allargamento stereo» è in contrasto: disattivata «Chorus»."},
        {"cbStereoWiden", {{"cbChorus", true}, {"cbStereoWiden", false}}, "Riattivata «Chorus»."},
        {"cbChorus", {{"cbChorus", false}, {"cbStereoWiden", false}}, ""}}},
      {"a partner with another ticked partner stays off",
       {{"cbBassBoost", true}},
       {{"cbMidLowBoost",
         {{"cbBassBoost", false}, {"cbMidLowBoost", true}},
         "«Rinforzo delle medio-basse» è in contrasto: disattivata «Rinforzo dei bassi»."},
        {"cbBassMulti", {{"cbBassMulti", true}, {"cbBassBoost", false}}, ""},
        {"cbMidLowBoost",
         {{"cbMidLowBoost", false}, {"cbBassBoost", false}, {"cbBassMulti", true}},
         ""}}},
      {"a box whose partners are off switches nothing",
       {{"cbChorus", true}},
       {{"cbMidLowBoost", {{"cbChorus", true}, {"cbMidLowBoost", true}}, ""},
        {"cbMidLowBoost", {{"cbChorus", true}, {"cbMidLowBoost", false}}, ""}}},
  };
  for (const TSequence& seq : sequences) {
    SCOPED_TRACE(seq.Title);
    // A new table for each sequence, so no remembered partner carries over.
    TSwitchTable t = MakeTable();
    // Written straight into the map, past the rule, so the starting state leaves nothing to
    // restore.
    for (const auto& [name, on] : seq.Start) t.On[name] = on;
    int n = 0;
    for (const TStep& step : seq.Steps) {
      SCOPED_TRACE(testing::Message() << "step " << ++n << ": " << step.Click);
      EXPECT_EQ(t.Click(step.Click), step.Message);
      for (const auto& [name, on] : step.Expected) EXPECT_EQ(t.On.at(name), on) << name;
    }
  }
}

TEST(ConflictRule, MemoryOfSwitchedOffPartners) {
  TSwitchTable t = MakeTable();
  t.On["cbStereoWiden"] = true;
  t.Click("cbChorus");
  EXPECT_EQ(t.Rule.SwitchedOffPartners(), std::vector<std::string>{"cbChorus>cbStereoWiden"});
  t.Click("cbStereoWiden");
  EXPECT_EQ(t.Rule.SwitchedOffPartners(), std::vector<std::string>{"cbStereoWiden>cbChorus"});
  // One partner switched off per click, over two clicks.
  EXPECT_EQ(t.ReentrantCalls, 2);
  // Loading options (InUpdate) is not a user's change: both stay ticked.
  t.Rule.Clear();
  t.Rule.SetInUpdate(true);
  t.On["cbChorus"] = true;
  EXPECT_EQ(t.Rule.Changed("cbChorus", t.Switches()), "");
  EXPECT_TRUE(t.On["cbStereoWiden"]);
  t.Rule.SetInUpdate(false);
  // Still empty after the flag is lowered: the change made under it was not remembered for later.
  EXPECT_TRUE(t.Rule.SwitchedOffPartners().empty());
}

TEST(ConflictRule, MessagesInEnglish) {
  struct Guard {
    // Runs however the test ends, so the Italian messages expected by the other tests still hold.
    ~Guard() { SetUiLanguage(ulIT); }
  } guard;
  SetUiLanguage(ulEN);
  TSwitchTable t = MakeTable();
  // Same keys as the Italian captions, so the switches set up by MakeTable still match.
  t.Captions = {{"cbBassBoost", "Bass boost"}, {"cbMidLowBoost", "Low-mid boost"},
                {"cbBassMulti", "Multiband full bass"}, {"cbChorus", "Chorus"},
                {"cbStereoWiden", "Stereo widening"}};
  t.On["cbMidLowBoost"] = true;
  EXPECT_EQ(t.Click("cbBassBoost"), "«Bass boost» conflicts: turned off «Low-mid boost».");
  EXPECT_EQ(t.Click("cbBassBoost"), "Turned back on «Low-mid boost».");
}
