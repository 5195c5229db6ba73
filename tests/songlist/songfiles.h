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

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vektest
