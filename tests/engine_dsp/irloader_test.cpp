/*
 * Runs WAV bytes built in memory through the impulse response decoder and checks the length,
 * channels, fade and scaling of what comes out. Decoded responses are normalised to an average
 * energy of 1 per channel, so the tests compare ratios between samples or total energy, not the
 * raw values written. Failures are checked by their exact user-visible text, which depends on the
 * current interface language. The last tests go through real files, both temporary ones and those
 * made by the build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "common/files.h"
#include "common/i18n.h"
#include "engine/dspirloader.h"
#include "tests/engine_dsp/dsptestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

std::string ConstantPcm16(size_t frames, int16_t value, int channels = 1) {
  return Pcm16(std::vector<int16_t>(frames * channels, value));
}

TImpulseResponse Decode(const std::string& bytes, int32_t rate = 44100) {
  TImpulseResponse ir;
  std::string error;
  // EXPECT records a failure but still returns the response as it stands, so a caller that indexes
  // samples needs to check Length with ASSERT first.
  EXPECT_TRUE(DecodeImpulseResponse(bytes, rate, ir, error)) << error;
  return ir;
}

double Energy(const std::vector<float>& v) {
  double e = 0;
  for (float s : v) e += double(s) * s;
  return e;
}

}  // namespace

TEST(IrLoader, TwoSecondsMonoIsCutToTheCapAndFaded) {
  // 88,200 samples are 2 s at 44100 Hz; the cap of 52,920 is 1.2 s.
  TImpulseResponse ir = Decode(MakeWav({}, ConstantPcm16(88200, 8000)));
  ASSERT_EQ(ir.Length, 52920);
  ASSERT_EQ(ir.Left.size(), 52920u);
  EXPECT_TRUE(ir.Right.empty());
  // 18,522 faded samples: the first 34,398 keep the constant value.
  const float level = ir.Left[0];
  EXPECT_EQ(ir.Left[34397], level);
  // The fade's first sample still has gain 1, so the drop is looked for 100 samples further on,
  // where the gain is about 0.99993.
  EXPECT_LT(ir.Left[34398 + 100], level);
  for (int i : {34398, 40000, 47000, 52919}) {
    // A half cosine from 1 down to nearly 0: the last index, 52919, gets a gain of about 7e-9, not
    // exactly zero.
    const double gain = 0.5 * std::cos(std::numbers::pi * (i - 34398) / 18522.0) + 0.5;
    EXPECT_NEAR(ir.Left[i], level * gain, 1e-6) << i;
  }
  // Scaling has to come after the fade. Done before it, the energy left here would be only about
  // 0.78.
  EXPECT_NEAR(Energy(ir.Left), 1.0, 1e-5);
}

TEST(IrLoader, ResampledWithoutFadeWhenShorterThanTheCap) {
  WavSpec spec;
  spec.Rate = 48000;
  spec.Channels = 2;
  TImpulseResponse ir = Decode(MakeWav(spec, ConstantPcm16(24000, 1000, 2)));
  // 24,000 frames at 48000 Hz are half a second, which is 22,050 frames at 44100 Hz.
  ASSERT_EQ(ir.Length, 22050);
  ASSERT_EQ(ir.Right.size(), 22050u);
  // Interpolating a constant gives the same constant, so an equal last sample proves that no fade
  // was applied.
  for (int i : {0, 11000, 22049}) {
    EXPECT_EQ(ir.Left[i], ir.Left[0]) << i;
    EXPECT_EQ(ir.Right[i], ir.Left[0]) << i;
  }
  // Average energy per channel is 1.
  EXPECT_NEAR((Energy(ir.Left) + Energy(ir.Right)) / 2, 1.0, 1e-5);
}

TEST(IrLoader, ExactlyTheCapIsFadedThoughNothingWasCut) {
  TImpulseResponse ir = Decode(MakeWav({}, ConstantPcm16(52920, 5000)));
  ASSERT_EQ(ir.Length, 52920);
  // Without the fade the last sample would equal the first, since the input is constant.
  EXPECT_LT(std::fabs(ir.Left[52919]), ir.Left[0] * 1e-6);
}

TEST(IrLoader, LinearResamplingBetweenSamples) {
  // A ramp at 22050 Hz doubled to 44100: odd samples fall half-way.
  std::vector<int16_t> ramp;
  for (int i = 0; i < 100; ++i) ramp.push_back(int16_t(100 * i));
  WavSpec spec;
  spec.Rate = 22050;
  TImpulseResponse ir = Decode(MakeWav(spec, Pcm16(ramp)));
  ASSERT_EQ(ir.Length, 200);
  // Output sample n lies at source position n / 2. Normalisation scales the ramp by an unknown
  // factor, so one source step is measured here and the checks below count in it: output 3 is
  // position 1.5.
  const float unit = ir.Left[2];  // source sample 1
  EXPECT_EQ(ir.Left[0], 0.0f);
  EXPECT_NEAR(ir.Left[3], 1.5 * unit, 1e-6);
  EXPECT_NEAR(ir.Left[198], 99 * unit, 1e-5);  // the last source sample
  EXPECT_EQ(ir.Left[199], ir.Left[198]);       // past it: held
}

TEST(IrLoader, SampleFormatsDecode) {
  // Frame 0 holds the value under test, frame 1 a reference of 0.5; the
  // normalised ratio frame0 / frame1 gives the decoded value.
  struct Case {
    uint16_t format, bits;
    // Raw little-endian bytes of one sample. Values containing a zero byte are given with an
    // explicit length, because a plain literal would end at that byte.
    std::string value, half;
    double expect;
  } cases[] = {
      {1, 8, "\xFF", "\xC0", 127.0 / 128},
      {1, 8, std::string("\x00", 1), "\xC0", -1.0},
      {1, 16, "\xFF\x7F", std::string("\x00\x40", 2), 32767.0 / 32768},
      {1, 24, "\xFF\xFF\x7F", std::string("\x00\x00\x40", 3), 8388607.0 / 8388608},
      {1, 24, std::string("\x00\x00\x80", 3), std::string("\x00\x00\x40", 3), -1.0},
      {1, 32, std::string("\x00\x00\x00\x80", 4), std::string("\x00\x00\x00\x40", 4), -1.0},
      {3, 32, Float32({0.25f}), Float32({0.5f}), 0.25},
      {3, 64, std::string("\x00\x00\x00\x00\x00\x00\xC0\xBF", 8), std::string("\x00\x00\x00\x00\x00\x00\xE0\x3F", 8), -0.125},
  };
  for (const Case& c : cases) {
    WavSpec spec;
    spec.Format = c.format;
    spec.Bits = c.bits;
    std::string data = c.value + c.half;
    // 8-bit PCM is unsigned with its middle at 0x80; the other formats have silence at all zero
    // bytes.
    std::string silence = c.format == 1 && c.bits == 8 ? "\x80" : std::string(c.bits / 8, '\0');
    // Fills up to 16 frames, since 15 are refused as too short.
    for (int i = 2; i < 16; ++i) data += silence;
    TImpulseResponse ir = Decode(MakeWav(spec, data));
    ASSERT_EQ(ir.Length, 16);
    // Dividing the two frames cancels the normalisation. For 8 bits, 0xFF is (255 - 128) / 128 and
    // 0xC0 is 64 / 128, so the ratio is 127 / 64.
    EXPECT_NEAR(ir.Left[0] / ir.Left[1], c.expect / 0.5, 1e-6)
        << c.format << "/" << c.bits;
    EXPECT_EQ(ir.Left[5], 0.0f);
  }
}

TEST(IrLoader, ExtensibleFloatLoadsLikeFloat) {
  std::vector<float> samples;
  for (int i = 0; i < 400; ++i) samples.push_back(std::sin(i * 0.3f) * std::exp(-i / 80.0f));
  WavSpec plain;
  plain.Format = 3;
  plain.Bits = 32;
  plain.Channels = 2;
  WavSpec ext = plain;
  // Only the header differs between the two files, so the decoded samples must match exactly.
  ext.Extensible = true;
  const TImpulseResponse a = Decode(MakeWav(plain, Float32(samples)));
  const TImpulseResponse b = Decode(MakeWav(ext, Float32(samples)));
  ASSERT_EQ(a.Length, 200);
  EXPECT_EQ(a.Left, b.Left);
  EXPECT_EQ(a.Right, b.Right);
}

TEST(IrLoader, FourChannelsUseTheFirstTwo) {
  WavSpec spec;
  spec.Channels = 4;
  std::vector<int16_t> data;
  for (int i = 0; i < 32; ++i) {
    // The loud third and fourth channels would upset the -2 ratio if they were mixed in or if the
    // frame stride were wrong.
    data.insert(data.end(), {1000, -2000, 30000, 30000});
  }
  const TImpulseResponse ir = Decode(MakeWav(spec, Pcm16(data)));
  ASSERT_EQ(ir.Length, 32);
  EXPECT_NEAR(ir.Right[0] / ir.Left[0], -2.0, 1e-6);
}

TEST(IrLoader, DataChunkRunningPastTheEndUsesTheBytesPresent) {
  // The header claims 1,000,000 data bytes while 80 are present, which is 40 samples.
  const TImpulseResponse ir = Decode(MakeWav({}, ConstantPcm16(40, 3000), 1000000));
  EXPECT_EQ(ir.Length, 40);
}

TEST(IrLoader, ChunksBeforeFmtAreSkippedAndOddSizesPadded) {
  std::string wav = MakeWav({}, ConstantPcm16(20, 700));
  // Insert an odd-sized "LIST" chunk (with its pad byte) before "fmt ".
  wav.insert(12, std::string("LIST\x03\x00\x00\x00" "abc" "\x00", 12));
  // The RIFF size is left 12 bytes short by the insertion. A decoder that stopped there would find
  // only 14 of the 20 samples and call the file too short.
  EXPECT_EQ(Decode(wav).Length, 20);
}

TEST(IrLoader, NonFiniteFloatSamplesCountAsSilence) {
  std::vector<float> s(64, 0.0f);
  s[0] = 0.5f;
  s[3] = std::nanf("");
  s[7] = INFINITY;
  WavSpec spec;
  spec.Format = 3;
  spec.Bits = 32;
  const TImpulseResponse ir = Decode(MakeWav(spec, Float32(s)));
  for (float v : ir.Left) EXPECT_TRUE(std::isfinite(v));
  // The 0.5 is the only sample with energy, 0.25 in all, so normalising doubles it to 1. A NaN let
  // into that sum would spoil every sample.
  EXPECT_FLOAT_EQ(ir.Left[0], 1.0f);
}

TEST(IrLoader, FailuresGiveTheirText) {
  WavSpec lowRate;
  lowRate.Rate = 7999;
  WavSpec twelveBits;
  twelveBits.Bits = 12;
  // Bits stays at its default of 16, which makes this a 16-bit float file.
  WavSpec float16;
  float16.Format = 3;
  WavSpec noChannels;
  noChannels.Channels = 0;
  std::string noFmt = MakeWav({}, ConstantPcm16(100, 5));
  // Offset 12 is the id of the first chunk, after RIFF, the size and WAVE. Renamed, the chunk is
  // no longer known as the format.
  std::memcpy(noFmt.data() + 12, "junk", 4);
  std::string noRiff = MakeWav({}, ConstantPcm16(100, 5));
  noRiff[0] = 'X';
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"RIFF", "File IR non e' un WAV valido"},
      {noRiff, "File IR non e' un WAV valido"},
      {noFmt, "WAV senza dati utilizzabili"},
      {MakeWav(lowRate, ConstantPcm16(100, 5)), "WAV senza dati utilizzabili"},
      {MakeWav(noChannels, ConstantPcm16(100, 5)), "WAV senza dati utilizzabili"},
      {MakeWav(twelveBits, ConstantPcm16(100, 5)), "Formato WAV non supportato"},
      {MakeWav(float16, ConstantPcm16(100, 5)), "Formato WAV non supportato"},
      {MakeWav({}, ConstantPcm16(15, 5)), "WAV troppo corto"},
      {MakeWav({}, ConstantPcm16(5000, 0)), "IR silenziosa"},
  };
  for (const Case& c : cases) {
    // The old text shows that a failure replaces what the caller's string held before.
    std::string error = "stale";
    EXPECT_EQ(BuildImpulseResponse(c.bytes, 44100, error), nullptr);
    EXPECT_EQ(error, c.text);
  }
}

TEST(IrLoader, FailureTextsAreTranslated) {
  SetUiLanguage(ulEN);
  std::string error, openError;
  EXPECT_EQ(BuildImpulseResponse(MakeWav({}, ConstantPcm16(5000, 0)), 44100, error), nullptr);
  EXPECT_EQ(LoadImpulseResponse("/nonexistent/hall.wav", 44100, openError), nullptr);
  // The language is global and other tests expect Italian texts, so it goes back before the
  // checks. The two messages were already made in English and stay so.
  SetUiLanguage(ulIT);
  EXPECT_EQ(error, "Silent IR");
  // The message carries the file's name without its folder.
  EXPECT_EQ(openError, "Cannot open the IR file: hall.wav");
}

TEST(IrLoader, LoadsFilesAndReportsFileFailures) {
  TempDir dir;
  ScopedEnv env("VEK_NOPAR", "1");
  std::string error = "stale";
  const std::string stereo = dir.File("hall.wav");
  WavSpec spec;
  spec.Channels = 2;
  ASSERT_TRUE(WriteWholeFile(stereo, MakeWav(spec, ConstantPcm16(60000, 3000, 2))));
  std::unique_ptr<TIrKernel> k = LoadImpulseResponse(stereo, 44100, error);
  ASSERT_NE(k, nullptr);
  // Success must also empty the stale text.
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(k->IsStereo());
  EXPECT_EQ(k->Length(), 52920);
  EXPECT_EQ(k->Partitions(), 52);

  EXPECT_EQ(LoadImpulseResponse(dir.File("missing.wav"), 44100, error), nullptr);
  EXPECT_FALSE(error.empty());

  // Larger than 64 MiB (a sparse file).
  const std::string big = dir.File("big.wav");
  ASSERT_TRUE(WriteWholeFile(big, MakeWav({}, ConstantPcm16(100, 5))));
  // Grows the file to one byte over the limit. Its header and samples are still valid, so its size
  // is the reason for refusal.
  ASSERT_EQ(truncate(big.c_str(), kMaxIrFileBytes + 1), 0);
  EXPECT_EQ(LoadImpulseResponse(big, 44100, error), nullptr);
  EXPECT_EQ(error, "File IR troppo grande");
}

// The responses made at build time for the "ir" folder beside the program:
// a mono room, a stereo hall longer than the cap, a stereo plate at 48 kHz.
TEST(IrLoader, ShippedResponsesLoad) {
  struct Case { const char* file; bool stereo; int32_t length; } cases[] = {
      {"Stanza piccola.wav", false, 26460},  // 0.6 s
      {"Sala grande.wav", true, 52920},      // 2 s, cut to 1.2 s
      {"Piastra.wav", true, 48510},          // 1.1 s at 48 kHz, resampled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = ReadWholeFile(std::string(VEK_BINARY_DIR) + "/ir/" + c.file);
    // ASSERT ends the test at a missing file, because the bytes are dereferenced next.
    ASSERT_TRUE(bytes.has_value());
    const TImpulseResponse ir = Decode(*bytes);
    EXPECT_EQ(ir.Right.empty(), !c.stereo);
    // Lengths are counted at 44100 Hz whatever the file's own rate: 1.1 s gives 48,510.
    EXPECT_EQ(ir.Length, c.length);
    // Normalised: the channels' energy is 1 on average.
    const double energy = c.stereo ? (Energy(ir.Left) + Energy(ir.Right)) / 2 : Energy(ir.Left);
    EXPECT_NEAR(energy, 1.0, 1e-3);
  }
}
