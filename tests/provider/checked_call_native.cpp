// Natively there is one calling convention: the call is made directly.
#include <vector>

#include "checked_call.h"

namespace testsupport {

const bool kChecksStack = false;
const bool kHasCom = false;

std::int32_t InitializeSingleThreadedCom() { return 0; }
void UninitializeCom() {}

namespace {

// The cast must match the entry's real parameters, as nothing checks them here. Result has to be
// the true return type too, since on common platforms a float comes back in a different register
// from an integer.
template <typename Result>
Result Call(os::Proc entry, const std::vector<HostWord>& a) {
  switch (a.size()) {
    case 0:
      return reinterpret_cast<Result (*)()>(entry)();
    case 1:
      return reinterpret_cast<Result (*)(HostWord)>(entry)(a[0]);
    case 2:
      return reinterpret_cast<Result (*)(HostWord, HostWord)>(entry)(a[0], a[1]);
    case 3:
      return reinterpret_cast<Result (*)(HostWord, HostWord, HostWord)>(entry)(a[0], a[1], a[2]);
    default:
      return reinterpret_cast<Result (*)(HostWord, HostWord, HostWord, HostWord)>(entry)(
          a[0], a[1], a[2], a[3]);
  }
}

}  // namespace

// No stack is measured, so stackBalanced is true for every call; the result not asked for is set
// to zero.
CheckedResult CallChecked(os::Proc entry, std::initializer_list<HostWord> args, bool realResult) {
  const std::vector<HostWord> words(args);
  if (realResult) return {0, Call<float>(entry, words), true};
  return {Call<HostWord>(entry, words), 0.0f, true};
}

}  // namespace testsupport
