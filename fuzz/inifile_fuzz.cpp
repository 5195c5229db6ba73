// The INI document must give back every byte it read, and a value written
// into any document must read back (with line feeds flattened) without
// disturbing the values of other keys.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/inifile.h"
#include "common/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  vek::TMemIni ini(in);
  if (ini.Text() != in) std::abort();

  vek::TTrackProfile p;
  vek::ReadPlayerOptions(ini, "MidiOptions", p.Options);
  (void)ini.ReadInteger("Playback", "Transpose", 0);
  (void)ini.ReadBool("Lyrics", "Countdown", true);
  const std::string before = ini.ReadString("Profile", "Version", "<none>");

  // The first bytes also serve as a value to write.
  std::string value(in.substr(0, std::min<size_t>(in.size(), 24)));
  ini.WriteString("SoundFont", "lin", value);
  vek::WritePlayerOptions(ini, "MidiOptions", p.Options);

  vek::TMemIni again(ini.Text());
  std::string expect;
  for (char c : value) expect += c == '\n' ? ' ' : c;
  // Reading trims surrounding white space.
  size_t b = 0, e = expect.size();
  while (b < e && static_cast<unsigned char>(expect[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(expect[e - 1]) <= 0x20) --e;
  if (again.ReadString("SoundFont", "lin", "<none>") != expect.substr(b, e - b)) std::abort();
  vek::TPlayerOptions q;
  q.GuitarLevel = 3;  // any starting record: every key is present now
  vek::ReadPlayerOptions(again, "MidiOptions", q);
  if (!(q == p.Options)) std::abort();
  if (again.ReadString("Profile", "Version", "<none>") != before) std::abort();
  return 0;
}
