// Version files and version numbers come from the network: the parser must
// take any bytes, and the comparison must be an order (antisymmetric,
// reflexive, consistent with parts padded by zeros) whatever the parts hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string parsed = vek::ParseVersionFile(in);
  if (parsed.size() > in.size()) std::abort();

  // The input split at its first NUL gives two version texts.
  const size_t cut = in.find('\0');
  const std::string_view a = in.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? parsed : in.substr(cut + 1);
  const int ab = vek::CompareVersions(a, b);
  const int ba = vek::CompareVersions(b, a);
  if (ab < -1 || ab > 1 || ab != -ba) std::abort();
  if (vek::CompareVersions(a, a) != 0) std::abort();
  if (vek::CompareVersions(std::string(a) + ".0", a) != 0) std::abort();
  if (vek::CompareVersions(parsed, parsed) != 0) std::abort();
  return 0;
}
