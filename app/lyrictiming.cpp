/*
 * Turns a playback position into the text the lyric windows show and into the time captions.
 * UpdateLyrics makes a TLyricPass for one call: it moves LyricCursor to the last event reached,
 * then either picks ready lines from SrtLines (phrase mode) or rebuilds rows from the raw
 * LyricEvents (other modes), and sends the text through TLyricDisplay to its windows. The cursor
 * is the one thing written back to the state; the rest is worked out anew on each call. Position,
 * event times and t_ must share a unit: ticks for an engine song, milliseconds for media.
 * PlaybackCaptions works apart from this, on its own position source.
 */
#include "app/lyrictiming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/lyriclines.h"
#include "common/i18n.h"
#include "engine/fluidsynth.h"

namespace vek {

// ---------------------------------------------------------------------------
// Engine position and fan-out

int32_t TEnginePosition::Division() const { return engine_.Division(); }
double TEnginePosition::Bpm() const { return engine_.Bpm(); }
int32_t TEnginePosition::CurrentTick() const { return engine_.CurrentTick(); }
int32_t TEnginePosition::TotalTicks() const { return engine_.TotalTicks(); }
int32_t TEnginePosition::HeardTick() const { return engine_.HeardTick(); }

// The windows are held as plain pointers, so they must still exist whenever a Display call is
// made.
TLyricDisplay::TLyricDisplay(std::vector<TLyricWindow*> windows, TSkipRequest skip)
    : windows_(std::move(windows)), skip_(std::move(skip)) {}

// An empty skip function means nothing is skipped. 'L' asks about lyrics; PlaybackCaptions asks
// the same kind of function with 'C'.
bool TLyricDisplay::Skipped() const { return skip_ && skip_('L'); }

template <class F>
void TLyricDisplay::Each(F f) {
  // Null entries in the list are passed over.
  for (TLyricWindow* w : windows_)
    if (w) f(*w);
}

void TLyricDisplay::DisplayLyricText(const std::string& text) {
  if (Skipped()) return;
  Each([&](TLyricWindow& w) { w.SetText(text); });
}

void TLyricDisplay::DisplayLyricKaraoke(const std::string& text, int32_t hlStart,
                                        int32_t hlLength, bool threeLines) {
  if (Skipped()) return;
  Each([&](TLyricWindow& w) {
    w.SetSmoothScroll(true);
    w.SetKaraokeText(text, hlStart, hlLength, threeLines);
  });
}

void TLyricDisplay::DisplayLyricPreview(const std::string& text) {
  if (Skipped()) return;
  Each([&](TLyricWindow& w) {
    w.SetSmoothScroll(false);
    // Start -1 with length 0 means no highlight: nothing is being sung during a preview.
    w.SetKaraokeText(text, -1, 0, true);
    w.SetPreview(true);
  });
}

void TLyricDisplay::DisplayLyricPlain(const std::string& text) {
  if (Skipped()) return;
  Each([&](TLyricWindow& w) { w.SetPlainText(text); });
}

// Sent even when Skipped() would hold back the texts.
void TLyricDisplay::DisplayLyricFitText(const std::string& text) {
  Each([&](TLyricWindow& w) { w.SetFitText(text); });
}

// ---------------------------------------------------------------------------
// Timing

int32_t TicksPerSecond(const TLyricTiming& timing) {
  // Media times are milliseconds, so no engine is needed here.
  if (timing.MediaPlaying) return 1000;
  if (!timing.Engine) return 0;
  const int32_t division = timing.Engine->Division();
  const double bpm = timing.Engine->Bpm();
  // Written as !(bpm > 0) so that a NaN tempo is refused too. The 0 answer means "no usable
  // clock", and callers test for it before dividing.
  if (division <= 0 || !(bpm > 0)) return 0;
  // Division 480 at 120 bpm gives 480 * 120 / 60 = 960 ticks per second.
  const double t = std::nearbyint(division * bpm / 60);
  // Limited before the cast, because converting a double beyond the int32_t range is undefined.
  return t > 2147483647.0 ? 2147483647 : int32_t(t);
}

namespace {

// Wider than the '/' the repair inserts: files that bring their own '\', CR or LF keep them, and
// these must break lines here as well.
bool IsBreakByte(char c) { return c == '/' || c == '\\' || c == '\r' || c == '\n'; }
// Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
// count as blanks.
bool AboveSpace(char c) { return (unsigned char)(c) > 0x20; }

bool HasBreak(const std::string& s) { return std::any_of(s.begin(), s.end(), IsBreakByte); }

// A tag of the file format ("@KMIDI KARAOKE FILE", "@TTitle", ...), not
// lyrics: the display lines leave it out, and so do the word and roll modes.
// It is never visible, breaks no line and adds no text.
bool IsTagText(const std::string& s) { return !s.empty() && s.front() == '@'; }

// True for an empty text too, so a visible event has at least one byte. A tab is not blank here.
bool IsBlankText(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || IsBreakByte(c); });
}

// An inclusive range of event indexes; the default -1 means no such line or word.
struct TBounds {
  int A = -1, B = -1;
  bool Valid() const { return A >= 0; }
};

// Start and Length count bytes of Text; Start -1 means nothing is highlighted.
struct TLineText {
  std::string Text;
  int32_t Start = -1;
  int32_t Length = 0;
};

// One UpdateLyrics call: the song's lyrics, where it stands and where the
// result goes.
class TLyricPass {
 public:
  TLyricPass(int32_t position, TLyricState& state, const TLyricTiming& timing,
             TLyricDisplay& display)
      : pos_(position), state_(state), ev_(state.LyricEvents), lines_(state.SrtLines),
        timing_(timing), out_(display), t_(TicksPerSecond(timing)) {}

  void Run();

 private:
  int Count() const { return int(ev_.size()); }
  bool Visible(int i) const {
    if (i < 0 || i >= Count()) return false;
    const std::string& text = ev_[size_t(i)].Text;
    return !IsTagText(text) && !IsBlankText(text);
  }
  // A break byte anywhere in the text counts, even when the event holds nothing visible.
  bool BeginsLine(int i) const {
    const std::string& text = ev_[size_t(i)].Text;
    return !IsTagText(text) && HasBreak(text);
  }
  // Widened to 64 bits so that adding a hold time or subtracting the position cannot overflow.
  int64_t LineStart(int i) const { return lines_[size_t(i)].StartTime; }
  int64_t LineEnd(int i) const { return lines_[size_t(i)].EndTime; }
  int LineCount() const { return int(lines_.size()); }

  void AdvanceCursor();
  void ShowPhrase();
  void ShowLine(int k);
  void ShowCountdown(int i);
  void ShowEvents();
  TBounds LineBounds(int i) const;
  TBounds NextLine(int b) const;
  TBounds WordBounds(int i) const;
  bool StartsWord(int k) const;
  TLineText BuildLineText(TBounds line, int highlight) const;
  void ShowPassage(TBounds line, int highlight);
  void ShowWords(TBounds line, int highlight);
  void ShowRoll(TBounds line, int highlight);

  const int32_t pos_;
  TLyricState& state_;
  const TLyricEvents& ev_;
  const TSrtLines& lines_;
  const TLyricTiming& timing_;
  TLyricDisplay& out_;
  const int32_t t_;  // ticks per second
};

void TLyricPass::Run() {
  if (ev_.empty()) return;
  AdvanceCursor();
  if (timing_.Mode == lmPhrase)
    ShowPhrase();
  else
    ShowEvents();
}

void TLyricPass::AdvanceCursor() {
  // The cursor moves forward only, which relies on events sorted by time. After a jump back the
  // caller has to lower it, with -1 to start over, or later events stay current.
  int& cursor = state_.LyricCursor;
  // Brings a cursor left from a longer list back into range before it is used as an index.
  cursor = std::clamp(cursor, -1, Count() - 1);
  while (cursor + 1 < Count() && pos_ >= ev_[size_t(cursor + 1)].Time) ++cursor;
}

void TLyricPass::ShowPhrase() {
  const int n = LineCount();
  if (n == 0) {
    out_.DisplayLyricText("");
    return;
  }
  // Lines starting within the first second are titles when there are two or
  // more of them.
  int lead = 0;
  while (lead < n && LineStart(lead) < t_) ++lead;
  // With t_ = 960, lines at 0 and 480 are both dropped as titles, while a single line at 0 is kept
  // as lyrics. Credit lines that follow directly are dropped next; the first other line ends the
  // search.
  int first = lead >= 2 ? lead : 0;
  while (first < n && IsCreditLine(lines_[size_t(first)].Text)) ++first;
  if (first >= n) {
    out_.DisplayLyricText("");
    return;
  }
  if (pos_ < LineStart(first)) {
    ShowCountdown(first);
    return;
  }
  int last = first;
  while (last + 1 < n && LineStart(last + 1) <= pos_) ++last;
  // May equal n after the last line; ShowCountdown then clears the windows.
  const int next = last + 1;
  // A sung line stays for 6 seconds past its end when another follows, 4 seconds when it is the
  // last. At t_ = 960 that is 5760 or 3840 ticks.
  const int64_t hold = int64_t(t_) * (next < n ? 6 : 4);
  if (LineEnd(last) + hold >= pos_)
    ShowLine(last);
  else
    ShowCountdown(next);
}

void TLyricPass::ShowLine(int k) {
  std::string text = lines_[size_t(k)].Text;
  for (int j = k + 1; j <= k + 3; ++j) {
    // The break is added even when the line is missing, so the text has four rows right up to the
    // song's end.
    text += '\n';
    if (j < LineCount()) text += lines_[size_t(j)].Text;
  }
  out_.DisplayLyricPlain(text);
}

void TLyricPass::ShowCountdown(int i) {
  // Also covers an index past the last line and a zero t_, which would divide by zero below.
  if (i < 0 || i >= LineCount() || t_ <= 0 || LineStart(i) - pos_ <= 0) {
    out_.DisplayLyricText("");
    return;
  }
  const int64_t remaining = LineStart(i) - pos_;
  // Rounds up: at t_ = 960, 961 ticks left show 2 s and 960 show 1 s, so the count does not reach
  // 0 before the line starts.
  const int64_t seconds = (t_ + remaining - 1) / t_;
  const std::string label =
      timing_.Countdown ? Tr("Prossima riga tra ") + std::to_string(seconds) + " s" : "";
  const std::string& line = lines_[size_t(i)].Text;
  std::string text;
  // Both layouts have three rows. Further away than 3 seconds the line waits in the bottom row;
  // after that it moves to the middle and the line after it appears below.
  if (remaining > 3 * int64_t(t_)) {
    text = label + "\n\n" + line;
  } else {
    const std::string after = i + 1 < LineCount() ? lines_[size_t(i + 1)].Text : "";
    text = label + "\n" + line + "\n" + after;
  }
  out_.DisplayLyricPreview(text);
}

void TLyricPass::ShowEvents() {
  const int mode = timing_.Mode;
  if ((mode == lmWord || mode == lmRoll) && t_ > 0) {
    int i = 0;
    while (i < LineCount() && LineStart(i) <= pos_) ++i;
    // Here i is the first line not yet started. The countdown replaces the words before the first
    // line and in pauses longer than 6 seconds after the previous line's end.
    if (i < LineCount() && (i == 0 || LineEnd(i - 1) + 6 * int64_t(t_) < pos_)) {
      ShowCountdown(i);
      return;
    }
  }
  int firstVisible = 0;
  while (firstVisible < Count() && !Visible(firstVisible)) ++firstVisible;
  if (firstVisible >= Count()) {
    out_.DisplayLyricText("");
    return;
  }
  if (state_.LyricCursor < firstVisible) {
    // The first line appears without highlight one second ahead of its first visible event.
    if (pos_ < int64_t(ev_[size_t(firstVisible)].Time) - t_)
      out_.DisplayLyricText("");
    else
      ShowPassage(LineBounds(firstVisible), -1);
    return;
  }
  const TBounds line = LineBounds(state_.LyricCursor);
  if (!line.Valid()) {
    out_.DisplayLyricText("");
    return;
  }
  // A blank or tag event at the cursor leaves the visible event before it lit. LineBounds steps
  // back the same way, so both settle on the same line.
  int highlight = state_.LyricCursor;
  while (highlight >= 0 && !Visible(highlight)) --highlight;
  if (highlight < line.A || highlight > line.B) highlight = -1;
  ShowPassage(line, highlight);
}

void TLyricPass::ShowPassage(TBounds line, int highlight) {
  if (timing_.Mode == lmRoll)
    ShowRoll(line, highlight);
  else
    ShowWords(line, highlight);
}

// Steps back to a visible event, then widens to the event that begins its line and to the one
// before the next break. With "/Hel", "lo ", "world", "/Next", index 2 gives 0..2.
TBounds TLyricPass::LineBounds(int i) const {
  i = std::min(i, Count() - 1);
  while (i >= 0 && !Visible(i)) --i;
  if (i < 0) return {};
  int a = i, b = i;
  while (a > 0 && !BeginsLine(a)) --a;
  while (b + 1 < Count() && !BeginsLine(b + 1)) ++b;
  return {a, b};
}

TBounds TLyricPass::NextLine(int b) const {
  // Accepts the B of an invalid range, so callers can keep asking past the last line.
  if (b < 0) return {};
  int j = b + 1;
  while (j < Count() && !Visible(j)) ++j;
  if (j >= Count()) return {};
  return LineBounds(j);
}

// An event continues a word only when neither side of the seam is a blank or break: "Hel" + "lo "
// join, "lo " + "world" do not. After an invisible event a new word starts.
bool TLyricPass::StartsWord(int k) const {
  const std::string& text = ev_[size_t(k)].Text;
  const bool joinsFront = text.empty() || (text.front() != ' ' && !IsBreakByte(text.front()));
  bool joinsBack = false;
  if (k > 0 && Visible(k - 1)) {
    const char last = ev_[size_t(k - 1)].Text.back();  // visible: not empty
    joinsBack = last != ' ' && !IsBreakByte(last);
  }
  return !(joinsFront && joinsBack);
}

TBounds TLyricPass::WordBounds(int i) const {
  i = std::min(i, Count() - 1);
  while (i >= 0 && !Visible(i)) --i;
  if (i < 0) return {};
  int wa = i;
  while (wa > 0 && !StartsWord(wa)) --wa;
  // Counted from the word's start, not from i, so the range also takes in syllables after i that
  // have yet to be sung.
  int wb = wa;
  while (wb + 1 < Count() && Visible(wb + 1) && !StartsWord(wb + 1)) ++wb;
  return {wa, wb};
}

TLineText TLyricPass::BuildLineText(TBounds line, int highlight) const {
  TLineText out;
  // An invalid range gives an empty row, so callers can pass the result of NextLine unchecked.
  if (line.A < 0 || line.A > line.B) return out;
  std::string& text = out.Text;
  int64_t start = -1;
  for (int k = line.A; k <= line.B; ++k) {
    if (IsTagText(ev_[size_t(k)].Text)) continue;
    // Byte offsets are counted in the text as shown: Windows-1252 lyrics
    // are converted first.
    const std::string piece = ToUtf8Text(ev_[size_t(k)].Text);
    for (char c : piece) {
      if (IsBreakByte(c)) {
        // Text before a break belongs to the line before.
        text.clear();
        // The highlight found so far pointed into the text just dropped.
        start = -1;
        continue;
      }
      // Marks the first non-blank byte of the highlighted event, skipping its leading spaces.
      if (k == highlight && start < 0 && AboveSpace(c)) start = int64_t(text.size());
      text += c;
    }
  }
  if (start < 0) return out;
  // The whole word holding the syllable is highlighted.
  while (start > 0 && AboveSpace(text[size_t(start - 1)])) --start;
  // For "Hel" + "lo world" with the second event lit, start goes from 3 back to 0 and end stops at
  // 5: "Hello" is highlighted and "world" is not.
  size_t end = size_t(start);
  while (end < text.size() && AboveSpace(text[end])) ++end;
  out.Start = int32_t(start);
  out.Length = int32_t(end - size_t(start));
  return out;
}

void TLyricPass::ShowWords(TBounds line, int highlight) {
  std::string text;
  int32_t start = -1, length = 0;
  TBounds current = line;
  for (int row = 0; row < 4; ++row) {
    if (row > 0) {
      text += '\n';
      current = NextLine(current.B);
    }
    if (!current.Valid()) continue;  // missing lines are empty
    const TLineText built = BuildLineText(current, highlight);
    if (start < 0 && built.Start >= 0) {
      // Shifts the row's offset by the rows already in the text.
      start = int32_t(text.size()) + built.Start;
      length = built.Length;
    }
    text += built.Text;
  }
  out_.DisplayLyricKaraoke(text, start, length, false);
}

void TLyricPass::ShowRoll(TBounds line, int highlight) {
  if (highlight >= 0) {
    // Once the line's last word is being sung, the next line becomes the
    // current one half a second before its first syllable.
    const TBounds word = WordBounds(highlight);
    // Blank or tag events at the end of the line must not hold back the change to the next line.
    int lastVisible = line.B;
    while (lastVisible > line.A && !Visible(lastVisible)) --lastVisible;
    const TBounds next = NextLine(line.B);
    if (word.B >= lastVisible && next.Valid() &&
        pos_ >= int64_t(ev_[size_t(next.A)].Time) - t_ / 2) {
      line = next;
      // The sung syllable belongs to the line that has just moved up, so the new current line
      // starts unlit.
      highlight = -1;
    }
  }
  int before = line.A - 1;
  while (before >= 0 && !Visible(before)) --before;
  const std::string previous = before >= 0 ? BuildLineText(LineBounds(before), -1).Text : "";
  const TLineText current = BuildLineText(line, highlight);
  const std::string next = BuildLineText(NextLine(line.B), -1).Text;
  const std::string text = previous + "\n" + current.Text + "\n" + next;
  // The extra 1 is the line break after the previous row: with "Hello" above, offset 0 becomes 6.
  const int32_t start =
      current.Start >= 0 ? int32_t(previous.size()) + 1 + current.Start : -1;
  out_.DisplayLyricKaraoke(text, start, current.Start >= 0 ? current.Length : 0, true);
}

}  // namespace

void UpdateLyrics(int32_t position, TLyricState& state, const TLyricTiming& timing,
                  TLyricDisplay& display) {
  TLyricPass(position, state, timing, display).Run();
}

// ---------------------------------------------------------------------------
// Captions

std::string FormatMmSs(int64_t milliseconds) {
  // Negative times count as 0 and part seconds are cut: 61999 ms gives 01:01. Minutes are not
  // folded into hours, so one hour reads 60:00.
  const int64_t s = std::max<int64_t>(milliseconds, 0) / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2lld:%.2lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  return buf;
}

namespace {

// Milliseconds of a tick count at a tempo, kept within range.
int64_t TicksToMs(int64_t ticks, double ticksPerMinute) {
  // 60000.0 makes the product a double, which avoids integer overflow. 960 ticks at 480 * 120 =
  // 57600 ticks per minute give 1000 ms.
  const double ms = std::nearbyint(ticks * 60000.0 / ticksPerMinute);
  // The bounds lie just inside the int64_t range, so the cast stays defined.
  return int64_t(std::clamp(ms, -9.0e18, 9.0e18));
}

}  // namespace

std::optional<TPlaybackCaptions> PlaybackCaptions(const TPlaybackPosition* engine,
                                                  const TSkipRequest& skip) {
  if (!engine || (skip && skip('C'))) return std::nullopt;
  const int64_t total = engine->TotalTicks();
  // The player's clock runs on for a moment after the last event while the
  // notes die away: the position caption stops at the song's end.
  int64_t current = engine->HeardTick();
  // With no known total the position is left unlimited.
  if (total > 0) current = std::min(current, total);
  const int32_t division = engine->Division();
  const double bpm = engine->Bpm();
  TPlaybackCaptions c;
  if (division > 0 && bpm > 0) {
    // The tempo in force now, no tempo map: the duration moves with the tempo.
    const double ticksPerMinute = division * bpm;
    c.Position = FormatMmSs(TicksToMs(current, ticksPerMinute));
    c.Duration = Tr("Durata ") + FormatMmSs(TicksToMs(total, ticksPerMinute));
  } else {
    // Without a usable resolution or tempo there is no time to compute, so raw ticks are shown.
    c.Position = std::to_string(current) + Tr(" tick");
    c.Duration = Tr("Durata ") + std::to_string(total) + Tr(" tick");
  }
  // Progress runs from 0 to 1000: tick 1000 of 4000 gives 250. A zero total would divide by zero,
  // so the field then keeps its default.
  if (total > 0)
    c.Progress = int32_t(std::clamp<double>(std::nearbyint(current * 1000.0 / total), 0, 1000));
  return c;
}

}  // namespace vek
