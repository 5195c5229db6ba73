// Program block: mask floating-point exceptions, start the toolkit, create
// the main window and run the event loop.
#include <QApplication>
#include <cfenv>
#include <cstdlib>

#include "app/mainwindow.h"

int main(int argc, char** argv) {
  // All floating-point exceptions stay masked (the default on x86-64 Linux;
  // made explicit because plug-ins may unmask them).
  std::feclearexcept(FE_ALL_EXCEPT);
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 0);
  QApplication app(argc, argv);
  vek::TFMain window;
  window.show();
  return app.exec();
}
