// What a listener's ears get, measured on two rendered signals: the time and
// level between the ears and the power in a band of frequencies.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace audiotest {

inline constexpr double kPi = 3.14159265358979323846;

// What reached the two ears, at one rate.
struct Ears {
  std::vector<float> left, right;
  std::uint32_t rate = 0;
};

inline double Energy(const std::vector<float>& signal) {
  double sum = 0.0;
  for (float value : signal) sum += double{value} * value;
  return sum;
}

inline double Decibels(double powerRatio) { return 10.0 * std::log10(powerRatio); }

// How much later the right ear hears than the left, in milliseconds: the
// peak of the cross-correlation, refined between lags by a parabola.
inline double InterauralDelay(const std::vector<float>& left, const std::vector<float>& right,
                              std::uint32_t rate) {
  constexpr int kMaxLag = 64;
  const int length = static_cast<int>(std::min(left.size(), right.size()));
  std::vector<double> correlation(2 * kMaxLag + 1);
  int best = 0;
  for (int lag = -kMaxLag; lag <= kMaxLag; ++lag) {
    double sum = 0.0;
    for (int i = std::max(0, -lag); i < length && i + lag < length; ++i) {
      sum += double{left[i]} * right[i + lag];
    }
    correlation[lag + kMaxLag] = sum;
    if (sum > correlation[best + kMaxLag]) best = lag;
  }
  double refined = best;
  if (best > -kMaxLag && best < kMaxLag) {
    const double before = correlation[best + kMaxLag - 1];
    const double at = correlation[best + kMaxLag];
    const double after = correlation[best + kMaxLag + 1];
    const double curve = before - 2.0 * at + after;
    if (curve != 0.0) refined += 0.5 * (before - after) / curve;
  }
  return refined * 1000.0 / rate;
}

// Power of a response between two frequencies, from its spectrum.
inline double BandPower(const std::vector<float>& response, std::uint32_t rate, double low,
                        double high) {
  double sum = 0.0;
  const int length = static_cast<int>(response.size());
  for (int bin = 1; bin < length / 2; ++bin) {
    const double frequency = static_cast<double>(rate) * bin / length;
    if (frequency < low || frequency > high) continue;
    std::complex<double> value;
    for (int i = 0; i < length; ++i) {
      value += double{response[i]} * std::polar(1.0, -2.0 * kPi * bin * i / length);
    }
    sum += std::norm(value);
  }
  return sum;
}

// How much louder the right ear hears than the left, in decibels.
inline double InterauralLevel(const Ears& ears) {
  return Decibels(Energy(ears.right) / Energy(ears.left));
}

// The largest difference between two responses in the thirds of an octave
// from 4 to 8 kHz, in decibels: where the pinna tells front from back.
inline double LargestPinnaDifference(const std::vector<float>& a, const std::vector<float>& b,
                                     std::uint32_t rate) {
  double largest = 0.0;
  for (double low = 4000.0; low < 7999.0; low *= std::cbrt(2.0)) {
    const double high = low * std::cbrt(2.0);
    largest = std::max(largest, std::fabs(Decibels(BandPower(a, rate, low, high) /
                                                   BandPower(b, rate, low, high))));
  }
  return largest;
}

// A source to one side (+1 right, -1 left) reaches that ear first, by the
// time a head's width takes (0.5 to 0.8 ms), and louder by more than 6 dB.
inline void ExpectSide(const Ears& ears, double side) {
  ASSERT_FALSE(ears.left.empty());
  const double delay = InterauralDelay(ears.left, ears.right, ears.rate);
  const double level = InterauralLevel(ears);
  SCOPED_TRACE(testing::Message() << ears.rate << " Hz: the right ear " << delay << " ms later, "
                                  << level << " dB louder");
  EXPECT_GE(-side * delay, 0.5);
  EXPECT_LE(-side * delay, 0.8);
  EXPECT_GT(side * level, 6.0);
}

// Front and back reach the ears with the same time and level; only the
// pinna's filtering tells them apart, by more than 3 dB somewhere from 4 to
// 8 kHz (three times the level difference a listener just notices).
inline void ExpectFrontAndBackDifferOnlyInSpectrum(const Ears& front, const Ears& back,
                                                   double delayTolerance) {
  ASSERT_FALSE(front.left.empty());
  ASSERT_FALSE(back.left.empty());
  EXPECT_NEAR(InterauralDelay(front.left, front.right, front.rate),
              InterauralDelay(back.left, back.right, back.rate), delayTolerance);
  EXPECT_NEAR(InterauralLevel(front), InterauralLevel(back), 0.5);
  EXPECT_GT(LargestPinnaDifference(front.left, back.left, front.rate), 3.0);
}

// A tone moved around the listener must not click: no sample may step
// further from the last than the tone itself can. A signal of peak P whose
// content lies below F moves at most 2 pi F P per second (Bernstein's
// inequality); a 500 Hz tone whose filters fade over 10 ms blocks spreads by
// about 100 Hz, so F = 600 Hz bounds it. A filter switched without a fade
// steps by the difference of two directions' outputs, well above that.
struct Steps {
  double largest = 0.0;  // from one sample to the next
  double bound = 0.0;
  double peak = 0.0;
};
inline Steps StepsOf500HzTone(const std::vector<float>& signal, std::size_t skipped,
                              std::uint32_t rate) {
  Steps steps;
  for (std::size_t i = std::max<std::size_t>(skipped, 1); i < signal.size(); ++i) {
    steps.peak = std::max(steps.peak, std::fabs(double{signal[i]}));
    steps.largest = std::max(steps.largest, std::fabs(double{signal[i]} - signal[i - 1]));
  }
  steps.bound = 2.0 * kPi * 600.0 / rate * steps.peak;
  return steps;
}

}  // namespace audiotest
