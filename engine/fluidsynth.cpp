#include "engine/fluidsynth.h"

#include "common/files.h"
#include "common/i18n.h"

namespace vek {

namespace {
std::string g_exportFileName;
}

void ListMidiOutDevices(TMidiOutDeviceList& list) { list.clear(); }
std::string LastProcessedMidiPath() { return TempFolder() + "vek_ultimo_elaborato.mid"; }
std::string ExportFileName() { return g_exportFileName; }

TFluidSynthEngine::TFluidSynthEngine() = default;
TFluidSynthEngine::~TFluidSynthEngine() { Stop(); }

bool TFluidSynthEngine::Play(const std::string&, const std::string&, int, bool, bool) {
  lastError_ = Tr("FluidSynth non disponibile");
  return false;
}
void TFluidSynthEngine::Stop() {}
bool TFluidSynthEngine::Pause() { return false; }
bool TFluidSynthEngine::Resume() { return false; }
bool TFluidSynthEngine::Seek(int32_t) { return false; }
bool TFluidSynthEngine::IsPlaying() const { return false; }
bool TFluidSynthEngine::IsPaused() const { return false; }
int32_t TFluidSynthEngine::CurrentTick() const { return 0; }
int32_t TFluidSynthEngine::TotalTicks() const { return 0; }
int32_t TFluidSynthEngine::Division() const { return 0; }
double TFluidSynthEngine::Bpm() const { return 120; }
void TFluidSynthEngine::SetDspOptions(const TDspOptions&) {}
void TFluidSynthEngine::SetDrumKit(int) {}
void TFluidSynthEngine::SetIrFile(const std::string&) {}
void TFluidSynthEngine::QueueBalanceJob(const std::string&, const std::string&, int,
                                        const TMidiFixOptions&, bool) {}
std::string TFluidSynthEngine::DoublingReport() const { return {}; }

}  // namespace vek
