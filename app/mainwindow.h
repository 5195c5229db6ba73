// The main window: owns every long-lived object of the program.
#pragma once
#include <QMainWindow>
#include <memory>

#include "common/playeroptions.h"
#include "engine/cdg.h"
#include "engine/fluidsynth.h"
#include "engine/gst.h"

namespace vek {

class TFMain : public QWidget {
  Q_OBJECT
 public:
  explicit TFMain(QWidget* parent = nullptr);
  ~TFMain() override;

  TFluidSynthEngine* Engine() const { return FEngine.get(); }

 private:
  void FormCreate();

  std::unique_ptr<TFluidSynthEngine> FEngine;
  std::unique_ptr<TGstPlayer> FMedia;
  std::unique_ptr<TCdgDecoder> FCdg;
  TPlayerOptions FOptions;
  TTrackProfile FSettings;
};

}  // namespace vek
