// libFuzzer driver for the common library's strings (see strings_case.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "strings_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string finding = brevlin_fuzz::RunStringsCase(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "strings finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
