// The packet driver's services and their reset.
//
// ServiceControl::ResetDriverServices stops and deletes the two services of the packet driver,
// "PCANDIS4" and "PCANDIS5", whatever their state; CAdapter::Open calls it when an adapter cannot
// be opened for a reason a fresh driver might cure. It is written over ServiceManager, the calls
// of a service control manager. Linux has no such manager: LinuxServiceControl's manager cannot
// be opened, so the reset returns 0 and touches nothing. tests/support has a fake manager.
#pragma once

#include <cstdint>
#include <iostream>
#include <string_view>

namespace kx {

inline constexpr std::string_view kDriverService4 = "PCANDIS4";
inline constexpr std::string_view kDriverService5 = "PCANDIS5";

// Access masks asked for (full access to the manager and to a service).
inline constexpr std::uint32_t kManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;

// The service control manager's calls. Handles are opaque; 0 is no handle. Failing calls leave
// their Win32 code in LastError.
class ServiceManager {
 public:
  using Handle = std::intptr_t;

  virtual ~ServiceManager() = default;
  // The local machine's manager, default database.
  virtual Handle OpenManager(std::uint32_t access) = 0;
  virtual Handle OpenService(Handle manager, std::string_view name, std::uint32_t access) = 0;
  // Sends the stop control; true when it was accepted.
  virtual bool StopService(Handle service) = 0;
  // Marks the service for deletion; true on success.
  virtual bool DeleteService(Handle service) = 0;
  // Returns the nonzero "success" value of the platform, or 0.
  virtual int CloseHandle(Handle handle) = 0;
  virtual std::uint32_t LastError() const = 0;
};

class ServiceControl {
 public:
  // The manager outlives this object; diagnostic lines go to `diagnostics`.
  explicit ServiceControl(ServiceManager& manager, std::ostream& diagnostics = std::cout)
      : manager_(manager), diagnostics_(diagnostics) {}
  virtual ~ServiceControl() = default;
  ServiceControl(const ServiceControl&) = delete;
  ServiceControl& operator=(const ServiceControl&) = delete;

  // Stops and deletes "PCANDIS4", then "PCANDIS5". Returns the result of closing the manager
  // handle, or 0 when the manager cannot be opened (then no service is touched). With `quiet`
  // (the adapter's flag, always true in this system) no diagnostic line is written.
  int ResetDriverServices(bool quiet);
  // True when the stop request was accepted.
  bool StopDriverService(ServiceManager::Handle manager, std::string_view name, bool quiet);
  // True when the service was marked for deletion.
  bool DeleteDriverService(ServiceManager::Handle manager, std::string_view name);

 private:
  ServiceManager& manager_;
  std::ostream& diagnostics_;
};

// The manager of a system without packet-driver services: it can never be opened.
class UnavailableServiceManager final : public ServiceManager {
 public:
  Handle OpenManager(std::uint32_t access) override;
  Handle OpenService(Handle manager, std::string_view name, std::uint32_t access) override;
  bool StopService(Handle service) override;
  bool DeleteService(Handle service) override;
  int CloseHandle(Handle handle) override;
  std::uint32_t LastError() const override;
};

namespace detail {
struct UnavailableServiceManagerHolder {
  UnavailableServiceManager manager;
};
}  // namespace detail

// The production service control on Linux: ResetDriverServices returns 0 and touches nothing.
class LinuxServiceControl final : private detail::UnavailableServiceManagerHolder,
                                  public ServiceControl {
 public:
  explicit LinuxServiceControl(std::ostream& diagnostics = std::cout)
      : ServiceControl(manager, diagnostics) {}
};

}  // namespace kx
