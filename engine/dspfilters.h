// Numeric building blocks of the effects chain: a stereo biquad in
// transposed direct form II with the cookbook designs, and two memoryless
// saturation curves.
#pragma once

namespace vek {

enum class TDspSide { Left, Right };

// Coefficients already divided by a0; one pair of states per channel. A
// filter on a mono signal uses only the left states.
struct TBiquad {
  double B0 = 0, B1 = 0, B2 = 0;
  double A1 = 0, A2 = 0;
  double StateL1 = 0, StateL2 = 0;
  double StateR1 = 0, StateR2 = 0;

  void SetCoefficients(double b0, double b1, double b2, double a0, double a1, double a2);

  double StepL(double x) { return StepOn(x, StateL1, StateL2); }
  double StepR(double x) { return StepOn(x, StateR1, StateR2); }
  double Step(TDspSide side, double x) { return side == TDspSide::Left ? StepL(x) : StepR(x); }

  void Clear();
  // Zeroes states that decayed below 1e-20, so they never turn subnormal.
  void Flush();

 private:
  double StepOn(double x, double& s1, double& s2) {
    const double y = B0 * x + s1;
    s1 = B1 * x - A1 * y + s2;
    s2 = B2 * x - A2 * y;
    return y;
  }
};

// Designs: write the coefficients only, the states are left as they are.
void DesignLowShelf(TBiquad& f, double sampleRate, double freq, double gainDb, double q);
void DesignHighShelf(TBiquad& f, double sampleRate, double freq, double gainDb, double q);
void DesignPeak(TBiquad& f, double sampleRate, double freq, double gainDb, double q);
void DesignLowPass(TBiquad& f, double sampleRate, double freq, double q);
void DesignHighPass(TBiquad& f, double sampleRate, double freq, double q);

// Rational soft clipper: odd, exactly +-1 from |x| = 3 on.
inline double SoftClip(double x) {
  if (x > 3) return 1;
  if (x < -3) return -1;
  const double x2 = x * x;
  return x * (x2 + 27) / (9 * x2 + 27);
}

// tanh(0.3) and the scale that gives the tube curve unit slope at 0.
extern const double TubeBias;
extern const double TubeScale;

// The biased, asymmetric tube curve: near zero output and unit slope at 0;
// the residual offset is removed by the DC blocker that follows it.
inline double TubeCurve(double x) {
  const double in = static_cast<double>(0.8L * x + 0.3L);
  return (SoftClip(in) - TubeBias) * TubeScale;
}

}  // namespace vek
