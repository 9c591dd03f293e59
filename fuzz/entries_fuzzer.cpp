// libFuzzer driver for host-entry sequences (see entries_case.h).
#include "check.h"
#include "entries_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevlin_fuzz::SetUpEntries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brevlin_fuzz::ReportFinding("entries", brevlin_fuzz::RunEntriesCase(data, size));
}
