// What a fuzz case found wrong. The case functions are shared by the fuzzers
// and by the regression tests that replay their findings.
#pragma once

#include <string>

namespace brevlin_fuzz {

struct Finding {
  std::string what;
};

// Throws a Finding when the condition does not hold.
inline void Check(bool condition, const std::string& what) {
  if (!condition) throw Finding{what};
}

}  // namespace brevlin_fuzz
