// libFuzzer driver for the common library's strings (see strings_case.h).
#include "check.h"
#include "strings_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brevlin_fuzz::ReportFinding("strings", brevlin_fuzz::RunStringsCase(data, size));
}
