/*
 * Turns frequency, gain and Q into biquad coefficients, and holds the constants of the tube curve.
 * Each design derives the shared cosine, sine and alpha terms, forms raw coefficients and passes
 * them to SetCoefficients, which divides by a0. Filter states are untouched by a design, so a
 * running filter can be redesigned without losing its history.
 */
#include "engine/dspfilters.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace vek {

const double TubeBias = std::tanh(0.3);
// Inverse of tanh's slope at 0.3 times TubeCurve's input gain: 1 / (0.9151 * 0.8), about 1.366. It
// reads TubeBias, which must stay defined above it.
const double TubeScale =
    static_cast<double>(1.0L / ((1.0L - static_cast<long double>(TubeBias) * TubeBias) * 0.8L));

void TBiquad::SetCoefficients(double b0, double b1, double b2, double a0, double a1, double a2) {
  B0 = b0 / a0;
  B1 = b1 / a0;
  B2 = b2 / a0;
  A1 = a1 / a0;
  A2 = a2 / a0;
}

void TBiquad::Clear() { StateL1 = StateL2 = StateR1 = StateR2 = 0; }

void TBiquad::Flush() {
  for (double* s : {&StateL1, &StateL2, &StateR1, &StateR2})
    if (std::fabs(*s) < 1e-20) *s = 0;
}

namespace {

struct TDesignTerms {
  double c, s, alpha;
};

TDesignTerms Terms(double sampleRate, double freq, double q) {
  const double w0 =
      static_cast<double>(2.0L * std::numbers::pi_v<long double> * freq / sampleRate);
  const double s = std::sin(w0);
  return {std::cos(w0), s, s / (2 * q)};
}

// Square root of the linear gain, hence 40 and not 20: the designs reach A * A, so 12 dB gives A
// of about 2 and a gain of about 4.
double ShelfA(double gainDb) { return std::pow(10.0, gainDb / 40); }

}  // namespace

void DesignLowShelf(TBiquad& f, double sampleRate, double freq, double gainDb, double q) {
  const auto [c, s, alpha] = Terms(sampleRate, freq, q);
  const double A = ShelfA(gainDb), sq = 2 * std::sqrt(A) * alpha;
  // At zero frequency the coefficient sums reduce to a gain of A * A.
  f.SetCoefficients(A * ((A + 1) - (A - 1) * c + sq), 2 * A * ((A - 1) - (A + 1) * c),
                    A * ((A + 1) - (A - 1) * c - sq), (A + 1) + (A - 1) * c + sq,
                    -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - sq);
}

void DesignHighShelf(TBiquad& f, double sampleRate, double freq, double gainDb, double q) {
  const auto [c, s, alpha] = Terms(sampleRate, freq, q);
  const double A = ShelfA(gainDb), sq = 2 * std::sqrt(A) * alpha;
  // The low shelf with the cosine terms' signs turned, which leaves zero frequency at gain 1.
  f.SetCoefficients(A * ((A + 1) + (A - 1) * c + sq), -2 * A * ((A - 1) + (A + 1) * c),
                    A * ((A + 1) + (A - 1) * c - sq), (A + 1) - (A - 1) * c + sq,
                    2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - sq);
}

void DesignPeak(TBiquad& f, double sampleRate, double freq, double gainDb, double q) {
  const auto [c, s, alpha] = Terms(sampleRate, freq, q);
  const double A = ShelfA(gainDb);
  // At 0 dB A is 1, numerator and denominator match, and the signal passes unchanged.
  f.SetCoefficients(1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
}

void DesignLowPass(TBiquad& f, double sampleRate, double freq, double q) {
  const auto [c, s, alpha] = Terms(sampleRate, freq, q);
  // Numerator and denominator both sum to 2 * (1 - c), so the gain at zero frequency is 1.
  f.SetCoefficients((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

void DesignHighPass(TBiquad& f, double sampleRate, double freq, double q) {
  const auto [c, s, alpha] = Terms(sampleRate, freq, q);
  // The numerator sums to zero, so a constant offset is removed.
  f.SetCoefficients((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

}  // namespace vek
