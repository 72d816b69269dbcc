// FakeServiceManager: a service control manager for tests, with installed services that run or
// not, a manager that may refuse full access, and a record of every call.
// FakeServiceControl: a ServiceControl over its own FakeServiceManager, to hand to CAdapter.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/service_control.h"

namespace kx {

class FakeServiceManager final : public ServiceManager {
 public:
  struct Service {
    bool running = false;
    bool markedForDeletion = false;
  };
  struct Call {
    std::string what;  // "OpenManager", "OpenService", "Stop", "Delete", "Close"
    std::string name;  // the service, where there is one
    bool ok = false;
    bool operator==(const Call&) const = default;
  };

  // --- script ---
  bool managerAccessible = true;  // false: OpenManager fails with access denied
  int closeResult = 1;            // what closing the manager handle returns
  std::map<std::string, Service, std::less<>> services;

  // --- observations ---
  std::vector<Call> calls;
  int managerOpens() const;

  Handle OpenManager(std::uint32_t access) override;
  Handle OpenService(Handle manager, std::string_view name, std::uint32_t access) override;
  bool StopService(Handle service) override;
  bool DeleteService(Handle service) override;
  int CloseHandle(Handle handle) override;
  std::uint32_t LastError() const override { return lastError_; }

 private:
  static constexpr Handle kManager = 1;
  std::map<Handle, std::string> openServices_;
  Handle nextHandle_ = 100;
  std::uint32_t lastError_ = 0;
};

namespace detail {
struct FakeServiceManagerHolder {
  FakeServiceManager fakeManager;
};
}  // namespace detail

class FakeServiceControl final : private detail::FakeServiceManagerHolder, public ServiceControl {
 public:
  explicit FakeServiceControl(std::ostream& diagnostics = std::cout)
      : ServiceControl(fakeManager, diagnostics) {}
  FakeServiceManager& manager() { return fakeManager; }
};

}  // namespace kx
