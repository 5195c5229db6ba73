// Shared by the MIDI fuzz targets: turns fuzz bytes into a file. Bytes that
// begin like a MIDI file ("MThd", or "RIFF" for a wrapped one) are the file
// as they stand, so a real song is a seed as it is. Otherwise the first byte
// chooses: odd, the rest is the file as it stands; even, the rest is split
// into 1-4 track bodies under a valid header, so short runs reach the track
// parser and the passes instead of stopping at "MThd".
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/files.h"

inline std::string FuzzMidiFile(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  if (size >= 4 && (std::memcmp(data, "MThd", 4) == 0 || std::memcmp(data, "RIFF", 4) == 0))
    return std::string(reinterpret_cast<const char*>(data), size);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) return rest;
  const int tracks = 1 + ((data[0] >> 1) & 3);
  const int division = (data[0] & 0x80) ? 96 : 480;
  std::string file = "MThd";
  file += std::string{0, 0, 0, 6, 0, 1, 0, char(tracks), char(division >> 8), char(division & 0xFF)};
  const size_t part = rest.size() / size_t(tracks);
  for (int t = 0; t < tracks; ++t) {
    const size_t from = part * size_t(t);
    const size_t len = t + 1 == tracks ? rest.size() - from : part;
    const uint32_t n = uint32_t(len);
    file += "MTrk";
    for (int s = 24; s >= 0; s -= 8) file.push_back(char((n >> s) & 0xFF));
    file += rest.substr(from, len);
  }
  return file;
}

// How many files the process's private temporary folder holds: a target
// compares it before and after a run to see that nothing was left behind.
inline size_t FilesInPrivateFolder() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(vek::PrivateTempFolder(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}
