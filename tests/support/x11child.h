// Tests that need the real X11 platform of the harness's Xvfb run their test
// program again as a child on xcb, because a process picks its platform
// once. The parent checks that the child ran the one test and passed.
#pragma once

namespace vektest {

// Runs this program with --gtest_filter=test on the xcb platform in an
// Italian locale, with the variable marker set to "1" so the child test
// knows it is the child. Fails the calling test when the child fails.
void RunSelfOnX11(const char* test, const char* marker, int timeoutMs = 900000);

}  // namespace vektest
