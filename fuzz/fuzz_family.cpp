// Fuzzes the family corrections pass on raw bytes: no crash, an answer that
// matches its output name, and nothing left behind but the output, which
// is deleted here. One first byte in eight (value 6 modulo 8) reads the
// rest as changes to a band holding every family the steps treat, so even
// short inputs reach each step and sub-pass, not only the reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files.h"
#include "fuzz/fuzzmidi.h"
#include "midi/family/corrections.h"

namespace {

// A band in which every step and sub-pass finds work (1 tick = 1 ms):
// guitars with an ornament run answered on a second guitar, a legato
// chain, a chain into a chord and a chord slide; a bass with a held bend
// and a chain; a low distortion guitar; a wind section with chords, bends
// and lyrics over it; mallets, strings, a choir, a pad and drums.
class TBand {
 public:
  vek::TArrayEventi Events;

  TBand() {
    const uint8_t programs[16] = {28, 30, 33, 56, 62, 65, 73, 9, 88, 0, 25, 48, 52, 21, 29, 34};
    Events.push_back(vek::MetaEvent(0, 0x51, {0x07, 0x53, 0x00}, order_++));
    for (uint8_t ch = 0; ch < 16; ++ch) Add(0, 0xC0, ch, programs[ch], 0);
    Add(0, 0xB0, 1, 91, 40);
    for (uint8_t ch : {0, 2}) Add(0, 0xB0, ch, 101, 0), Add(0, 0xB0, ch, 100, 0), Add(0, 0xB0, ch, 6, 2);
    const int run[6] = {60, 61, 60, 62, 63, 64};
    for (int i = 0; i < 6; ++i) Note(0, 1000 + 100 * i, 40, run[i], 100), Note(10, 1100 + 100 * i, 40, run[i], 100);
    Note(0, 3000, 120, 62, 90), Note(0, 3130, 270, 64, 90);
    Note(0, 4000, 100, 60, 110), Note(0, 4110, 290, 62, 70), Note(0, 4120, 280, 66, 80);
    Note(0, 5000, 100, 60, 90), Note(0, 5000, 100, 64, 90), Note(0, 5100, 600, 61, 80), Note(0, 5100, 600, 65, 80);
    Note(2, 5000, 1000, 40, 100), Add(5300, 0xE0, 2, 127, 127), Add(6100, 0xE0, 2, 0, 64);
    Note(2, 7000, 120, 40, 100), Note(2, 7130, 270, 42, 100);
    for (int i = 0; i < 22; ++i) Note(1, 1000 + 300 * i, 200, 36 + i % 10, 120);
    for (uint8_t ch = 3; ch <= 6; ++ch)
      for (int i = 0; i < 9; ++i) Note(ch, 1000 + 500 * i + 10 * ch, 400, 60 + 2 * i, 120);
    Note(5, 1000, 400, 64, 110), Add(1200, 0xE0, 5, 0, 100), Add(1300, 0xE0, 4, 0, 20);
    for (int i = 0; i < 5; ++i) Note(7, 1000 + 400 * i, 300, 84, 110);
    for (uint8_t ch : {11, 12, 13, 8})
      for (int i = 0; i < 8; ++i) Note(ch, 1000 + 500 * i, 450, 55 + i, 70);
    for (int i = 0; i < 16; ++i) Note(9, 1000 + 250 * i, 50, 36 + i % 3, 100);
    for (int i = 0; i < 6; ++i) Events.push_back(vek::MetaEvent(1500 + 700 * i, 0x05, {'l', 'a'}, order_++));
  }

  // Each three bytes change one event: its tick, a data byte or its channel.
  void Mutate(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 3 <= size; i += 3) {
      vek::TEventoMidi& e = Events[(size_t(data[i]) * 7 + i) % Events.size()];
      const uint8_t v = data[i + 2];
      switch (data[i + 1] % 4) {
        case 0: e.Tick = std::max<int64_t>(0, e.Tick + int8_t(v)); break;
        case 1: e.Data1 = v & 127; break;
        case 2: e.Data2 = v & 127; break;
        default: if (e.Status != 0xFF) e.Channel = v & 15; break;
      }
    }
  }

 private:
  void Add(int64_t tick, uint8_t status, uint8_t ch, uint8_t d1, uint8_t d2) {
    Events.push_back(vek::ChannelEvent(tick, status, ch, d1, d2, order_++));
  }
  void Note(uint8_t ch, int64_t on, int64_t len, int pitch, uint8_t velocity) {
    Add(on, 0x90, ch, uint8_t(pitch), velocity);
    Add(on + len, 0x80, ch, uint8_t(pitch), 0);
  }
  int32_t order_ = 0;
};

std::string FamilySong(const uint8_t* data, size_t size) {
  TBand band;
  band.Mutate(data, size);
  std::string file = "MThd";
  file += std::string{0, 0, 0, 6, 0, 0, 0, 1, 1, char(0xE0)};  // format 0, 480 per quarter
  vek::WriteTrackChunk(file, band.Events);
  return file;
}

// With the first byte even (tracks under a valid header) and its bit 6 set,
// a first track gives every channel a program of some family, so short
// runs reach the family steps instead of channels that have none.
std::string WithFamilyPrograms(const uint8_t* data, size_t size) {
  std::string file = FuzzMidiFile(data, size);
  if (size == 0 || (data[0] & 1) || !(data[0] & 0x40) || file.size() < 14) return file;
  static const uint8_t kPrograms[16] = {24, 25, 26, 27, 28, 29, 30, 31,
                                        88, 0,  89, 33, 48, 56, 65, 52};
  std::string body;
  for (int ch = 0; ch < 16; ++ch) body += {0, char(0xC0 | ch), char(kPrograms[ch])};
  body += {0, char(0xFF), 0x2F, 0};
  std::string chunk = "MTrk";
  chunk += {0, 0, 0, char(body.size())};
  file[11] = char(file[11] + 1);
  return file.substr(0, 14) + chunk + body + file.substr(14);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vek::PrivateTempFolder() + "fuzz_family.mid";
  const std::string file = size > 0 && data[0] % 8 == 6 ? FamilySong(data + 1, size - 1)
                                                         : WithFamilyPrograms(data, size);
  if (!vek::WriteWholeFile(path, file)) return 0;
  const size_t before = FilesInPrivateFolder();
  std::string out;
  const bool written = vek::ApplyFamilyCorrections(path, out);
  if (written != !out.empty()) __builtin_trap();
  if (written) {
    if (!vek::FileExists(out)) __builtin_trap();
    vek::DeleteFileIfExists(out);
  }
  if (FilesInPrivateFolder() != before) __builtin_trap();
  return 0;
}
