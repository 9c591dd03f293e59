#include "host/client.h"

namespace host {

Control* HostControl() {
  const os::Module module = os::GetModuleHandleW(u"Mss32.dll");
  const auto get = reinterpret_cast<Control* (*)()>(os::GetProcAddress(module, kControlExport));
  return get != nullptr ? get() : nullptr;
}

os::Proc FindEntry(const char* interfaceName, const char* name) {
  Control* control = HostControl();
  EntryView entry{};
  if (control == nullptr || !control->FindEntry(interfaceName, name, 0, &entry)) return nullptr;
  // The host's records carry a function's address as an integer word; this is
  // where a caller gets it back as something to call.
  return reinterpret_cast<os::Proc>(entry.token);  // NOLINT(performance-no-int-to-ptr)
}

bool SetEndOfSample(os::Proc setEndOfSample, HostWord sample, HostWord value,
                    Control::EndOfSampleCallback callback) {
  Control* control = HostControl();
  if (control == nullptr || setEndOfSample == nullptr) return false;
  const HostWord word = control->EndOfSampleWord(callback, value);
  if (word == 0) return false;
  CallEntry<Control::EndOfSampleCallback>(setEndOfSample, word, sample,
                                          control->EndOfSampleHandOn());
  return true;
}

}  // namespace host
