/*
 * Rewrites a MIDI song's loudness and saves it as a single-track file. WriteBalancedMidi reads the
 * source and takes one of two ways. The dynamic way measures the band in windows of 8 beats, then
 * softens pads before the guide channel enters and lets the drums follow the band, changing
 * velocities only. The other way turns the channel gains into volume controllers. Both sort the
 * events first, since running program and volume values depend on their order.
 */
#include "engine/midiaudiobalance.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <vector>

#include "common/files.h"

namespace vek {

namespace {

constexpr int kChannels = 16;
constexpr int kDrumChannel = 9;
constexpr int kWindowBeats = 8;
constexpr int64_t kMinWindows = 3;
constexpr int64_t kMaxWindows = 20000;
constexpr int kMinNotes = 3;          // notes a channel needs to count in a window
constexpr int kMinChannels = 3;       // measured channels a window needs to be valid
// Marks a window without a level. The tests against 500 tell it from real levels, which are sums
// of non-positive curve values and a gain.
constexpr double kInvalidLevel = 1000;
constexpr double kDrumFollow = 0.6;   // share of the band's deviation the drums follow
constexpr double kDrumLimitDb = 3;
constexpr double kPadDuckDb = 5.5;
constexpr int kPadRampBeats = 4;      // full ducking this many beats before the entry

// The MIDI volume curve: 0 dB at 127.
double LevelDb(int value) { return 40.0 * std::log10(std::max(value, 1) / 127.0); }

bool IsPadProgram(int program) { return program >= 48 && program <= 54; }

// Channels above the highest one, and gains that are not finite, count as 0 dB so that they cannot
// spoil the sums.
double ChannelGainDb(const TBalanceGains& gains, int32_t highest, int channel) {
  if (channel > highest || channel >= kChannels) return 0;
  const double g = gains[size_t(channel)];
  return std::isfinite(g) ? g : 0;
}

// The inverse of LevelDb, hence the same 40: velocity 100 at -5.5 dB becomes 73. The floor of 1
// matters because a note-on with velocity 0 is a note-off.
uint8_t ScaledVelocity(int velocity, double db) {
  const double v = std::nearbyint(velocity * std::pow(10.0, db / 40.0));
  return uint8_t(std::clamp(v, 1.0, 127.0));
}

// Resolves links and relative parts, also for a destination that does not exist yet. If that
// fails, the absolute paths are compared as text.
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec1, ec2;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a), ec1);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b), ec2);
  if (ec1 || ec2) return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
  return pa == pb;
}

// Most significant byte first, as MIDI files store numbers.
void AppendU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}
void AppendU16(std::string& out, uint16_t v) {
  out.push_back(char(v >> 8));
  out.push_back(char(v & 0xFF));
}

// Every event but the end-of-track ones, then one end-of-track at the
// latest tick of the file.
TArrayEventi WithOneEndOfTrack(TArrayEventi&& events) {
  int64_t latest = 0;
  // Measured before the old end-of-track events go, so silence after the last note keeps its
  // length.
  for (const TEventoMidi& e : events) latest = std::max(latest, e.Tick);
  std::erase_if(events, [](const TEventoMidi& e) { return IsEndOfTrack(e); });
  events.push_back(MetaEvent(latest, 0x2F, {}, INT32_MAX));
  return std::move(events);
}

// A General MIDI system message (GM on or off): the receiver resets its
// channels, volumes included.
bool IsGeneralMidiSystemSysEx(const TEventoMidi& e) {
  return (e.Status == 0xF0 || e.Status == 0xF7) && e.Payload.size() >= 4 &&
         e.Payload[0] == 0x7E && e.Payload[2] == 0x09;
}

// Per channel and window: level sum, note count and whether the channel
// played a pad there.
struct TWindowStats {
  explicit TWindowStats(size_t windows)
      : Sum(kChannels, std::vector<double>(windows, 0.0)),
        Count(kChannels, std::vector<int>(windows, 0)),
        Pad(kChannels, std::vector<char>(windows, 0)) {}
  std::vector<std::vector<double>> Sum;
  std::vector<std::vector<int>> Count;
  std::vector<std::vector<char>> Pad;
  double Mean(int ch, size_t w) const { return Sum[size_t(ch)][w] / Count[size_t(ch)][w]; }
  bool Measured(int ch, size_t w) const { return Count[size_t(ch)][w] >= kMinNotes; }
};

// Expects sorted events, since each note is weighed with the program, volume and expression in
// force when it comes. Until a controller sets them, volume counts as 100 and expression as 127.
TWindowStats MeasureWindows(const TArrayEventi& events, int64_t width, size_t windows,
                            const TBalanceGains& gains, int32_t highest, int32_t guide) {
  TWindowStats stats(windows);
  std::array<int, kChannels> program{}, volume{}, expression{};
  volume.fill(100);
  expression.fill(127);
  for (const TEventoMidi& e : events) {
    if (!IsChannelMessage(e) || e.Channel >= kChannels) continue;
    const int ch = e.Channel;
    if (e.Status == 0xC0) program[size_t(ch)] = e.Data1;
    if (IsControlChange(e, 7)) volume[size_t(ch)] = e.Data2;
    if (IsControlChange(e, 11)) expression[size_t(ch)] = e.Data2;
    // Drums and the guide channel are never counted, so neither influences the band's level.
    if (!IsNoteOn(e) || ch == kDrumChannel || ch == guide || e.Tick < 0) continue;
    const int64_t w = e.Tick / width;
    if (w >= int64_t(windows)) continue;
    // The last note of the window decides: a channel that leaves its pad sound halfway does not
    // count as a pad there.
    stats.Pad[size_t(ch)][size_t(w)] = IsPadProgram(program[size_t(ch)]);
    // Velocity 127, volume 100 and expression 127 with no gain make 0 - 4.15 + 0 = -4.15 dB.
    stats.Sum[size_t(ch)][size_t(w)] += LevelDb(e.Data2) + LevelDb(volume[size_t(ch)]) +
                                        LevelDb(expression[size_t(ch)]) +
                                        ChannelGainDb(gains, highest, ch);
    ++stats.Count[size_t(ch)][size_t(w)];
  }
  return stats;
}

// The band's level per window: the mean of the measured channels' means,
// kInvalidLevel where fewer than three channels were measured.
std::vector<double> WindowLevels(const TWindowStats& stats, size_t windows) {
  std::vector<double> level(windows, kInvalidLevel);
  for (size_t w = 0; w < windows; ++w) {
    double sum = 0;
    int n = 0;
    for (int ch = 0; ch < kChannels; ++ch)
      if (stats.Measured(ch, w)) {
        sum += stats.Mean(ch, w);
        ++n;
      }
    if (n >= kMinChannels) level[w] = sum / n;
  }
  return level;
}

// The drums' correction per window, smoothed over the neighbours.
std::vector<double> DrumCorrection(const std::vector<double>& level, double songLevel) {
  const size_t n = level.size();
  std::vector<double> d(n), s(n);
  for (size_t w = 0; w < n; ++w)
    d[w] = level[w] > 500 ? 0
                          : std::clamp(kDrumFollow * (level[w] - songLevel), -kDrumLimitDb,
                                       kDrumLimitDb);
  for (size_t w = 0; w < n; ++w) {
    // At either end the missing neighbour is replaced by the window's own value, so the weights
    // still add up to 4. Corrections of 0, 3, 0 become 0.75, 1.5, 0.75.
    const double before = w > 0 ? d[w - 1] : d[w];
    const double after = w + 1 < n ? d[w + 1] : d[w];
    s[w] = (2 * d[w] + before + after) * 0.25;
  }
  return s;
}

// Sorts the caller's vector in place and needs at least one value; PadDuckFactors passes two or
// more. With at most 15 values an insertion sort is enough.
double Median(std::vector<double>& values) {
  for (size_t i = 1; i < values.size(); ++i)  // insertion sort, ascending
    for (size_t j = i; j > 0 && values[j - 1] > values[j]; --j) std::swap(values[j - 1], values[j]);
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Per window, how far a pad stands out of the other measured channels,
// as a factor 0..1 of the full ducking; 1 where no pad could be measured.
std::vector<double> PadDuckFactors(const TWindowStats& stats, size_t windows) {
  std::vector<double> duck(windows, 1.0);
  std::vector<double> others;
  others.reserve(kChannels);
  for (size_t w = 0; w < windows; ++w) {
    double greatest = -1000;
    bool found = false;
    for (int p = 0; p < kChannels; ++p) {
      if (p == kDrumChannel || !stats.Pad[size_t(p)][w] || !stats.Measured(p, w)) continue;
      others.clear();
      for (int ch = 0; ch < kChannels; ++ch)
        if (ch != p && ch != kDrumChannel && stats.Measured(ch, w)) others.push_back(stats.Mean(ch, w));
      // With fewer than two other channels there is nothing to compare with; if no pad of the
      // window qualifies, its factor stays 1, the full ducking.
      if (others.size() < 2) continue;
      greatest = std::max(greatest, stats.Mean(p, w) - Median(others));
      found = true;
    }
    // The pad that stands out furthest decides: 2.75 dB above the median gives 0.5, at or below it
    // 0.
    if (found) duck[w] = std::clamp(greatest, 0.0, kPadDuckDb) / kPadDuckDb;
  }
  return duck;
}

// Lowers pad notes before introEnd, by less as the entry comes near. At 480 ticks a beat the ramp
// is 1920 ticks, so a note 960 ticks before the entry gets half: -2.75 dB with a factor of 1.
// Needs sorted events to know each note's program.
void DuckIntroPads(TArrayEventi& events, int64_t width, int32_t ppq, int64_t introEnd,
                   const std::vector<double>& duck) {
  std::array<int, kChannels> program{};
  const double ramp = double(kPadRampBeats) * ppq;
  for (TEventoMidi& e : events) {
    if (!IsChannelMessage(e) || e.Channel >= kChannels) continue;
    if (e.Status == 0xC0) program[e.Channel] = e.Data1;
    if (!IsNoteOn(e) || e.Channel == kDrumChannel || !IsPadProgram(program[e.Channel]) ||
        e.Tick >= introEnd || e.Tick < 0)
      continue;
    // The width must be the one used for measuring, or the factor would belong to another stretch
    // of the song.
    const size_t w = size_t(e.Tick / width);
    if (w >= duck.size()) continue;
    const double r = std::min(double(introEnd - e.Tick) / ramp, 1.0);
    e.Data2 = ScaledVelocity(e.Data2, -(kPadDuckDb * r * duck[w]));
  }
}

void FollowBandWithDrums(TArrayEventi& events, int64_t width, const std::vector<double>& s) {
  for (TEventoMidi& e : events) {
    if (!IsNoteOn(e) || e.Channel != kDrumChannel || e.Tick < 0) continue;
    const size_t w = size_t(e.Tick / width);
    if (w < s.size()) e.Data2 = ScaledVelocity(e.Data2, s[w]);
  }
}

}  // namespace

// The gains only weigh in the measurement here and are not written into the events. Returns
// without changing a velocity when the song is too short or too long, or no window has a level.
void ApplyDynamicBalance(TArrayEventi& events, int32_t ppq, const TBalanceGains& gains,
                         int32_t highestChannel, int32_t guideChannel, int64_t introEnd) {
  if (events.empty()) return;
  // Avoids a division by zero in the window count.
  if (ppq < 1) ppq = 480;
  const int64_t width = int64_t(kWindowBeats) * ppq;
  int64_t lastTick = 0;
  for (const TEventoMidi& e : events) lastTick = std::max(lastTick, e.Tick);
  const int64_t windowCount = lastTick / width + 1;
  // At 480 ticks a beat a window is 3840 ticks, so the last event must be at tick 7680 or later to
  // make three. The upper limit keeps one far-off tick from reserving huge tables.
  if (windowCount < kMinWindows || windowCount > kMaxWindows) return;
  const size_t windows = size_t(windowCount);
  SortEvents(events);

  // All measuring is done before any velocity changes; otherwise ducked pads would lower the level
  // that the drums follow.
  const TWindowStats stats = MeasureWindows(events, width, windows, gains, highestChannel,
                                            guideChannel);
  const std::vector<double> level = WindowLevels(stats, windows);
  double songSum = 0;
  int valid = 0;
  for (double l : level)
    if (l <= 500) {
      songSum += l;
      ++valid;
    }
  if (valid == 0) return;
  const std::vector<double> drums = DrumCorrection(level, songSum / valid);
  const std::vector<double> duck = PadDuckFactors(stats, windows);

  if (introEnd > 0) DuckIntroPads(events, width, ppq, introEnd, duck);
  FollowBandWithDrums(events, width, drums);
}

void ApplyChannelGains(TArrayEventi& events, const TBalanceGains& gains, int32_t highestChannel) {
  // Starting from 0 keeps every scaled volume at or below its original, so none is cut off at 127.
  // Gains of 2 and -3 dB become 0 and -5; if all gains are negative, they apply as they are.
  double loudest = 0;
  for (int ch = 0; ch <= std::min(highestChannel, kChannels - 1); ++ch)
    if (std::isfinite(gains[size_t(ch)])) loudest = std::max(loudest, gains[size_t(ch)]);
  // Channels with no usable gain, or within 0.01 dB of the loudest, keep their events unchanged.
  auto balanced = [&](int ch) {
    return ch <= highestChannel && std::isfinite(gains[size_t(ch)]) &&
           std::fabs(gains[size_t(ch)] - loudest) > 0.01;
  };
  auto scaleVolume = [&](int ch, int value) -> uint8_t {
    // ScaledVelocity would raise 0 to 1 and make a muted channel audible.
    if (value == 0) return 0;
    return ScaledVelocity(value, gains[size_t(ch)] - loudest);
  };

  SortEvents(events);
  std::array<bool, kChannels> volumeSeen{};
  TArrayEventi out;
  out.reserve(events.size() + kChannels);
  auto append = [&out](TEventoMidi&& e) {
    // Renumbered by position, so the inserted volume events get a place of their own in the order.
    e.Order = int32_t(out.size());
    out.push_back(std::move(e));
  };
  for (TEventoMidi& e : events) {
    const int ch = e.Channel;
    if (IsChannelMessage(e) && ch < kChannels && balanced(ch)) {
      if (IsControlChange(e, 7)) {
        volumeSeen[size_t(ch)] = true;
        e.Data2 = scaleVolume(ch, e.Data2);
      } else if (IsNoteOn(e) && !volumeSeen[size_t(ch)]) {
        // A channel that plays before setting its volume is taken to be at 100, so the scaled
        // value goes in just ahead of its first note: at -5 dB, 75.
        TEventoMidi volume = ChannelEvent(e.Tick, 0xB0, uint8_t(ch), 7, scaleVolume(ch, 100));
        append(std::move(volume));
        volumeSeen[size_t(ch)] = true;
      }
    }
    // After the reset the earlier volume no longer holds, so the next note of a balanced channel
    // gets a new one unless the song sets it first.
    if (IsGeneralMidiSystemSysEx(e)) volumeSeen.fill(false);
    append(std::move(e));
  }
  events = std::move(out);
}

// Scans every event and keeps the lowest tick, so the order in the file does not matter. Answers
// -1 for the drum channel, a channel out of range, an unreadable file or a channel without notes.
int64_t FirstNoteOnTick(const std::string& fileName, int32_t channel) {
  if (channel < 0 || channel >= kChannels || channel == kDrumChannel || fileName.empty() ||
      !FileExists(fileName))
    return -1;
  uint16_t division = 0;
  TArrayEventi events;
  if (!ReadMidiFileEvents(fileName, division, events)) return -1;
  int64_t first = -1;
  for (const TEventoMidi& e : events)
    if (IsNoteOn(e) && e.Channel == channel && (first < 0 || e.Tick < first)) first = e.Tick;
  return first;
}

bool WriteBalancedMidi(const std::string& source, const std::string& destination,
                       const TBalanceGains& gains, int32_t highestChannel, bool dynamic,
                       int32_t guideChannel, const std::string& songFile) {
  // The source is never overwritten with its own balanced copy, which would apply the gains again
  // on the next run.
  if (SameFile(source, destination)) return false;
  uint16_t division = 480;
  TArrayEventi read;
  if (!ReadMidiFileEvents(source, division, read)) return false;
  TArrayEventi events = WithOneEndOfTrack(std::move(read));

  if (dynamic) {
    int64_t introEnd = FirstNoteOnTick(songFile, guideChannel);
    // At 480 ticks a beat, an entry at tick 3840 or earlier, or the -1 of a missing guide, becomes
    // 0, and ApplyDynamicBalance then skips the pads.
    if (int64_t(kWindowBeats) * division >= introEnd) introEnd = 0;  // none, or within 8 beats
    ApplyDynamicBalance(events, division, gains, highestChannel, guideChannel, introEnd);
  } else {
    ApplyChannelGains(events, gains, highestChannel);
  }

  std::string file = "MThd";
  AppendU32(file, 6);
  AppendU16(file, 0);  // format 0
  AppendU16(file, 1);  // one track
  AppendU16(file, division);
  const size_t header = file.size();
  WriteTrackChunk(file, events);
  // The 8 bytes are the track's tag and its length field. That field has 32 bits, so a longer
  // track is refused before the destination is touched.
  if (file.size() - header - 8 > UINT32_MAX) return false;
  return ReplaceFile(destination, file);
}

bool WriteDrumContextMidi(const std::string& source, const std::string& destination,
                          const TBalanceGains& gains, int32_t highestChannel,
                          int32_t guideChannel, const std::string& songFile) {
  // With dynamic true the gains only steer the measurement; volume controllers stay as in the
  // source.
  return WriteBalancedMidi(source, destination, gains, highestChannel, true, guideChannel,
                           songFile);
}

bool WriteGainBalancedMidi(const std::string& source, const std::string& destination,
                           const TBalanceGains& gains, int32_t highestChannel) {
  // The guide channel and song file are read only on the dynamic way, so -1 and an empty name do
  // here.
  return WriteBalancedMidi(source, destination, gains, highestChannel, false, -1, "");
}

}  // namespace vek
