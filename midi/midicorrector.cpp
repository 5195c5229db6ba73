#include "midi/midicorrector.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/clock.h"
#include "common/files.h"

namespace vek {

// ---- Variable-length quantities ----

bool ReadVarLen(const uint8_t* data, size_t size, size_t& pos, uint32_t& value) {
  value = 0;
  for (int n = 0; n < kMaxVarLenBytes && pos < size; ++n) {
    uint8_t b = data[pos++];
    value = (value << 7) | (b & 0x7Fu);
    if (b < 0x80) return true;
  }
  return false;
}

namespace {

// The quantity's groups, most significant first, at to; answers their count.
size_t PutVarLen(char* to, uint32_t value) {
  char groups[5];
  size_t n = 0;
  groups[n++] = char(value & 0x7F);
  while (value >>= 7) groups[n++] = char(0x80 | (value & 0x7F));
  for (size_t k = 0; k < n; ++k) to[k] = groups[n - 1 - k];
  return n;
}

}  // namespace

void WriteVarLen(std::string& out, uint32_t value) {
  char groups[5];
  out.append(groups, PutVarLen(groups, value));
}

// ---- Order and sort ----

int CompareEvents(const TEventoMidi& a, const TEventoMidi& b) {
  if (a.Tick != b.Tick) return a.Tick < b.Tick ? -1 : 1;
  if (a.Order != b.Order) return a.Order < b.Order ? -1 : 1;
  return 0;
}

namespace {

// What the sort looks at of an event, and where the event stood before the
// sort: the sort moves these 16 bytes and places the events once at the end.
struct TSortKey {
  int64_t Tick;
  int32_t Order;
  uint32_t At;
};

int CompareKey(const TSortKey& a, const TSortKey& b) {
  if (a.Tick != b.Tick) return a.Tick < b.Tick ? -1 : 1;
  if (a.Order != b.Order) return a.Order < b.Order ? -1 : 1;
  return 0;
}

struct TSortRange {
  ptrdiff_t L, R;
  int Depth;
};

// After a partition of [range.L, range.R] into [L, j] and [i, R], each of
// which needs sorting when it holds two or more events: the smaller side
// becomes the range and the larger one waits in pending (the two are
// disjoint, so the order in which they are sorted does not matter). False
// when neither side needs sorting.
bool TakeSmallerSide(TSortRange& range, ptrdiff_t i, ptrdiff_t j,
                     std::vector<TSortRange>& pending) {
  const bool left = range.L < j, right = i < range.R;
  if (left && right) {
    if (j - range.L < range.R - i) {
      pending.push_back({i, range.R, range.Depth});
      range.R = j;
    } else {
      pending.push_back({range.L, j, range.Depth});
      range.L = i;
    }
  } else if (left) {
    range.R = j;
  } else if (right) {
    range.L = i;
  } else {
    return false;
  }
  return true;
}

// Minimum and maximum rank over every span of positions, for the scans of
// the partition to jump over the events they would only step past.
class TRankTree {
 public:
  explicit TRankTree(const std::vector<int32_t>& rank) {
    while (size_ < rank.size()) size_ *= 2;
    min_.assign(2 * size_, INT32_MAX);
    max_.assign(2 * size_, INT32_MIN);
    for (size_t k = 0; k < rank.size(); ++k) min_[size_ + k] = max_[size_ + k] = rank[k];
    for (size_t n = size_; n-- > 1;) Pull(n);
  }

  void Set(size_t pos, int32_t rank) {
    size_t n = size_ + pos;
    min_[n] = max_[n] = rank;
    for (n /= 2; n >= 1; n /= 2) Pull(n);
  }

  // The first position at or after from whose rank is at least r; SIZE_MAX when none.
  size_t FirstAtLeast(size_t from, int32_t r) const { return First(1, 0, size_, from, r); }
  // The last position at or before upTo whose rank is at most r; SIZE_MAX when none.
  size_t LastAtMost(size_t upTo, int32_t r) const { return Last(1, 0, size_, upTo, r); }

 private:
  void Pull(size_t n) {
    min_[n] = std::min(min_[2 * n], min_[2 * n + 1]);
    max_[n] = std::max(max_[2 * n], max_[2 * n + 1]);
  }
  // Node n covers positions [lo, hi).
  size_t First(size_t n, size_t lo, size_t hi, size_t from, int32_t r) const {
    if (hi <= from || max_[n] < r) return SIZE_MAX;
    if (hi - lo == 1) return lo;
    const size_t mid = (lo + hi) / 2;
    size_t found = First(2 * n, lo, mid, from, r);
    return found != SIZE_MAX ? found : First(2 * n + 1, mid, hi, from, r);
  }
  size_t Last(size_t n, size_t lo, size_t hi, size_t upTo, int32_t r) const {
    if (lo > upTo || min_[n] > r) return SIZE_MAX;
    if (hi - lo == 1) return lo;
    const size_t mid = (lo + hi) / 2;
    size_t found = Last(2 * n + 1, mid, hi, upTo, r);
    return found != SIZE_MAX ? found : Last(2 * n, lo, mid, upTo, r);
  }

  size_t size_ = 1;
  std::vector<int32_t> min_, max_;
};

// Sorts k[L..R] exactly as the quicksort of SortEvents would, for a range
// that quicksort splits far too unevenly. Keys become ranks (equal keys,
// equal ranks). Without equal keys the sorted order is the only one. With
// them the quicksort is replayed on the ranks with the same pivots, swaps
// and splits, but each scan jumps straight to the position where it stops;
// a partition costs its swaps times log n rather than the length of its
// range, and the swaps of a partition never outnumber its smaller side.
void FinishUnevenRange(std::vector<TSortKey>& keys, ptrdiff_t L, ptrdiff_t R) {
  const size_t m = size_t(R - L + 1);
  const std::vector<TSortKey> range(keys.begin() + L, keys.begin() + R + 1);
  std::vector<uint32_t> byKey(m);
  for (size_t k = 0; k < m; ++k) byKey[k] = uint32_t(k);
  std::sort(byKey.begin(), byKey.end(),
            [&](uint32_t x, uint32_t y) { return CompareKey(range[x], range[y]) < 0; });
  std::vector<int32_t> rank(m);
  bool ties = false;
  for (size_t k = 0; k < m; ++k) {
    const bool same = k > 0 && CompareKey(range[byKey[k - 1]], range[byKey[k]]) == 0;
    ties = ties || same;
    rank[byKey[k]] = k == 0 ? 0 : rank[byKey[k - 1]] + (same ? 0 : 1);
  }

  std::vector<uint32_t> from = std::move(byKey);  // position -> offset of the key it holds
  if (ties) {
    for (size_t k = 0; k < m; ++k) from[k] = uint32_t(k);
    TRankTree tree(rank);
    std::vector<TSortRange> pending{{0, ptrdiff_t(m) - 1, 0}};
    while (!pending.empty()) {
      TSortRange r = pending.back();
      pending.pop_back();
      while (r.L < r.R) {
        // The quicksort's middle, (L + r.L + L + r.R) div 2, less L.
        const int32_t pivot = rank[size_t((r.L + r.R) / 2)];
        // Each scan stops inside the range, at the pivot or at an event a
        // swap of this partition put there.
        ptrdiff_t i = r.L, j = r.R;
        do {
          const size_t si = tree.FirstAtLeast(size_t(i), pivot);
          const size_t sj = tree.LastAtMost(size_t(j), pivot);
          if (si == SIZE_MAX || sj == SIZE_MAX) break;  // cannot happen: see above
          i = ptrdiff_t(si);
          j = ptrdiff_t(sj);
          if (i <= j) {
            if (i != j) {
              std::swap(rank[size_t(i)], rank[size_t(j)]);
              std::swap(from[size_t(i)], from[size_t(j)]);
              tree.Set(size_t(i), rank[size_t(i)]);
              tree.Set(size_t(j), rank[size_t(j)]);
            }
            ++i;
            --j;
          }
        } while (i <= j);
        if (!TakeSmallerSide(r, i, j, pending)) break;
      }
    }
  }
  for (size_t k = 0; k < m; ++k) keys[size_t(L) + k] = range[from[k]];
}

// The middle-pivot quicksort of SortEvents on the keys. On keys already in
// non-decreasing order the scans of a partition stop at the ends of the
// pivot's run of equal keys, and its swaps only exchange equal keys, so
// every range stays non-decreasing: nonDecreasing starts each partition
// there, which costs the run's length rather than the range's.
void SortKeys(std::vector<TSortKey>& keys, bool nonDecreasing) {
  int maxDepth = 16;
  for (size_t n = keys.size(); n > 1; n >>= 1) maxDepth += 2;
  std::vector<TSortRange> pending{{0, ptrdiff_t(keys.size()) - 1, 0}};
  while (!pending.empty()) {
    TSortRange range = pending.back();
    pending.pop_back();
    while (range.L < range.R) {
      if (range.Depth > maxDepth) {
        FinishUnevenRange(keys, range.L, range.R);
        break;
      }
      ++range.Depth;
      const ptrdiff_t middle = (range.L + range.R) / 2;
      const TSortKey pivot = keys[size_t(middle)];
      ptrdiff_t i = range.L, j = range.R;
      if (nonDecreasing) {
        i = j = middle;
        while (i > range.L && CompareKey(keys[size_t(i - 1)], pivot) == 0) --i;
        while (j < range.R && CompareKey(keys[size_t(j + 1)], pivot) == 0) ++j;
      }
      do {
        while (CompareKey(keys[size_t(i)], pivot) < 0) ++i;
        while (CompareKey(keys[size_t(j)], pivot) > 0) --j;
        if (i <= j) {
          if (i != j) std::swap(keys[size_t(i)], keys[size_t(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (!TakeSmallerSide(range, i, j, pending)) break;
    }
  }
}

// Keys all distinct have one sorted order, whatever the sort: the
// quicksort's fixed steps decide nothing there. Merges the ascending runs
// of keys pairwise; False, keys then in no particular order, when two keys
// are equal.
bool MergeDistinctKeys(std::vector<TSortKey>& keys) {
  const auto before = [](const TSortKey& x, const TSortKey& y) { return CompareKey(x, y) < 0; };
  std::vector<size_t> runs{0};  // where each ascending run starts
  for (size_t k = 1; k < keys.size(); ++k) {
    const int c = CompareKey(keys[k - 1], keys[k]);
    if (c == 0) return false;
    if (c > 0) runs.push_back(k);
  }
  runs.push_back(keys.size());
  std::vector<TSortKey> merged(keys.size());
  while (runs.size() > 2) {
    std::vector<size_t> next;
    for (size_t r = 0; r + 1 < runs.size(); r += 2) {
      const size_t first = runs[r], middle = runs[r + 1];
      const size_t last = r + 2 < runs.size() ? runs[r + 2] : middle;
      std::merge(keys.begin() + ptrdiff_t(first), keys.begin() + ptrdiff_t(middle),
                 keys.begin() + ptrdiff_t(middle), keys.begin() + ptrdiff_t(last),
                 merged.begin() + ptrdiff_t(first), before);
      next.push_back(first);
    }
    next.push_back(keys.size());
    keys.swap(merged);
    runs.swap(next);
  }
  for (size_t k = 1; k < keys.size(); ++k)
    if (CompareKey(keys[k - 1], keys[k]) == 0) return false;
  return true;
}

// Position k takes the event that stood at keys[k].At, following the
// permutation's cycles in place: cheap where events move only a little
// (within runs of equal keys).
void PlaceEventsInPlace(TArrayEventi& a, std::vector<TSortKey>& keys) {
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k].At == k) continue;
    TEventoMidi held = std::move(a[k]);
    size_t at = k;
    while (keys[at].At != k) {
      const size_t next = keys[at].At;
      a[at] = std::move(a[next]);
      keys[at].At = uint32_t(at);
      at = next;
    }
    a[at] = std::move(held);
    keys[at].At = uint32_t(at);
  }
}

// The same into a new array: read in the keys' order, the old positions run
// along a few ascending streams, where the cycles of a merge would jump
// across the whole array at every step.
void PlaceEventsAfresh(TArrayEventi& a, const std::vector<TSortKey>& keys) {
  TArrayEventi placed;
  placed.reserve(a.size());
  for (const TSortKey& k : keys) placed.push_back(std::move(a[k.At]));
  a.swap(placed);
}

std::vector<TSortKey> SortKeysOf(const TArrayEventi& a) {
  std::vector<TSortKey> keys(a.size());
  for (size_t k = 0; k < a.size(); ++k) keys[k] = {a[k].Tick, a[k].Order, uint32_t(k)};
  return keys;
}

}  // namespace

// A middle-pivot quicksort whose partition steps are fixed, because they
// decide where events equal in both keys end up, and with them the bytes
// every pass writes. The smaller side of each partition is taken first and
// the larger one waits on an explicit stack (TakeSmallerSide), which keeps
// the stack at O(log n) for any input.
//
// The middle pivot is quadratic on some common shapes (two merged tracks of
// equal length is one; a track with controller ramps appended is another).
// A range still being split far deeper than a balanced sort would go is
// finished by FinishUnevenRange, which gives the same order in
// O(n log^2 n).
//
// The sort runs on a compact copy of the keys and moves each event once.
// Its common inputs cost far less: keys strictly ascending (a track as
// read) are left alone; keys in order with runs of equal ones (a track
// sorted once already) take time in the runs only; keys all distinct (merged
// tracks) are merged run by run.
void SortEvents(TArrayEventi& a) {
  if (a.size() < 2) return;
  if (a.size() > UINT32_MAX) throw std::length_error("SortEvents: too many events");
  bool ascending = true, nonDecreasing = true;
  for (size_t k = 1; k < a.size(); ++k) {
    const TEventoMidi &x = a[k - 1], &y = a[k];
    const bool less = x.Tick < y.Tick || (x.Tick == y.Tick && x.Order < y.Order);
    const bool same = x.Tick == y.Tick && x.Order == y.Order;
    ascending = ascending && less;
    nonDecreasing = nonDecreasing && (less || same);
  }
  if (ascending) return;
  std::vector<TSortKey> keys = SortKeysOf(a);
  if (nonDecreasing) {
    SortKeys(keys, true);
    PlaceEventsInPlace(a, keys);
    return;
  }
  std::vector<TSortKey> merged = keys;
  if (MergeDistinctKeys(merged)) {
    keys.swap(merged);
  } else {
    merged = {};
    SortKeys(keys, false);
  }
  PlaceEventsAfresh(a, keys);
}

// ---- Track parsing ----

namespace {

// About how many events size bytes of track data hold: a channel event
// under running status takes three or four bytes with its delta. Arrays
// reserve this much so they fill without regrowing; a track of smaller
// events regrows once.
size_t EventsInBytes(size_t size) { return size / 3 + 1; }

}  // namespace

bool ParseTrackEvents(const uint8_t* data, size_t size, TArrayEventi& events) {
  return ParseTrackEvents(data, size, events, kMaxMidiEvents);
}

namespace {

// One event of a track body as the walk below reads it; a system event's
// payload points into the body.
struct TWalkedEvent {
  int64_t Tick = 0;
  uint8_t Status = 0;  // with the channel for channel events
  uint8_t MetaType = 0;
  uint8_t Data1 = 0, Data2 = 0;
  const uint8_t* Payload = nullptr;
  size_t PayloadSize = 0;
  size_t End = 0;  // where the event's bytes end in the body
};

// Walks one track body and hands every event a reader keeps to sink, which
// answers False to stop the walk (the walk then answers False). A truncated
// last event ends the walk quietly. An end-of-track event ends the track:
// it is handed on as the track's last event, and whatever follows it no
// reader plays (FluidSynth's stops there, and the byte preparation drops it).
template <class Sink>
bool WalkTrackEvents(const uint8_t* data, size_t size, Sink&& sink) {
  size_t pos = 0;
  uint8_t running = 0;
  int64_t tick = 0;
  while (pos < size) {
    uint32_t delta = 0;
    if (!ReadVarLen(data, size, pos, delta)) break;
    tick += delta;
    if (pos >= size) break;
    uint8_t b = data[pos++];
    TWalkedEvent e;
    e.Tick = tick;
    bool dataRead = false;
    e.Status = EventStatus(b, running);
    if (b < 0x80) {
      e.Data1 = b;
      dataRead = true;
      uint8_t hi = e.Status >> 4;
      if (hi != 0xC && hi != 0xD) {
        if (pos >= size) break;
        e.Data2 = data[pos++];
      }
    }
    if ((e.Status >> 4) == 0xF) {
      uint32_t len = 0;
      if (e.Status == 0xFF) {
        if (pos >= size) break;
        e.MetaType = data[pos++];
      }
      if (!ReadVarLen(data, size, pos, len)) break;
      if (len > size - pos) break;
      e.Payload = data + pos;
      e.PayloadSize = len;
      pos += len;
    } else {
      uint8_t hi = e.Status >> 4;
      if (!dataRead) {
        if (pos >= size) break;
        e.Data1 = data[pos++];
        if (hi != 0xC && hi != 0xD) {
          if (pos >= size) break;
          e.Data2 = data[pos++];
        }
      }
      // Data before any channel status, or a data byte with its top bit
      // set, cannot be written back as it was read: such an event is
      // dropped (its bytes are consumed, so the track stays aligned).
      if (e.Status == 0 || ((e.Data1 | e.Data2) & 0x80)) continue;
    }
    e.End = pos;
    if (!sink(e)) return false;
    if (e.Status == 0xFF && e.MetaType == 0x2F) break;
  }
  return true;
}

// Parses one track body onto the end of events, each event's Order its
// index in the track. False when events would pass limit in all or memory
// runs out (events then holds what was read).
bool AppendTrackEvents(const uint8_t* data, size_t size, TArrayEventi& events, size_t limit) {
  try {
    int32_t index = 0;
    return WalkTrackEvents(data, size, [&](const TWalkedEvent& w) {
      if (events.size() >= limit) return false;
      TEventoMidi& e = events.emplace_back();
      e.Tick = w.Tick;
      e.Order = index++;
      if (w.Status >= 0xF0) {
        e.Status = w.Status;
        e.MetaType = w.MetaType;
        e.Payload.assign(w.Payload, w.Payload + w.PayloadSize);
      } else {
        e.Status = w.Status & 0xF0;
        e.Channel = w.Status & 0x0F;
        e.Data1 = w.Data1;
        e.Data2 = w.Data2;
      }
      return true;
    });
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace

bool ParseTrackEvents(const uint8_t* data, size_t size, TArrayEventi& events, size_t maxEvents) {
  events.clear();
  try {
    events.reserve(std::min(maxEvents, EventsInBytes(size)));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return AppendTrackEvents(data, size, events, maxEvents);
}

// ---- Track writing ----

namespace {

// Deltas longer than the four-byte form (only a malformed input gives
// them) are shortened to its maximum so the output stays a valid file.
constexpr int64_t kMaxDelta = 0x0FFFFFFF;

}  // namespace

void WriteTrackEvents(std::string& out, TArrayEventi& events) {
  SortEvents(events);
  for (size_t k = events.size(); k-- > 0;) {
    if (IsEndOfTrack(events[k])) {
      if (k + 1 != events.size()) {
        TEventoMidi eot = std::move(events[k]);
        events.erase(events.begin() + ptrdiff_t(k));
        events.push_back(std::move(eot));
      }
      break;
    }
  }

  // The previous time is the latest tick written so far: a negative tick
  // or the end-of-track moved last cannot push later events back.
  // Each event's bytes but a payload are put together here and appended at
  // once: the delta (up to 5 bytes), then up to 2 more and a length (5).
  char bytes[16];
  int64_t previous = 0;
  for (const TEventoMidi& e : events) {
    if (e.Status < 0x80) continue;  // not an event any reader could give back
    // One end-of-track, the last event: FluidSynth's reader ends the track
    // at the first it meets, and the events after it would be lost.
    if (IsEndOfTrack(e) && &e != &events.back()) continue;
    // A tempo event that states no tempo is no tempo anywhere: written, a
    // zero would have FluidSynth's player play everything after it at once.
    if (e.Status == 0xFF && e.MetaType == 0x51 && TempoOf(e) == 0) continue;
    int64_t delta = e.Tick - previous;
    if (delta < 0) delta = 0;
    if (delta > kMaxDelta) delta = kMaxDelta;
    size_t n = PutVarLen(bytes, uint32_t(delta));
    if (e.Tick > previous) previous = e.Tick;

    if (e.Status >= 0xF0) {
      // Metas carry their type; SysEx and every other system status are
      // written as they are read: the status byte, a length and the payload.
      bytes[n++] = char(e.Status);
      if (e.Status == 0xFF) bytes[n++] = char(e.MetaType);
      n += PutVarLen(bytes + n, uint32_t(e.Payload.size()));
      out.append(bytes, n);
      out.append(reinterpret_cast<const char*>(e.Payload.data()), e.Payload.size());
    } else {
      bytes[n++] = char((e.Status & 0xF0) | (e.Channel & 0x0F));
      bytes[n++] = char(e.Data1 & 0x7F);
      if (e.Status != 0xC0 && e.Status != 0xD0) bytes[n++] = char(e.Data2 & 0x7F);
      out.append(bytes, n);
    }
  }
}

namespace {

void AppendBe32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xFF));
}

// Room for count events written: most take four bytes or fewer.
size_t BytesForEvents(size_t count) { return 4 * count + 64; }

uint32_t Be32(const char* p) {
  auto b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint16_t Be16(const char* p) {
  auto b = reinterpret_cast<const uint8_t*>(p);
  return uint16_t(b[0] << 8 | b[1]);
}

}  // namespace

void WriteTrackChunk(std::string& out, TArrayEventi& events) {
  out.append("MTrk");
  const size_t lengthAt = out.size();
  AppendBe32(out, 0);
  out.reserve(out.size() + BytesForEvents(events.size()));
  WriteTrackEvents(out, events);
  const uint32_t length = uint32_t(out.size() - lengthAt - 4);
  for (int k = 0; k < 4; ++k) out[lengthAt + size_t(k)] = char((length >> (24 - 8 * k)) & 0xFF);
}

// ---- Whole files ----

bool ReadMidiHeader(std::string_view file, TMidiHeader& header) {
  if (file.size() < 14 || file.substr(0, 4) != "MThd") return false;
  header.Bytes.assign(file.data(), 14);
  header.TrackCount = Be16(file.data() + 10);
  header.Division = Be16(file.data() + 12);
  return true;
}

uint16_t TicksDivision(uint16_t rawDivision) {
  return (rawDivision == 0 || (rawDivision & 0x8000)) ? 480 : rawDivision;
}

namespace {

// Where a track whose length cannot be taken ends: after its end-of-track
// event, else where the next track's header starts, else at the end of the
// bytes.
size_t TrackEndByItsEvents(std::string_view body) {
  size_t end = std::min(body.find("MTrk"), body.size());
  body = body.substr(0, end);
  WalkTrackEvents(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                  [&end](const TWalkedEvent& e) {
                    if (e.Status != 0xFF || e.MetaType != 0x2F) return true;
                    end = e.End;
                    return false;
                  });
  return end;
}

// The next track chunk at or after pos, its body cut to the bytes left.
// Chunks of other kinds are stepped over: they are not tracks. A length
// with its top bit set is no length (FluidSynth's reader takes it as a
// negative number): a track stated so ends after its end-of-track event,
// and after any other chunk stated so no next chunk can be found. False
// when no further track can be found.
bool NextChunk(std::string_view file, size_t& pos, std::string_view& body) {
  while (file.size() - pos >= 8) {
    const bool track = file.substr(pos, 4) == "MTrk";
    const uint32_t stated = Be32(file.data() + pos + 4);
    pos += 8;
    const uint64_t left = file.size() - pos;
    if (stated & 0x80000000u) {
      if (!track) return false;
      body = file.substr(pos);
      body = body.substr(0, TrackEndByItsEvents(body));
    } else {
      body = file.substr(pos, size_t(std::min<uint64_t>(stated, left)));
    }
    pos += body.size();
    if (track) return true;
  }
  return false;
}

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Reads up to count tracks from pos, the tracks there are; False only when
// a track does not parse (past kMaxMidiEvents in all, or out of memory).
bool ReadTracksFrom(std::string_view file, size_t& pos, int count, TTracceMidi& tracks) {
  size_t total = 0;
  std::string_view body;
  for (int t = 0; t < count && NextChunk(file, pos, body); ++t) {
    tracks.emplace_back();
    if (!ParseTrackEvents(Bytes(body), body.size(), tracks.back(), kMaxMidiEvents - total))
      return false;
    total += tracks.back().size();
  }
  return true;
}

}  // namespace

bool ReadTrackChunks(std::string_view file, size_t& pos, int count, TTracceMidi& tracks) {
  const size_t before = tracks.size();
  return ReadTracksFrom(file, pos, count, tracks) && tracks.size() - before == size_t(count);
}

bool ReadTracksPresent(std::string_view file, size_t pos, int count, TTracceMidi& tracks) {
  return ReadTracksFrom(file, pos, count, tracks);
}

void VisitTracksPresent(std::string_view file, size_t pos, int count,
                        const std::function<void(const TTrackEventView&)>& visit) {
  // The walk, the chunks and the count of ReadTracksFrom: it stops where
  // the reader would hold kMaxMidiEvents events.
  size_t total = 0;
  std::string_view body;
  for (int t = 0; t < count && NextChunk(file, pos, body); ++t) {
    const bool within = WalkTrackEvents(Bytes(body), body.size(), [&](const TWalkedEvent& w) {
      if (total >= kMaxMidiEvents) return false;
      ++total;
      TTrackEventView e;
      e.Track = t;
      e.Tick = w.Tick;
      if (w.Status >= 0xF0) {
        e.Status = w.Status;
        e.MetaType = w.MetaType;
        e.Payload = std::string_view(reinterpret_cast<const char*>(w.Payload), w.PayloadSize);
      } else {
        e.Status = w.Status & 0xF0;
        e.Channel = w.Status & 0x0F;
        e.Data1 = w.Data1;
        e.Data2 = w.Data2;
      }
      visit(e);
      return true;
    });
    if (!within) return;
  }
}

bool MidiFileWithinReadLimits(const std::string& fileName) {
  const int64_t size = FileSize(fileName);
  if (size < 0 || uint64_t(size) > kMaxMidiFileBytes) return false;
  // Every event takes two bytes or more (a delta and a data byte under
  // running status): a file this small cannot hold too many.
  if (uint64_t(size) / 2 <= kMaxMidiEvents) return true;
  std::string file;
  TMidiHeader header;
  if (!ReadMidiFileBytes(fileName, file) || !ReadMidiHeader(file, header)) return true;
  size_t pos = 14, total = 0;
  for (int t = 0; t < header.TrackCount; ++t) {
    std::string_view body;
    if (!NextChunk(file, pos, body)) break;
    const bool within = WalkTrackEvents(Bytes(body), body.size(), [&total](const TWalkedEvent&) {
      return ++total <= kMaxMidiEvents;
    });
    if (!within) return false;
  }
  return true;
}

bool DigestMidiFile(std::string_view file, TMidiReadingDigest& digest) {
  digest = {};
  if (file.size() < 14 || file.substr(0, 4) != "MThd") return false;
  const int count = Be16(file.data() + 10);
  TChannelEventDigest events;
  size_t pos = 14;
  std::string_view body;
  for (int t = 0; t < count && NextChunk(file, pos, body); ++t) {
    events.BeginTrack();
    WalkTrackEvents(Bytes(body), body.size(), [&](const TWalkedEvent& e) {
      digest.Ticks = std::max(digest.Ticks, e.Tick);
      if (e.Status < 0xF0) {
        events.Event(e.Tick, e.Status, e.Data1, e.Data2);
        digest.Notes = digest.Notes || ((e.Status & 0xF0) == 0x90 && e.Data2 > 0);
      }
      return true;
    });
  }
  digest.Events = events.Value();
  return true;
}

int64_t GeneratedEventAllowance(size_t held) {
  const int64_t room = int64_t(kMaxMidiEvents) - int64_t(std::min(held, kMaxMidiEvents));
  return std::min(room, kGeneratedPerHeldEvent * int64_t(held) + kGeneratedFloor);
}

bool ReadMidiFileBytes(const std::string& fileName, std::string& bytes) {
  if (fileName.empty() || !FileExists(fileName)) return false;
  auto data = ReadWholeFile(fileName, kMaxMidiFileBytes);
  if (!data) return false;
  bytes = std::move(*data);
  return true;
}

bool WriteNewMidiFile(const std::string& fileName, std::string_view bytes) {
  return CreateExclusive(fileName, bytes);
}

bool ReadTrackFile(const std::string& fileName, TMidiHeader& header, TTracceMidi& tracks) {
  tracks.clear();
  try {
    std::string file;
    if (!ReadMidiFileBytes(fileName, file) || !ReadMidiHeader(file, header)) return false;
    size_t pos = 14;
    return ReadTrackChunks(file, pos, header.TrackCount, tracks);
  } catch (...) {
    return false;
  }
}

bool WriteTrackFile(const std::string& fileName, const TMidiHeader& header, TTracceMidi& tracks) {
  size_t events = 0;
  for (const TArrayEventi& t : tracks) events += t.size();
  std::string out;
  out.reserve(header.Bytes.size() + 8 * tracks.size() + BytesForEvents(events));
  out = header.Bytes;
  for (TArrayEventi& t : tracks) WriteTrackChunk(out, t);
  return WriteNewMidiFile(fileName, out);
}

bool WriteTempTrackFile(const std::string& prefix, const TMidiHeader& header,
                        TTracceMidi& tracks, std::string& outFile) {
  std::string name = MakeTempMidiName(prefix, ".mid");
  if (!WriteTrackFile(name, header, tracks)) return false;
  outFile = std::move(name);
  return true;
}

// Merged Order keys are chunk × 1000000 + index while every track holds
// fewer than a million events and every key fits 32 bits. Past that the
// keys could collide between tracks or overflow, so the whole file is keyed
// by its position in the merged array instead: still file order within a
// track and earlier tracks first at equal ticks.
bool ReadMidiFileEvents(const std::string& fileName, uint16_t& division, TArrayEventi& events) {
  events.clear();
  division = 480;
  try {
    std::string file;
    if (!ReadMidiFileBytes(fileName, file)) return false;
    TMidiHeader header;
    if (!ReadMidiHeader(file, header)) return false;
    division = TicksDivision(header.Division);

    bool exactKeys = true;
    size_t pos = 14;
    events.reserve(std::min(kMaxMidiEvents, EventsInBytes(file.size())));
    for (int chunk = 0; chunk < header.TrackCount; ++chunk) {
      std::string_view body;
      if (!NextChunk(file, pos, body)) break;
      const size_t first = events.size();
      if (!AppendTrackEvents(Bytes(body), body.size(), events, kMaxMidiEvents)) {
        events.clear();
        return false;
      }
      const size_t count = events.size() - first;
      if (count == 0) continue;
      int64_t lastKey = int64_t(chunk) * 1000000 + int64_t(count) - 1;
      if (count >= 1000000 || lastKey > INT32_MAX) exactKeys = false;
      for (size_t k = 0; k < count; ++k)
        events[first + k].Order = int32_t(int64_t(chunk) * 1000000 + int64_t(k));
    }
    if (!exactKeys)
      for (size_t k = 0; k < events.size(); ++k) events[k].Order = int32_t(k);
    return true;
  } catch (...) {
    events.clear();
    return false;
  }
}

bool ReadMidiTracks(const std::string& fileName, TTracceMidi& tracks, int32_t& division) {
  tracks.clear();
  division = 480;
  TMidiHeader header;
  if (!ReadTrackFile(fileName, header, tracks) || header.Division == 0 ||
      (header.Division & 0x8000)) {
    tracks.clear();
    return false;
  }
  division = header.Division;
  return true;
}

TEventoMidi ChannelEvent(int64_t tick, uint8_t status, uint8_t channel, uint8_t data1,
                         uint8_t data2, int32_t order) {
  TEventoMidi e;
  e.Tick = tick;
  e.Status = status;
  e.Channel = channel;
  e.Data1 = data1;
  e.Data2 = data2;
  e.Order = order;
  return e;
}

TEventoMidi MetaEvent(int64_t tick, uint8_t type, std::vector<uint8_t> payload, int32_t order) {
  TEventoMidi e;
  e.Tick = tick;
  e.Status = 0xFF;
  e.MetaType = type;
  e.Payload = std::move(payload);
  e.Order = order;
  return e;
}

void RemoveMarkedEvents(TArrayEventi& track, const std::vector<char>& marked) {
  size_t kept = 0;
  for (size_t k = 0; k < track.size(); ++k) {
    if (k < marked.size() && marked[k]) continue;
    if (kept != k) track[kept] = std::move(track[k]);
    ++kept;
  }
  track.resize(kept);
}

void ConcatEvents(TArrayEventi& result, const TArrayEventi& first, const TArrayEventi& second) {
  TArrayEventi out;
  out.reserve(first.size() + second.size());
  out.insert(out.end(), first.begin(), first.end());
  for (const TEventoMidi& e : second)
    if (!IsEndOfTrack(e)) out.push_back(e);
  result = std::move(out);
}

std::string MakeTempMidiName(const std::string& prefix, const std::string& ext) {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = ++counter;
  return PrivateTempName(prefix + std::to_string(getpid()) + "_" +
                         std::to_string(MonotonicMillis()) + "_" + std::to_string(n) + ext);
}

// ---- The per-track pass frame ----

bool RunTrackPass(const std::string& inFile, const TTrackPassSpec& spec, const TTrackWork& work,
                  std::string& outFile) {
  outFile.clear();
  try {
    TMidiHeader header;
    TTracceMidi tracks;
    if (!ReadTrackFile(inFile, header, tracks)) return false;
    bool ticks = header.Division != 0 && !(header.Division & 0x8000);
    if (spec.Division == TDivisionRule::Refuse && !ticks) return false;
    const int32_t division = TicksDivision(header.Division);

    bool changed = false;
    for (size_t t = 0; t < tracks.size(); ++t)
      if (work(tracks[t], t, division)) changed = true;
    if (spec.TrueOnlyWhenChanged && !changed) return false;

    return WriteTempTrackFile(spec.Prefix, header, tracks, outFile);
  } catch (...) {
    return false;
  }
}

}  // namespace vek
