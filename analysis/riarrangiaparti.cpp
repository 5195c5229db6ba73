// The kept parts and the added parts of the rearrangement, at the places
// of the run that riarrangiastato.h names. Until they are written the run
// keeps the song's parts as DecidiCanali left them, builds no melody grid
// (so no introduction, no clash avoidance) and adds drums, bass and piano
// only.
#include "analysis/riarrangiastato.h"

namespace vek {

void PreparaPartiMantenute(TStatoRiarr&) {}
void RiempitiviMelodia(TStatoRiarr&) {}
void TrasformaPartiMantenute(TStatoRiarr&) {}
void AnalizzaMotivo(TStatoRiarr&) {}
void IntroduzioneSenzaBatteria(TStatoRiarr&, const TBattutaRiarr&) {}
void PianoIntroduzioneBossa(TStatoRiarr&, const TBattutaRiarr&) {}
void AggiunteBattuta(TStatoRiarr&, const TBattutaRiarr&) {}

}  // namespace vek
