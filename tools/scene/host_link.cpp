// The host library of the project's own, loaded the way a game loads it,
// with the provider loaded beside it.
#include <cmath>

#include "host/client.h"
#include "session.h"

namespace scene {
namespace {

std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(static_cast<char16_t>(c));
  return wide;
}

class ImitationHost final : public HostLink {
 public:
  explicit ImitationHost(const Options& options) : options_(options) {}
  ~ImitationHost() override { Unload(); }

  bool Load(std::string* error) override {
    // The host library first: the provider registers itself while it loads,
    // when it finds the host already there.
    host_ = options_.hostPath.empty() ? host::LoadHostLibrary(host::Variant::kComplete)
                                      : os::LoadLibraryW(Widen(options_.hostPath).c_str());
    if (host_ == nullptr) {
      *error = "the host library " +
               (options_.hostPath.empty() ? std::string("Mss32.dll") : options_.hostPath) +
               " cannot be loaded";
      return false;
    }
    const host::Flavour flavour = kNewerHost ? host::Flavour::kNewer : host::Flavour::kClassic;
    provider_ = options_.providerPath.empty()
                    ? host::LoadProviderLibrary(flavour)
                    : os::LoadLibraryW(Widen(options_.providerPath).c_str());
    if (provider_ == nullptr) {
      *error =
          "the provider " +
          (options_.providerPath.empty() ? std::string("Brevlin.m3d") : options_.providerPath) +
          " cannot be loaded (or refused to load)";
      return false;
    }
    return true;
  }

  void* Find(const char* interfaceName, const char* entryName) override {
    return reinterpret_cast<void*>(host::FindEntry(interfaceName, entryName));
  }

  void FollowRenderedTime() override {
    if (host::Control* control = host::HostControl()) control->SetManualTimers(true);
  }

  void AdvanceTimers(double seconds) override {
    // The provider's only timers run at 10 Hz; fire them on every tenth of
    // a second of rendered time.
    host::Control* control = host::HostControl();
    if (control == nullptr) return;
    while (seconds >= nextTick_) {
      control->TickTimers();
      ++ticks_;
      nextTick_ = static_cast<double>(ticks_ + 1) / 10.0;
    }
  }

  void Unload() override {
    if (provider_ != nullptr) os::FreeLibrary(provider_);
    if (host_ != nullptr) os::FreeLibrary(host_);
    provider_ = nullptr;
    host_ = nullptr;
  }

 private:
  Options options_;
  os::Module host_ = nullptr;
  os::Module provider_ = nullptr;
  double nextTick_ = 0.1;
  long ticks_ = 0;
};

}  // namespace

std::unique_ptr<HostLink> MakeHostLink(const Options& options) {
  return std::make_unique<ImitationHost>(options);
}

}  // namespace scene
