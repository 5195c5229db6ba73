// Waiting on a condition inside a GoogleTest test while the Qt event loop
// runs. (Qt's QTRY_ macros report to QtTest's own log and merely return from
// the test when they time out, which GoogleTest takes for a pass.)
#pragma once
#include <functional>

namespace vektest {

// Processes events until cond holds or timeoutMs have passed; answers
// whether it holds. Use as ASSERT_TRUE(WaitUntil(...)).
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 30000);

}  // namespace vektest
