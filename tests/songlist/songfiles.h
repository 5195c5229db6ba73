// Small files for the song-list tests: songs are real (one-byte) files.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vektest {

// Creates the file (and its folders) with one byte in it.
inline void Touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

// An MP3 whose ID3v2.3 tag holds synchronised lyrics (one SYLT frame with
// two syllables), followed by stand-in audio bytes.
inline void Mp3WithSyncedLyrics(const std::string& path) {
  using namespace std::string_literals;
  const std::string body = "\x00ita\x02\x01\x00"s + "Vo\x00\x00\x00\x03\xE8"s + "la\x00\x00\x00\x07\xD0"s;
  const std::string frame = "SYLT\x00\x00\x00"s + char(body.size()) + "\x00\x00"s + body;
  const std::string tag = "ID3\x03\x00\x00\x00\x00\x00"s + char(frame.size()) + frame;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << tag << std::string(4000, '\xAA');
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vektest
