// The rearrangement style of each arrangement style, in the style
// control's order.
#include <gtest/gtest.h>

#include "analysis/rearrangement/styles.h"
#include "midi/stylepass.h"

using namespace vek;

// A rejected style still writes the out parameter: -1, 14 and INT32_MIN return false and leave
// srPopVeloce in kind.
TEST(RearrangeStyle, FromArrangementStyle) {
  struct Case {
    int32_t style;
    bool ok;
    TStileRiarr kind;
  } cases[] = {
      {stRock, true, srRock},       {stFunk, true, srFunk},
      {stPop, true, srPopVeloce},   {stJazz, true, srJazz},
      {stBallad, true, srBallad},   {stElettronica, true, srElettronica},
      {stBlues, true, srBluesShuffle}, {stDisco, true, srDisco},
      {stLatin, true, srLatin},     {stCountry, true, srCountry},
      {stReggae, true, srReggae},   {stHouse, true, srHouse},
      {stHipHop, true, srHipHop},   {stRnB, true, srRnB},
      {-1, false, srPopVeloce},     {14, false, srPopVeloce},
      {INT32_MIN, false, srPopVeloce},
  };
  for (const auto& c : cases) {
    // srBossa is a kind that no row expects, so a call that returned without writing kind would
    // fail the second check, on accepted and rejected styles alike.
    TStileRiarr kind = srBossa;
    EXPECT_EQ(StileRiarrDaStileMidi(c.style, kind), c.ok) << c.style;
    EXPECT_EQ(kind, c.kind) << c.style;
  }
}
