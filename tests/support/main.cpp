// Test entry: a QApplication exists for every test program so widget and
// timer tests can run; the offscreen platform unless QT_QPA_PLATFORM names
// another (tests/app runs a child on xcb for the real display).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
