/*
 * Decodes an impulse-response WAV held in memory and hands its samples to a convolution kernel.
 * LoadImpulseResponse reads the file and passes the bytes to BuildImpulseResponse, which runs
 * DecodeImpulseResponse and builds the kernel from the result. Decoding has a fixed order: chunk
 * walk, format check, samples to float, resampling, fade, energy scaling. No state is kept between
 * calls; a failure returns false or nullptr with its text in the error argument.
 */
#include "engine/dspirloader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>

#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"

namespace vek {

namespace {

// Used twice: files with fewer frames are refused, and the output is never shorter than this. 16
// frames at 96000 Hz would give 7 at 44100, so the length is raised to 16 and the tail stays zero.
constexpr int32_t kMinFrames = 16;
constexpr uint32_t kMinRate = 8000;

struct TWavLayout {
  uint16_t Format = 0, Channels = 0, Bits = 0;
  uint32_t Rate = 0;
  uint64_t DataStart = 0, DataLength = 0;
  bool HasFmt = false, HasData = false;
};

bool TagAt(std::string_view b, uint64_t at, const char* tag) {
  return at + 4 <= b.size() && std::memcmp(b.data() + at, tag, 4) == 0;
}

// U8, U16 and U32 read little-endian values without a bounds check; the caller must know the bytes
// exist.
uint32_t U8(std::string_view b, uint64_t at) { return static_cast<unsigned char>(b[at]); }
uint16_t U16(std::string_view b, uint64_t at) { return uint16_t(U8(b, at) | U8(b, at + 1) << 8); }
uint32_t U32(std::string_view b, uint64_t at) { return U16(b, at) | uint32_t(U16(b, at + 2)) << 16; }

// Walks the chunks from byte 12 until both a usable "fmt " and a "data"
// chunk were seen. Positions are 64-bit: a size near 4 GiB cannot wrap.
TWavLayout WalkChunks(std::string_view b) {
  TWavLayout w;
  const uint64_t size = b.size();
  uint64_t pos = 12;
  while (pos + 8 <= size && !(w.HasFmt && w.HasData)) {
    const uint32_t chunk = U32(b, pos + 4);
    const uint64_t data = pos + 8;
    // A fmt chunk that is too short or cut off by the end of the file is passed over like an
    // unknown chunk.
    if (TagAt(b, pos, "fmt ") && chunk >= 16 && data + 16 <= size) {
      w.HasFmt = true;
      w.Format = U16(b, data);
      w.Channels = U16(b, data + 2);
      w.Rate = U32(b, data + 4);
      w.Bits = U16(b, data + 14);
      // Extensible format: the sub-format's first two bytes are the tag.
      if (w.Format == 0xFFFE && chunk >= 26 && data + 26 <= size) w.Format = U16(b, data + 24);
    } else if (TagAt(b, pos, "data")) {
      w.HasData = true;
      w.DataStart = data;
      // A length running past the end of the file is cut to the bytes present, which keeps later
      // sample reads inside the buffer.
      w.DataLength = std::min<uint64_t>(chunk, size > data ? size - data : 0);
    }
    // Chunks are padded to an even size: 5 bytes of data starting at 20 put the next chunk at 26.
    pos = data + chunk + (chunk & 1);
  }
  return w;
}

bool SupportedFormat(const TWavLayout& w) {
  if (w.Format == 1) return w.Bits == 8 || w.Bits == 16 || w.Bits == 24 || w.Bits == 32;
  if (w.Format == 3) return w.Bits == 32 || w.Bits == 64;
  return false;
}

float DecodeSample(std::string_view b, uint64_t at, const TWavLayout& w) {
  float v = 0;
  if (w.Format == 1) {
    switch (w.Bits) {
      case 8: return (static_cast<float>(U8(b, at)) - 128) * (1.0f / 128);
      case 16: return static_cast<float>(static_cast<int16_t>(U16(b, at))) * (1.0f / 32768);
      case 24: {
        int32_t s = static_cast<int32_t>(U8(b, at) | U8(b, at + 1) << 8 | U8(b, at + 2) << 16);
        // Sign extension from 24 bits: 0xFFFFFF is 16777215, minus 16777216 gives -1.
        if (s & 0x800000) s -= 0x1000000;
        return static_cast<float>(s) * (1.0f / 8388608);
      }
      default: return static_cast<float>(static_cast<int32_t>(U32(b, at))) * 0x1p-31f;
    }
  }
  if (w.Bits == 32) {
    const uint32_t bits = U32(b, at);
    std::memcpy(&v, &bits, 4);
  } else {
    const uint64_t bits = U32(b, at) | uint64_t(U32(b, at + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, 8);
    v = static_cast<float>(d);
  }
  // A NaN or infinite sample would poison the reverb and, through it, the
  // whole mix: it counts as silence.
  return std::isfinite(v) ? v : 0.0f;
}

// Linear interpolation; outputs whose position lies past the last source frame keep their initial
// zero. From 48000 to 44100 Hz, output 1 sits at 1.088 and mixes 0.912 of src[1] with 0.088 of
// src[2].
std::vector<float> Resample(const std::vector<float>& src, int64_t frames, uint32_t fileRate,
                            int32_t targetRate, int32_t outLength) {
  std::vector<float> out(outLength, 0.0f);
  if (fileRate == static_cast<uint32_t>(targetRate)) {
    std::copy_n(src.begin(), std::min<int64_t>(frames, outLength), out.begin());
    return out;
  }
  for (int32_t i = 0; i < outLength; ++i) {
    const double position = static_cast<double>(fileRate) * i / targetRate;
    const int64_t k = static_cast<int64_t>(position);
    const double f = position - static_cast<double>(k);
    if (k + 1 < frames)
      out[i] = static_cast<float>(src[k + 1] * f + (1 - f) * src[k]);
    else if (k == frames - 1)
      out[i] = src[k];
  }
  return out;
}

}  // namespace

bool DecodeImpulseResponse(std::string_view b, int32_t targetRate, TImpulseResponse& out,
                           std::string& error) {
  // Left and Right are filled only at the very end, so a failed call leaves an empty response.
  out = TImpulseResponse{};
  if (targetRate < 1) targetRate = 44100;
  if (b.size() < 44 || !TagAt(b, 0, "RIFF") || !TagAt(b, 8, "WAVE")) {
    error = Tr("File IR non e' un WAV valido");
    return false;
  }
  const TWavLayout w = WalkChunks(b);
  if (!w.HasFmt || !w.HasData || w.Channels < 1 || w.Rate < kMinRate) {
    error = Tr("WAV senza dati utilizzabili");
    return false;
  }
  if (!SupportedFormat(w)) {
    error = Tr("Formato WAV non supportato");
    return false;
  }
  const uint64_t bytesPerSample = w.Bits / 8;
  // A partial last frame is dropped: 4003 bytes of 16-bit stereo give 1000 frames.
  const int64_t frames = static_cast<int64_t>(w.DataLength / (bytesPerSample * w.Channels));
  if (frames < kMinFrames) {
    error = Tr("WAV troppo corto");
    return false;
  }

  const int usedChannels = std::min<int>(w.Channels, 2);
  int64_t outLength = frames;
  if (w.Rate != static_cast<uint32_t>(targetRate))
    outLength = RoundHalfEven(static_cast<double>(targetRate) * static_cast<double>(frames) /
                              static_cast<double>(w.Rate));
  const int64_t cap = RoundHalfEven(static_cast<double>(targetRate) * 1.2);
  // The upper bound is raised to kMinFrames because std::clamp needs low <= high and a tiny target
  // rate gives a smaller cap. At 44100 Hz the cap is 52920 samples.
  outLength = std::clamp<int64_t>(outLength, kMinFrames, std::max<int64_t>(cap, kMinFrames));
  const int32_t length = static_cast<int32_t>(outLength);

  std::vector<float> channel[2];
  for (int c = 0; c < usedChannels; ++c) {
    // Decoding stops where the resampler stops reading.
    const int64_t needed = std::min<int64_t>(
        frames, static_cast<int64_t>(static_cast<double>(w.Rate) * length / targetRate) + 2);
    // 96000 frames at 48000 Hz, capped to 52920 at 44100, need 57602 here: 57600 for the span and
    // 2 spare for the interpolation's right neighbour.
    std::vector<float> src(needed);
    for (int64_t i = 0; i < needed; ++i)
      src[i] = DecodeSample(b, w.DataStart + (uint64_t(i) * w.Channels + c) * bytesPerSample, w);
    channel[c] = Resample(src, needed, w.Rate, targetRate, length);
  }

  // Only a response that reaches the cap is faded, over its last 35 %.
  const int64_t fade = outLength * 35 / 100;
  // The half cosine falls from 1 to just above 0, over 18522 samples at 44100 Hz. A response whose
  // own length equals the cap is faded too.
  if (outLength == cap && fade > 0)
    for (int c = 0; c < usedChannels; ++c)
      for (int64_t i = outLength - fade; i < outLength; ++i)
        channel[c][i] = static_cast<float>(
            channel[c][i] *
            (0.5 * std::cos(std::numbers::pi * static_cast<double>(i - (outLength - fade)) /
                            static_cast<double>(fade)) +
             0.5));

  double energy = 0;
  for (int c = 0; c < usedChannels; ++c)
    for (float s : channel[c]) energy += static_cast<double>(s * s);
  // One scale for both channels keeps their balance: energies 3 and 1 average 2 and become 1.5 and
  // 0.5.
  energy /= usedChannels;
  if (!(energy >= 1e-12)) {
    error = Tr("IR silenziosa");
    return false;
  }
  const double scale = 1 / std::sqrt(energy);
  for (int c = 0; c < usedChannels; ++c)
    for (float& s : channel[c]) s = static_cast<float>(s * scale);

  out.Left = std::move(channel[0]);
  // For a mono file channel[1] was never filled, so Right stays empty and the kernel gets nullptr.
  out.Right = std::move(channel[1]);
  out.Length = length;
  return true;
}

std::unique_ptr<TIrKernel> BuildImpulseResponse(std::string_view bytes, int32_t targetRate,
                                                std::string& error) {
  try {
    TImpulseResponse ir;
    if (!DecodeImpulseResponse(bytes, targetRate, ir, error)) return nullptr;
    return std::make_unique<TIrKernel>(ir.Left.data(), ir.Right.empty() ? nullptr : ir.Right.data(),
                                       ir.Length);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "?";
  }
  return nullptr;
}

std::unique_ptr<TIrKernel> LoadImpulseResponse(const std::string& path, int32_t targetRate,
                                               std::string& error) {
  error.clear();
  try {
    // Checked before reading so that an oversized file gets its own message; the read has the same
    // limit.
    if (FileSize(path) > kMaxIrFileBytes) {
      error = Tr("File IR troppo grande");
      return nullptr;
    }
    const std::optional<std::string> bytes = ReadWholeFile(path, kMaxIrFileBytes);
    if (!bytes) {
      // Also a file that grew past the limit after the size check.
      error = Tr("Impossibile aprire il file IR: ") + ExtractFileName(path);
      return nullptr;
    }
    return BuildImpulseResponse(*bytes, targetRate, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  return nullptr;
}

}  // namespace vek
