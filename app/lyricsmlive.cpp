#include "app/lyricsmlive.h"

#include <array>

#include "common/text.h"

namespace vek {

namespace {

constexpr uint8_t kLineCommandCc = 98;
constexpr uint8_t kSyllableCc = 31;
constexpr int64_t kConfirmWindow = 32;  // ticks between a line command and its controller

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsController(const TEventoMidi& e, uint8_t number) {
  return e.Status == 0xB0 && e.Channel == 0 && e.Data1 == number;
}

// The type of an MLive SysEx (F0 00 20 24 00 type ... F7), or -1.
int MLiveType(const TEventoMidi& e) {
  const std::vector<uint8_t>& p = e.Payload;
  if (e.Status != 0xF0 || p.size() < 6 || p[0] != 0x00 || p[1] != 0x20 || p[2] != 0x24 ||
      p[3] != 0x00 || p.back() != 0xF7)
    return -1;
  return p[4];
}

class TMLiveParser {
 public:
  explicit TMLiveParser(TSillabeMLive& out) : out_(out) {}

  void Feed(const TEventoMidi& e) {
    if (IsController(e, kLineCommandCc)) {
      cc98Value_ = e.Data2;
      cc98Tick_ = e.Tick;
      const int64_t lag = cc98Tick_ - pendingTick_;
      if (pendingType_ == cc98Value_ && lag >= 0 && lag <= kConfirmWindow)
        SelectLine(pendingType_, pendingTick_);
    }
    const int type = MLiveType(e);
    if (type >= 4 && type <= 7) {
      slots_[type - 4].assign(e.Payload.begin() + 5, e.Payload.end() - 1);
      haveText_ = true;
    } else if ((type == 8 || type == 9) && haveText_) {
      const int64_t lag = e.Tick - cc98Tick_;
      if (cc98Value_ == type && lag >= 0 && lag <= kConfirmWindow) {
        SelectLine(type, e.Tick);
      } else {
        pendingType_ = type;
        pendingTick_ = e.Tick;
      }
    }
    if (IsController(e, kSyllableCc) && !current_.empty()) Advance(e.Data2, e.Tick);
  }

  int Visible() const { return visible_; }

 private:
  void SelectLine(int type, int64_t tick) {
    if (type == 9) {
      nextSlot_ = 4;
      SetCurrent(std::string());
    } else {
      if (sung_ > 0 && !current_.empty()) Add(tick, "\n");
      SetCurrent(slots_[nextSlot_ - 4]);
      nextSlot_ = nextSlot_ == 7 ? 4 : nextSlot_ + 1;
    }
    pos_ = 0;
    sung_ = 0;
    pendingType_ = -1;
  }

  void SetCurrent(std::string line) {
    current_ = std::move(line);
    nonBlank_ = 0;
    for (char c : current_) nonBlank_ += IsBlank(c) ? 0 : 1;
  }

  // The line has been sung up to its n-th non-blank byte.
  void Advance(int n, int64_t tick) {
    if (n == 0 || n == 127) return;
    if (sung_ >= n || nonBlank_ < n) {
      SetCurrent(std::string());  // a marker that does not fit drops the line
      return;
    }
    const size_t from = pos_;
    while (pos_ < current_.size() && sung_ < n) sung_ += IsBlank(current_[pos_++]) ? 0 : 1;
    while (pos_ < current_.size() && IsBlank(current_[pos_])) ++pos_;
    const std::string syllable = current_.substr(from, pos_ - from);
    Add(tick, syllable);
    if (!Trim(syllable).empty()) ++visible_;
  }

  void Add(int64_t tick, const std::string& text) {
    if (!text.empty()) out_.push_back({tick, text});
  }

  TSillabeMLive& out_;
  std::array<std::string, 4> slots_;
  bool haveText_ = false;
  int nextSlot_ = 4;
  std::string current_;
  int nonBlank_ = 0;
  size_t pos_ = 0;
  int sung_ = 0;
  int visible_ = 0;
  int cc98Value_ = -1;
  int64_t cc98Tick_ = -100000;
  int pendingType_ = -1;
  int64_t pendingTick_ = -100000;
};

}  // namespace

bool ParseMLive(const TArrayEventi& events, TSillabeMLive& syllables) {
  syllables.clear();
  TMLiveParser parser(syllables);
  for (const TEventoMidi& e : events) parser.Feed(e);
  if (parser.Visible() < 2) {
    syllables.clear();
    return false;
  }
  return true;
}

bool LoadMLiveLyrics(const std::string& fileName, TSillabeMLive& syllables, uint16_t& division) {
  syllables.clear();
  division = 0;
  try {
    TArrayEventi events;
    uint16_t fileDivision = 0;
    if (!ReadMidiFileEvents(fileName, fileDivision, events)) return false;
    division = fileDivision;
    SortEvents(events);
    return ParseMLive(events, syllables);
  } catch (...) {
    syllables.clear();  // out of memory: no MLive lyrics
    return false;
  }
}

}  // namespace vek
