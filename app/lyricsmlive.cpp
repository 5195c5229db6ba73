#include "app/lyricsmlive.h"

#include <array>
#include <memory>

#include "common/text.h"

namespace vek {

namespace {

constexpr uint8_t kLineCommandCc = 98;
constexpr uint8_t kSyllableCc = 31;
constexpr int64_t kConfirmWindow = 32;  // ticks between a line command and its controller
// Selecting a line again and again gives out its bytes again: a crafted file
// could ask for gigabytes of syllables. Real lyrics stay far below this.
constexpr size_t kMaxSyllableBytes = 8388608;  // 8 MiB of syllable text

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

// A stored text line and its count of non-blank bytes. Slots and the line
// being sung share one copy: selecting a line costs nothing however long it
// is, so a crafted file cannot make line commands quadratic.
struct TMLiveLine {
  std::string Text;
  int NonBlank = 0;
};
using TMLiveLineRef = std::shared_ptr<const TMLiveLine>;

TMLiveLineRef MakeLine(std::string text) {
  auto line = std::make_shared<TMLiveLine>();
  for (char c : text) line->NonBlank += IsBlank(c) ? 0 : 1;
  line->Text = std::move(text);
  return line;
}

class TMLiveParser {
 public:
  explicit TMLiveParser(TSillabeMLive& out) : out_(out) {}

  void Feed(const TEventoMidi& e) {
    if (full_) return;
    if (IsController(e, kLineCommandCc)) {
      cc98Value_ = e.Data2;
      cc98Tick_ = e.Tick;
      const int64_t lag = cc98Tick_ - pendingTick_;
      if (pendingType_ == cc98Value_ && lag >= 0 && lag <= kConfirmWindow)
        SelectLine(pendingType_, pendingTick_);
    }
    const int type = MLiveType(e);
    if (type >= 4 && type <= 7) {
      slots_[type - 4] = MakeLine(std::string(e.Payload.begin() + 5, e.Payload.end() - 1));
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
    if (IsController(e, kSyllableCc) && !CurrentEmpty()) Advance(e.Data2, e.Tick);
  }

  int Visible() const { return visible_; }

 private:
  void SelectLine(int type, int64_t tick) {
    if (type == 9) {
      nextSlot_ = 4;
      current_.reset();
    } else {
      if (sung_ > 0 && !CurrentEmpty()) Add(tick, "\n");
      current_ = slots_[nextSlot_ - 4];
      nextSlot_ = nextSlot_ == 7 ? 4 : nextSlot_ + 1;
    }
    pos_ = 0;
    sung_ = 0;
    pendingType_ = -1;
  }

  bool CurrentEmpty() const { return !current_ || current_->Text.empty(); }

  // The line has been sung up to its n-th non-blank byte.
  void Advance(int n, int64_t tick) {
    if (n == 0 || n == 127) return;
    if (sung_ >= n || current_->NonBlank < n) {
      current_.reset();  // a marker that does not fit drops the line
      return;
    }
    const std::string& line = current_->Text;
    const size_t from = pos_;
    while (pos_ < line.size() && sung_ < n) sung_ += IsBlank(line[pos_++]) ? 0 : 1;
    while (pos_ < line.size() && IsBlank(line[pos_])) ++pos_;
    const std::string syllable = line.substr(from, pos_ - from);
    if (Add(tick, syllable) && !Trim(syllable).empty()) ++visible_;
  }

  // False when the text would pass kMaxSyllableBytes: then nothing more is
  // given out and the rest of the file is ignored.
  bool Add(int64_t tick, const std::string& text) {
    if (text.empty()) return false;
    if (text.size() > budget_) {
      full_ = true;
      return false;
    }
    budget_ -= text.size();
    out_.push_back({tick, text});
    return true;
  }

  TSillabeMLive& out_;
  std::array<TMLiveLineRef, 4> slots_{MakeLine(""), MakeLine(""), MakeLine(""), MakeLine("")};
  bool haveText_ = false;
  int nextSlot_ = 4;
  TMLiveLineRef current_;  // the line being sung; none or empty = nothing to sing
  size_t pos_ = 0;
  int sung_ = 0;
  int visible_ = 0;
  int cc98Value_ = -1;
  int64_t cc98Tick_ = -100000;
  int pendingType_ = -1;
  int64_t pendingTick_ = -100000;
  size_t budget_ = kMaxSyllableBytes;  // syllable bytes still allowed
  bool full_ = false;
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
