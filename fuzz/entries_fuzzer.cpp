// libFuzzer driver for host-entry sequences (see entries_case.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "entries_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevlin_fuzz::SetUpEntries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string finding = brevlin_fuzz::RunEntriesCase(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "entries finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
