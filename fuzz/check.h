// What a fuzz case found wrong. The case functions are shared by the fuzzers
// and by the regression tests that replay their findings.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brevlin_fuzz {

struct Finding {
  std::string what;
};

// Throws a Finding when the condition does not hold.
inline void Check(bool condition, const std::string& what) {
  if (!condition) throw Finding{what};
}

// Runs a fuzz case; what it found, or empty when every check held.
template <typename Case>
std::string FindingOf(Case&& run) {
  try {
    run();
  } catch (const Finding& finding) {
    return finding.what;
  }
  return {};
}

// A fuzzer's verdict on one input: a finding ends the run, so that libFuzzer
// keeps the input that shows it.
inline int ReportFinding(const char* kind, const std::string& finding) {
  if (!finding.empty()) {
    std::fprintf(stderr, "%s finding: %s\n", kind, finding.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace brevlin_fuzz
