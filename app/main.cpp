// Program block: set the allocator, initialise the modules, mask
// floating-point exceptions, start the toolkit, create the main window and
// run the event loop.
#include <QApplication>

#include "app/mainwindow.h"
#include "app/program.h"
#include "common/allocator.h"
#include "common/diagnostics.h"
#include "common/files.h"

int main(int argc, char** argv) {
  vek::KeepFreedMemoryForReuse();
  vek::InitDiagnostics(vek::ExecutableFolder());
  vek::MaskFloatingPointExceptions();
  vek::PreferX11Platform();
  vek::EnableScaledForms();
  QApplication app(argc, argv);
  // The program ends with its main window, whatever other windows are open.
  auto* window = new vek::TFMain;
  window->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
  window->show();
  return app.exec();
}
