// What a listener's ears get, measured on two rendered signals: the time and
// level between the ears and the power in a band of frequencies.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace audiotest {

inline constexpr double kPi = 3.14159265358979323846;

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

// The largest step from one sample to the next, after the first skipped.
inline double LargestStep(const std::vector<float>& signal, std::size_t skipped) {
  double step = 0.0;
  for (std::size_t i = std::max<std::size_t>(skipped, 1); i < signal.size(); ++i) {
    step = std::max(step, std::fabs(double{signal[i]} - signal[i - 1]));
  }
  return step;
}

inline double Peak(const std::vector<float>& signal, std::size_t skipped) {
  double peak = 0.0;
  for (std::size_t i = skipped; i < signal.size(); ++i) {
    peak = std::max(peak, std::fabs(double{signal[i]}));
  }
  return peak;
}

}  // namespace audiotest
