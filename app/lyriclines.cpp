/*
 * Turns timed lyric events into display lines. Line breaks travel inside the event texts as a
 * leading slash: RepairLyricSegmentation adds them to files without breaks of their own, by
 * cutting at gaps or by retiming whole phrases word by word, and LimitLineLength adds more where a
 * line runs long. BuildDisplayLines then reads slashes and line ends, writes SrtLines and picks
 * FitText, so the other two affect the lines only if they run before it. Events starting with '@'
 * are passed over throughout. Times are in ticks and scale with the division.
 */
#include "app/lyriclines.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "common/text.h"

namespace vek {

namespace {

bool IsBlankByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsSpaceOrTab(char c) { return c == '\t' || c == ' '; }
bool IsBreakByte(char c) { return c == '/' || c == '\\' || c == '\r' || c == '\n'; }
bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Trims only TAB, LF, CR and space (Trim() removes every byte <= space).
std::string_view TrimBlanks(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlankByte(s[a])) ++a;
  while (b > a && IsBlankByte(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Callers add 1 to get a word count, which is exact only where words are separated by single
// spaces.
int CountSpaces(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), ' ')); }

// Some event's text begins or ends with a space or TAB: the file separates
// words by spaces, so syllables without one continue the word before.
bool TextsCarrySpaces(const TLyricEvents& events) {
  for (const TLyricEvent& e : events) {
    const std::string& s = e.Text;
    if (!s.empty() && (IsSpaceOrTab(s.front()) || IsSpaceOrTab(s.back()))) return true;
  }
  return false;
}

// The file's own division wins over the engine's. The result is above zero whatever comes in, so
// thresholds derived from it make sense.
int32_t EffectiveDivision(int32_t own, int32_t engineDivision) {
  if (own > 0) return own;
  if (engineDivision > 0) return engineDivision;
  return 480;
}

// ---------------------------------------------------------------------------
// Word re-timing of files whose events hold whole phrases.

struct TWordGroup {
  size_t EventIndex = 0;
  int64_t Start = 0;
  // The next event's time, even if that event is blank or starts with '@'; the last event gets an
  // assumed end.
  int64_t End = 0;
  bool LastEvent = false;
  std::vector<std::string> Words;
  // Parallel to Words; Syllables is the sum.
  std::vector<int> WordSyllables;
  int Syllables = 0;
};

std::vector<std::string> SplitWords(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpaceOrTab(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsSpaceOrTab(s[j])) ++j;
    if (j > i) words.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

bool WithinSyllableRange(int64_t notes, int syllables) {
  // Between 0.6 and 1.6 notes per syllable, in integers: 5 syllables accept 3 to 8 notes.
  return 10 * notes >= 6 * int64_t(syllables) && 10 * notes <= 16 * int64_t(syllables);
}

// The channel whose note-ons match the syllables of the most groups, or -1.
int ChooseMelodyChannel(const TLyricState& state, const std::vector<TWordGroup>& groups, int32_t d) {
  int best = -1, bestHits = 0;
  for (int ch = 0; ch < 16; ++ch) {
    // Channel 9, counted from 0, is percussion in General MIDI and carries no melody. Channels
    // with fewer than 8 note-ons are too sparse to judge.
    if (ch == 9 || state.NoteOnTicks[ch].size() < 8) continue;
    int hits = 0;
    for (const TWordGroup& g : groups) {
      if (g.Syllables < 1) continue;
      const TNoteWindow w = CountNotesInWindow(state.NoteOnTicks[ch], g.Start, g.End, d);
      if (WithinSyllableRange(w.Count, g.Syllables)) ++hits;
    }
    // The strict comparison keeps the lowest channel on a tie and leaves best at -1 when nothing
    // matched.
    if (hits > bestHits) {
      best = ch;
      bestHits = hits;
    }
  }
  if (best < 0) return -1;
  const auto rich = std::count_if(groups.begin(), groups.end(),
                                  [](const TWordGroup& g) { return g.Syllables >= 3; });
  // The winner must match at least half as many groups as there are groups of three or more
  // syllables: with 10 of those, 5 hits are enough and 4 are not.
  return 2 * bestHits < rich ? -1 : best;
}

// Returns one time per word. The first word stays at the group's start; later ones follow the
// melody's notes if their number suits the syllables, and otherwise share out the duration. Times
// never run backwards.
std::vector<int64_t> WordTimes(const TWordGroup& g, const TLyricTickArr* melody, int32_t d) {
  const size_t count = g.Words.size();
  std::vector<int64_t> t(count, g.Start);
  int64_t dur = g.LastEvent ? 4 * int64_t(d) : g.End - g.Start;
  // Words spread without notes use 85 percent of the span, leaving a pause before the next phrase:
  // 960 ticks give 816. The lower bound covers a next event that lies earlier, the upper one stops
  // a long rest from stretching the words.
  dur = std::clamp<int64_t>(dur * 85 / 100, 0, 6 * int64_t(d));
  TNoteWindow win;
  bool useNotes = false;
  if (melody && g.Syllables >= 1) {
    win = CountNotesInWindow(*melody, g.Start, g.End, d);
    useNotes = WithinSyllableRange(win.Count, g.Syllables);
  }
  // When useNotes is set, s is at least 1 and the range check makes n at least 1, so the divisions
  // by s and the index n - 1 below are valid.
  const int64_t n = win.Count, s = g.Syllables;
  int64_t cum = 0;
  for (size_t w = 0; w < count; ++w) {
    int64_t tw = g.Start;
    if (w > 0) {
      if (useNotes && n >= s) {
        // cum counts the syllables before this word. With 6 notes, 4 syllables and cum = 2 the
        // word takes index 3, the window's fourth note. The minimum matters when words without
        // vowels follow the last syllable and cum equals s.
        const int64_t k = std::min<int64_t>(RoundHalfEven(double(n) * double(cum) / double(s)), n - 1);
        tw = (*melody)[win.First + k];
      } else if (useNotes) {
        // Words after the last syllable (cum = s) stay on the last note.
        const double x = double(n) * double(cum) / double(s);
        // With fewer notes than syllables a word may fall between two notes: 3 notes, 4 syllables
        // and cum = 1 give x = 0.75, three quarters of the way from the first note to the second.
        const int64_t k = std::min<int64_t>(static_cast<int64_t>(x), n - 1);
        const double f = x - double(k);
        const int64_t t0 = (*melody)[win.First + k];
        // The last note has no successor in the window, so one division after it stands in, cut at
        // the group's end.
        int64_t t1 = k + 1 < n ? int64_t((*melody)[win.First + k + 1]) : t0 + d;
        t1 = std::max(std::min(t1, g.End), t0);
        tw = t0 + RoundHalfEven(double(t1 - t0) * f);
      } else if (s > 0) {
        // Without usable notes, time is shared by syllables: dur = 816, cum = 1 and s = 4 place
        // the word 204 ticks after the start.
        tw = g.Start + dur * cum / s;
      } else {
        tw = g.Start + int64_t(w) * dur / int64_t(count);
      }
      tw = std::max(tw, t[w - 1]);
      // Keeps every word before the next event. The previous word obeys the same bound, so this
      // cannot break the order.
      if (g.End > g.Start && tw >= g.End) tw = g.End - 1;
    }
    t[w] = tw;
    cum += g.WordSyllables[w];
  }
  // Evenly spread words land on half beats where that keeps their order.
  const int64_t grid = d / 2;
  if (!useNotes && count >= 3 && grid > 0) {
    for (size_t w = 1; w < count; ++w) {
      // Rounds to the nearest multiple of the grid, halves upwards: with a grid of 240, 500
      // becomes 480 and 610 becomes 720. The left neighbour has already been considered for moving
      // and the right one has not, so comparing with both keeps the order strict.
      const int64_t q = ((grid / 2 + t[w]) / grid) * grid;
      if (t[w - 1] < q && q < g.End && (w + 1 == count || q < t[w + 1])) t[w] = q;
    }
  }
  return t;
}

// Works in two passes, because the melody channel can only be chosen once all groups are known.
// The second pass replaces each grouped event by one event per word.
void RetimeWords(TLyricState& state, int32_t d) {
  TLyricEvents& events = state.LyricEvents;
  std::vector<TWordGroup> groups;
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string_view trimmed = TrimBlanks(events[i].Text);
    // Events left out here get no group and are copied through unchanged.
    if (trimmed.empty() || trimmed.front() == '@') continue;
    TWordGroup g;
    g.EventIndex = i;
    g.Start = events[i].Time;
    g.LastEvent = i + 1 == events.size();
    g.End = g.LastEvent ? g.Start + 6 * int64_t(d) : int64_t(events[i + 1].Time);
    g.Words = SplitWords(trimmed);
    for (const std::string& w : g.Words) {
      g.WordSyllables.push_back(CountSyllables(w));
      g.Syllables += g.WordSyllables.back();
    }
    groups.push_back(std::move(g));
  }
  const int channel = ChooseMelodyChannel(state, groups, d);
  const TLyricTickArr* melody = channel >= 0 ? &state.NoteOnTicks[channel] : nullptr;

  TLyricEvents rebuilt;
  rebuilt.reserve(events.size());
  size_t next = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    // Groups were gathered in event order, so one cursor is enough to pair them with their events.
    if (next >= groups.size() || groups[next].EventIndex != i) {
      rebuilt.push_back(std::move(events[i]));
      continue;
    }
    const TWordGroup& g = groups[next++];
    const std::vector<int64_t> times = WordTimes(g, melody, d);
    // The slash starts a line for each former phrase, and the trailing space marks the word's end
    // for LimitLineLength: "one two" becomes "/one " and "two ".
    for (size_t w = 0; w < g.Words.size(); ++w)
      rebuilt.push_back({ClampLyricTime(times[w]), (w == 0 ? "/" : "") + g.Words[w] + " "});
  }
  events = std::move(rebuilt);
}

// ---------------------------------------------------------------------------
// Phrases of syllable files.

struct TGapWords {
  // Three parallel arrays with one entry per word. LastTime is the time of the word's last
  // syllable, from which the gap to the next word is measured; Length counts trimmed bytes.
  std::vector<size_t> FirstEvent;
  std::vector<int64_t> LastTime;
  std::vector<int64_t> Length;
};

TGapWords GatherWords(const TLyricEvents& events) {
  TGapWords words;
  const bool hasSpaces = TextsCarrySpaces(events);
  bool prevEnded = true;
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string& s = events[i].Text;
    const std::string t = Trim(s);
    if (t.empty() || t.front() == '@') continue;
    // "Hel", "lo " and "you" make two words of lengths 5 and 3. Without any spaces in the file
    // each event is its own word. prevEnded starts out true, so the first event kept always opens
    // a word and back() below is valid.
    if (prevEnded || !hasSpaces || IsSpaceOrTab(s.front())) {
      words.FirstEvent.push_back(i);
      words.LastTime.push_back(events[i].Time);
      words.Length.push_back(int64_t(t.size()));
    } else {
      words.Length.back() += int64_t(t.size());
      words.LastTime.back() = events[i].Time;
    }
    prevEnded = IsSpaceOrTab(s.back());
  }
  return words;
}

// Splits phrases longer than 46 characters at their widest gap. The segments
// are kept on an explicit stack and every choice costs O(log n) (prefix sums,
// a max tree over the gaps, the boundaries sorted by gap), so a file of
// millions of syllables can neither exhaust the stack nor take quadratic time.
class TLengthSplitter {
 public:
  TLengthSplitter(const std::vector<int64_t>& lengths, std::vector<int64_t> gaps,
                  std::vector<bool>& breakBefore)
      : gaps_(std::move(gaps)), breakBefore_(breakBefore) {
    // prefix_[i] is the length of the first i words: 5, 4 and 3 give 0, 5, 9, 12. L adds the
    // joining spaces, so all three words measure 14.
    prefix_.assign(lengths.size() + 1, 0);
    for (size_t i = 0; i < lengths.size(); ++i) prefix_[i + 1] = prefix_[i] + lengths[i];
    size_ = 1;
    while (size_ < gaps_.size()) size_ *= 2;
    // A max tree with its root at 1 and the leaves from size_ on. Unused leaves hold the minimum
    // and so never win.
    tree_.assign(2 * size_, std::numeric_limits<int64_t>::min());
    for (size_t i = 0; i < gaps_.size(); ++i) tree_[size_ + i] = gaps_[i];
    for (size_t i = size_ - 1; i >= 1; --i) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
    byGap_.reserve(gaps_.size());
    for (size_t i = 0; i < gaps_.size(); ++i) byGap_.emplace_back(gaps_[i], i);
    // Sorting by gap and then by index puts equal gaps side by side in word order, which the
    // binary searches in BestBoundary depend on.
    std::sort(byGap_.begin(), byGap_.end());
  }

  // Both a and b are inclusive word indices. Marks are only added to breakBefore_, never removed.
  void Split(size_t a, size_t b) {
    std::vector<std::pair<size_t, size_t>> stack{{a, b}};
    while (!stack.empty()) {
      const auto [lo, hi] = stack.back();
      stack.pop_back();
      if (lo >= hi || L(lo, hi) <= 46) continue;
      const int64_t cut = BestBoundary(lo, hi);
      // A long phrase stays whole if any cut would leave a side that is too short.
      if (cut < 0) continue;
      const size_t i = size_t(cut);
      // Boundary i lies between words i and i + 1, so the mark goes on the right-hand word.
      breakBefore_[i + 1] = true;
      stack.emplace_back(i + 1, hi);
      stack.emplace_back(lo, i);
    }
  }

 private:
  // Characters of words a..b joined by single spaces.
  int64_t L(size_t a, size_t b) const { return prefix_[b + 1] - prefix_[a] + int64_t(b - a); }

  // The boundary after which to cut a..b, or -1 when no boundary leaves more
  // than 11 characters on each side.
  int64_t BestBoundary(size_t a, size_t b) const {
    // L(a, i) grows with i and L(i + 1, b) shrinks: the candidates are a range.
    size_t lo = a, hi = b;  // first i in [a, b) with L(a, i) >= 12, or b
    while (lo < hi) {
      const size_t m = lo + (hi - lo) / 2;
      if (L(a, m) >= 12) hi = m; else lo = m + 1;
    }
    const size_t first = lo;
    lo = a, hi = b;  // first i in [a, b) with L(i + 1, b) < 12, or b
    while (lo < hi) {
      const size_t m = lo + (hi - lo) / 2;
      if (L(m + 1, b) < 12) hi = m; else lo = m + 1;
    }
    // lo is now one past the last boundary whose right side still has 12 characters. The test for
    // lo == a has to come first, since lo - 1 would wrap around when a is 0.
    if (lo == a || first > lo - 1) return -1;
    const size_t last = lo - 1;
    const int64_t widest = MaxGap(first, last);
    // Among the widest gaps in [first, last], the most balanced cut: the
    // distance |2 L(a, i) - L(a, b)| falls and then rises with i.
    auto from = std::lower_bound(byGap_.begin(), byGap_.end(), std::make_pair(widest, first));
    // No gap in the range exceeds widest, so these two searches enclose exactly the boundaries in
    // [first, last] that have it, at least one.
    auto to = std::upper_bound(byGap_.begin(), byGap_.end(), std::make_pair(widest, last));
    const int64_t whole = L(a, b);
    auto crossing = std::partition_point(
        from, to, [&](const std::pair<int64_t, size_t>& p) { return 2 * L(a, p.second) - whole <= 0; });
    int64_t best = -1, bestDist = 0;
    // Only the two neighbours of the crossing can be the most balanced; to stands for a missing
    // one. For a whole of 50, left parts of 20 and 28 give distances 10 and 6, so the second wins.
    // A tie goes to the left one.
    for (auto it : {crossing == from ? to : crossing - 1, crossing}) {
      if (it == to) continue;
      const int64_t dist = std::llabs(2 * L(a, it->second) - whole);
      if (best < 0 || dist < bestDist) {
        best = int64_t(it->second);
        bestDist = dist;
      }
    }
    return best;
  }

  int64_t MaxGap(size_t l, size_t r) const {
    int64_t m = std::numeric_limits<int64_t>::min();
    // Both ends are inclusive on entry; adding 1 to r makes the range half-open. A node at the
    // edge whose parent would reach outside the range is taken by itself before moving up a level.
    for (l += size_, r += size_ + 1; l < r; l /= 2, r /= 2) {
      if (l & 1) m = std::max(m, tree_[l++]);
      if (r & 1) m = std::max(m, tree_[--r]);
    }
    return m;
  }

  std::vector<int64_t> gaps_;
  // Belongs to the caller and must outlive the splitter.
  std::vector<bool>& breakBefore_;
  std::vector<int64_t> prefix_;
  size_t size_ = 1;
  std::vector<int64_t> tree_;
  std::vector<std::pair<int64_t, size_t>> byGap_;
};

// ---------------------------------------------------------------------------
// Line length limit.

struct TLimitWord {
  size_t FirstEvent = 0;
  int64_t Length = 0;
};

// Fills lines greedily up to 40 characters and 7 words, and prefixes a slash to the first event of
// each line after the first. The gathered words are cleared on every path, so the caller can start
// the next phrase at once.
void CutGatheredWords(std::vector<TLimitWord>& words, TLyricEvents& events) {
  const size_t n = words.size();
  int64_t total = int64_t(n) - 1;
  for (const TLimitWord& w : words) total += w.Length;
  if (n == 0 || (n <= 7 && total <= 40)) {
    words.clear();
    return;
  }
  size_t start = 0;
  while (start < n) {
    size_t end = start + 1;  // one past the line's last word
    int64_t chars = words[start].Length;
    // An eighth word is let in only when it is the last one and still fits in 40 characters.
    while (end < n && chars + 1 + words[end].Length <= 40 &&
           (end - start < 7 || (end - start == 7 && end + 1 == n))) {
      chars += 1 + words[end].Length;
      ++end;
    }
    // A single leftover word joins the current line even past the limit, so that it does not stand
    // alone: lengths 20, 19 and 5 first fill 40 characters, then the last word makes it 46.
    if (n - start == 8 && total <= 40) end = n;
    else if (n - end == 1) end = n;
    if (start > 0) {
      std::string& text = events[words[start].FirstEvent].Text;
      text.insert(text.begin(), '/');
    }
    start = end;
  }
  words.clear();
}

// ---------------------------------------------------------------------------
// Display lines.

struct TLineBuilder {
  std::string Text;
  // -1 means that no visible text has arrived yet.
  int64_t Start = -1;
  int64_t End = -1;
};

void AppendLinePiece(TLineBuilder& line, const std::string& piece, int32_t time) {
  // Blank pieces add their spaces to the text but do not move the line's times.
  if (!Trim(piece).empty()) {
    if (line.Start < 0) line.Start = time;
    line.End = time;
  }
  line.Text += piece;
}

std::string CollapseSpaces(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
  return out;
}

void FlushDisplayLine(TLineBuilder& line, TSrtLines& lines) {
  const std::string text = CollapseSpaces(Trim(line.Text));
  // A line without visible text is dropped, so flushing twice in a row, as CR followed by LF
  // causes, adds no empty line.
  if (!text.empty() && line.Start >= 0)
    lines.push_back({ClampLyricTime(line.Start), ClampLyricTime(line.End), text});
  line = TLineBuilder();
}

// A tail of one or two words sung right after a longer line joins it.
void MergeShortTails(TSrtLines& lines, int32_t engineDivision) {
  const int64_t d = engineDivision > 0 ? engineDivision : 480;
  // One division plus a twentieth as tolerance: 504 ticks for 480.
  const int64_t reach = d + d / 20;
  TSrtLines merged;
  merged.reserve(lines.size());
  // Words of the last kept line, carried along as tails join it: counting
  // them again in the grown text would make a run of tails quadratic.
  int64_t prevWords = 0;
  for (TSrtLine& line : lines) {
    // Exact here, because FlushDisplayLine has trimmed the text and collapsed its spaces.
    const int64_t words = int64_t(CountSpaces(line.Text)) + 1;
    if (!merged.empty()) {
      TSrtLine& prev = merged.back();
      // EndTime is when the previous line's last visible piece starts, so the distance runs from
      // that piece to the tail. A joined tail moves EndTime on, and a further tail can then join
      // as well.
      if (words <= 2 && prevWords >= 3 && int64_t(line.StartTime) - prev.EndTime <= reach) {
        prev.Text += " " + line.Text;
        prev.EndTime = line.EndTime;
        prevWords += words;
        continue;
      }
    }
    merged.push_back(std::move(line));
    prevWords = words;
  }
  lines = std::move(merged);
}

// Picks the longest line in bytes that has no credit mark, the earliest on a tie, or an empty
// string if there is none.
std::string ChooseFitText(const TSrtLines& lines) {
  const TSrtLine* best = nullptr;
  for (const TSrtLine& line : lines) {
    const std::string lower = AsciiLower(line.Text);
    bool credit = false;
    for (const char* mark : {"www.", "http", "(c)", "copyright"})
      credit = credit || lower.find(mark) != std::string::npos;
    if (!credit && (!best || line.Text.size() > best->Text.size())) best = &line;
  }
  return best ? best->Text : std::string();
}

}  // namespace

// Estimates syllables as runs of vowels: "beautiful" gives 3 (eau, i, u) and "hmm" gives 0. Digits
// and bytes from 0x80 up count as vowels, so "1999" or a multi-byte letter forms a single run.
int CountSyllables(std::string_view word) {
  int runs = 0;
  bool inRun = false;
  for (char ch : word) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const unsigned char lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const bool vowel = lower == 'a' || lower == 'e' || lower == 'i' || lower == 'o' ||
                       lower == 'u' || lower == 'y' || (c >= '0' && c <= '9') || c >= 0x80;
    if (vowel && !inRun) ++runs;
    inRun = vowel;
  }
  return runs;
}

// Needs ticks in ascending order. First is the index where the window opens and is meaningful to
// callers only when Count is above 0.
TNoteWindow CountNotesInWindow(const TLyricTickArr& ticks, int64_t start, int64_t end,
                               int32_t division) {
  TNoteWindow w;
  if (ticks.empty()) return w;
  // Notes struck slightly early still belong to the phrase: 60 ticks for a division of 480.
  const int64_t from = start - division / 8;
  const auto first = std::lower_bound(ticks.begin(), ticks.end(), from,
                                      [](int32_t t, int64_t v) { return int64_t(t) < v; });
  w.First = static_cast<int32_t>(first - ticks.begin());
  const int64_t maxJump = 2 * int64_t(division);
  for (auto it = first; it != ticks.end() && *it < end; ++it) {
    // A silence longer than two divisions ends the count, since the notes after it hardly belong
    // to the same phrase. The first note has no predecessor in the window to compare with.
    if (it != first && int64_t(*it) - *(it - 1) > maxJump) break;
    ++w.Count;
  }
  return w;
}

void RepairLyricSegmentation(TLyricState& state, int32_t engineDivision) {
  int64_t counted = 0, multi = 0;
  for (const TLyricEvent& e : state.LyricEvents) {
    // Trimming first means that line ends at the edges of a text do not count as the file's own
    // breaks, while a slash anywhere does.
    const std::string_view t = TrimBlanks(e.Text);
    if (t.empty() || t.front() == '@') continue;
    if (std::any_of(t.begin(), t.end(), IsBreakByte)) return;  // the file has its own breaks
    ++counted;
    if (CountSpaces(t) + 1 >= 2) ++multi;
  }
  const int32_t d = EffectiveDivision(state.LyricDivision, engineDivision);
  // Few events with several words mean a syllable file, many mean whole phrases. Of 40 events, 9
  // with several words lead to splitting and 20 to retiming; 10 to 19 leave the file as it is.
  if (counted >= 20 && 4 * multi < counted) {
    SplitPhrasesByGaps(state.LyricEvents, d);
  } else if (counted >= 4 && 2 * multi >= counted) {
    RetimeWords(state, d);
  }
}

void SplitPhrasesByGaps(TLyricEvents& events, int32_t division) {
  if (division <= 0 || events.size() < 2) return;
  const TGapWords words = GatherWords(events);
  const size_t count = words.FirstEvent.size();
  if (count < 8) return;
  std::vector<int64_t> gaps(count - 1);
  for (size_t i = 0; i + 1 < count; ++i)
    gaps[i] = int64_t(events[words.FirstEvent[i + 1]].Time) - words.LastTime[i];
  // Two and a half divisions, 1200 ticks for 480.
  const int64_t threshold = int64_t(division) * 5 / 2;
  std::vector<bool> breakBefore(count, false);
  // The splitter takes its own copy of gaps, so the loop below can go on reading them.
  TLengthSplitter splitter(words.Length, gaps, breakBefore);
  size_t segmentStart = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    if (gaps[i] >= threshold) {
      breakBefore[i + 1] = true;
      // Each wide gap closes a segment, which is then split by length on its own, so no length cut
      // weighs words across a pause.
      splitter.Split(segmentStart, i);
      segmentStart = i + 1;
    }
  }
  splitter.Split(segmentStart, count - 1);
  // Starts at 1 because the first word needs no break before it. Only texts change, so the
  // gathered event indices stay valid.
  for (size_t w = 1; w < count; ++w)
    if (breakBefore[w]) {
      std::string& text = events[words.FirstEvent[w]].Text;
      text.insert(text.begin(), '/');
    }
}

void LimitLineLength(TLyricEvents& events) {
  if (events.size() < 2) return;
  const bool hasSpaces = TextsCarrySpaces(events);
  bool prevEnded = true;
  std::vector<TLimitWord> words;
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string s = events[i].Text;  // a copy: cutting may prefix the event
    if (s.empty() || s.front() == '@') continue;
    const bool leadingSlash = IsSlash(s.front());
    // A break at the front ends the words gathered so far before this event is counted, so it
    // opens the next line.
    if (leadingSlash || s.front() == '\n' || s.front() == '\r') {
      CutGatheredWords(words, events);
      prevEnded = true;
    }
    std::string t = Trim(s);
    // The slash is a mark and not text, so it must not count towards the line length.
    if (!t.empty() && IsSlash(t.front())) t = Trim(std::string_view(t).substr(1));
    if (t.empty()) continue;
    const size_t k = leadingSlash ? 1 : 0;  // the byte after a leading slash
    if (words.empty() || prevEnded || !hasSpaces || (k < s.size() && IsSpaceOrTab(s[k])))
      words.push_back({i, int64_t(t.size())});
    else
      words.back().Length += int64_t(t.size());
    prevEnded = IsSpaceOrTab(s.back());
    // A line end at the back closes the line after this event's word has been added, unlike one at
    // the front.
    if (s.back() == '\n' || s.back() == '\r') {
      CutGatheredWords(words, events);
      prevEnded = true;
    }
  }
  CutGatheredWords(words, events);
}

void BuildDisplayLines(TLyricState& state, int32_t engineDivision) {
  TSrtLines lines;
  TLineBuilder line;
  bool accepted = false;
  int32_t prevTime = -1;
  // Points into the event texts, which this loop does not change.
  std::string_view prevText;
  for (const TLyricEvent& e : state.LyricEvents) {
    std::string_view s = e.Text;
    if (s.empty() || s.front() == '@') continue;
    // Drops a repeat of the last accepted event at the same time, so doubled lyric data does not
    // show each syllable twice.
    if (accepted && e.Time == prevTime && s == prevText) continue;
    accepted = true;
    prevTime = e.Time;
    prevText = s;
    if (IsSlash(s.front())) {
      FlushDisplayLine(line, lines);
      // Only one leading slash is a break; further slashes stay in the text.
      s.remove_prefix(1);
    }
    std::string piece;
    for (char c : s) {
      if (c == '\r' || c == '\n') {
        // Each piece is converted separately, so a stray byte in one does not change how the
        // others are decoded.
        if (!piece.empty()) AppendLinePiece(line, ToUtf8Text(piece), e.Time);
        piece.clear();
        FlushDisplayLine(line, lines);
      } else {
        piece.push_back(c);
      }
    }
    if (!piece.empty()) AppendLinePiece(line, ToUtf8Text(piece), e.Time);
  }
  FlushDisplayLine(line, lines);
  MergeShortTails(lines, engineDivision);
  // Chosen after merging, so joined tails count towards the length, and before the lines are moved
  // away.
  state.FitText = ChooseFitText(lines);
  state.SrtLines = std::move(lines);
}

std::string ToUtf8Text(std::string_view piece) {
  // Plain ASCII is valid UTF-8 and passes unchanged; other bytes that do not form UTF-8 are read
  // as Windows-1252.
  if (IsValidUtf8(piece)) return std::string(piece);
  return Cp1252ToUtf8(piece);
}

bool IsCreditLine(std::string_view text) {
  if (!text.empty() && text.front() == '@') return true;
  if (text.find("\xC2\xA9") != std::string_view::npos) return true;
  const std::string lower = AsciiLower(text);
  for (const char* mark : {"www.", "http", "copyright", "all rights reserved", "(c)"})
    if (lower.find(mark) != std::string::npos) return true;
  return false;
}

}  // namespace vek
