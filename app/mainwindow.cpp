#include "app/mainwindow.h"

#include <QLabel>
#include <QVBoxLayout>

#include "common/i18n.h"

namespace vek {

TFMain::TFMain(QWidget* parent) : QWidget(parent) { FormCreate(); }

TFMain::~TFMain() {
  if (FEngine) FEngine->Stop();
}

void TFMain::FormCreate() {
  setObjectName("FMain");
  setWindowTitle(QString::fromStdString("vek-player " + std::string(VEK_VERSION)));
  resize(1000, 764);
  FEngine = std::make_unique<TFluidSynthEngine>();
  FMedia = std::make_unique<TGstPlayer>();
  FCdg = std::make_unique<TCdgDecoder>();
  auto* status = new QLabel(
      QString::fromStdString(Tr("Pronto · FluidSynth si inizializza alla riproduzione")), this);
  status->setObjectName("lblPlayerStatus");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(status);
}

}  // namespace vek
