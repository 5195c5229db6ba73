// Shared by fuzz targets that build records from fuzz bytes: takes values
// and short texts off the front of the input; past its end every value is
// zero and every text empty.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct FuzzReader {
  const uint8_t* data;
  size_t size;

  template <class T>
  T Take() {
    T v{};
    if (size >= sizeof(T)) {
      std::memcpy(&v, data, sizeof(T));
      data += sizeof(T);
      size -= sizeof(T);
    }
    return v;
  }
  // A text of up to maxLength bytes, its length taken from one byte.
  std::string Text(size_t maxLength) {
    const size_t n = std::min<size_t>(Take<uint8_t>() % (maxLength + 1), size);
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
  }
  std::string_view Rest() const { return {reinterpret_cast<const char*>(data), size}; }
};
