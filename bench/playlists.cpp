// The song list at the size of a large collection: a folder of N songs
// (spread over 100 subfolders, a CD+G file beside every tenth MP3) scanned
// into the list, the list sorted, written as a playlist and read back. All
// of these should grow as n log n at most; 2,000 and 20,000 songs show it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/playlists.h"
#include "common/files.h"

namespace {

namespace fs = std::filesystem;

// A folder of n songs, made once per size and kept for the program's run.
const std::string& SongFolder(int n) {
  static std::vector<std::pair<int, std::string>> made;
  for (const auto& m : made)
    if (m.first == n) return m.second;
  const std::string root = vek::PrivateTempFolder() + "bench_songs_" + std::to_string(n);
  std::mt19937 random{uint32_t(n)};
  for (int i = 0; i < n; ++i) {
    const std::string folder = root + "/artist " + std::to_string(i % 100);
    fs::create_directories(folder);
    const std::string name = "Song " + std::to_string(random()) + " " + std::to_string(i);
    const bool mp3 = i % 4 == 0;
    std::ofstream(folder + "/" + name + (mp3 ? ".mp3" : ".kar")) << "x";
    if (mp3 && i % 40 == 0) std::ofstream(folder + "/" + name + ".cdg") << "x";
  }
  made.emplace_back(n, root);
  return made.back().second;
}

void BM_ScanAndSort(benchmark::State& state) {
  const std::string& root = SongFolder(int(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> paths;
    vek::TSongListAdder adder(paths);
    vek::TScanResult result;
    vek::ScanMusicFolder(root, adder, [](const std::string&) { return true; }, result);
    vek::SortSongPaths(paths);
    benchmark::DoNotOptimize(paths.data());
  }
}

void BM_WriteAndReadPlaylist(benchmark::State& state) {
  const std::string& root = SongFolder(int(state.range(0)));
  std::vector<std::string> paths;
  vek::TSongListAdder adder(paths);
  vek::TScanResult result;
  vek::ScanMusicFolder(root, adder, [](const std::string&) { return true; }, result);
  const std::string list = root + "/big_vek_lin.pli";
  for (auto _ : state) {
    const vek::TPlaylistContent back = vek::ParsePlaylist(vek::FormatPlaylist(paths), list);
    benchmark::DoNotOptimize(back.Paths.data());
  }
}

}  // namespace

BENCHMARK(BM_ScanAndSort)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAndReadPlaylist)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
