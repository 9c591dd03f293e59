// The thunk pushes the words right to left, calls, and compares the stack
// pointer after the call with the one before the pushes; it then restores
// the stack pointer itself, so a wrong convention fails a check instead of
// corrupting the test's stack.
#include <objbase.h>

#include <vector>

#include "checked_call.h"

extern "C" HostWord BrevlinCallChecked(const void* entry, const HostWord* args, std::uint32_t count,
                                       std::int32_t* stackDifference, float* real);

asm(R"(
  .text
  .globl _BrevlinCallChecked
_BrevlinCallChecked:
  pushl %ebp
  movl %esp, %ebp
  pushl %esi
  pushl %edi
  pushl %ebx
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  movl %esp, %edi
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  call *8(%ebp)
  movl %esp, %ecx
  subl %edi, %ecx
  movl %edi, %esp
  movl 20(%ebp), %edx
  movl %ecx, (%edx)
  movl 24(%ebp), %edx
  testl %edx, %edx
  jz 3f
  fstps (%edx)
3:
  popl %ebx
  popl %edi
  popl %esi
  popl %ebp
  ret
)");

namespace testsupport {

const bool kChecksStack = true;
const bool kHasCom = true;

std::int32_t InitializeSingleThreadedCom() {
  return static_cast<std::int32_t>(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}
void UninitializeCom() { CoUninitialize(); }

CheckedResult CallChecked(os::Proc entry, std::initializer_list<HostWord> args, bool realResult) {
  const std::vector<HostWord> words(args);
  std::int32_t difference = -1;
  float real = 0.0f;
  const HostWord value = BrevlinCallChecked(reinterpret_cast<const void*>(entry), words.data(),
                                            static_cast<std::uint32_t>(words.size()), &difference,
                                            realResult ? &real : nullptr);
  return {value, real, difference == 0};
}

}  // namespace testsupport
