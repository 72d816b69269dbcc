/*
 * Stops and deletes a fixed pair of driver services through whatever ServiceManager it is given.
 * ResetDriverServices opens the manager once and passes its handle to the stop and delete steps,
 * each of which opens and closes a service handle of its own. The manager at the end refuses every
 * call, so a reset through it does nothing.
 */
#include "link/service_control.h"

#include <cstdio>

#include "link/packet_driver.h"

namespace kx {
namespace {

// Writes "<what> (0x%02x)\n" with the code.
void WriteFailure(std::ostream& out, std::string_view what, std::uint32_t code) {
  char hex[16];
  // At least two digits, more when needed: 5 gives 0x05 and 1060 gives 0x424. A 32-bit code takes
  // at most eight digits, so 16 bytes hold it.
  std::snprintf(hex, sizeof hex, "%02x", code);
  out << what << " (0x" << hex << ")\n" << std::flush;
}

}  // namespace

int ServiceControl::ResetDriverServices(bool quiet) {
  const ServiceManager::Handle manager = manager_.OpenManager(kManagerAllAccess);
  if (manager == 0) return 0;
  // No result is checked, so a service that is missing or will not stop keeps neither its own
  // deletion nor the other service from being tried.
  StopDriverService(manager, kDriverService4, quiet);
  DeleteDriverService(manager, kDriverService4);
  StopDriverService(manager, kDriverService5, quiet);
  DeleteDriverService(manager, kDriverService5);
  return manager_.CloseHandle(manager);
}

bool ServiceControl::StopDriverService(ServiceManager::Handle manager, std::string_view name,
                                       bool quiet) {
  if (manager == 0) return false;
  const ServiceManager::Handle service = manager_.OpenService(manager, name, kServiceAllAccess);
  if (service == 0) {
    if (!quiet) WriteFailure(diagnostics_, "failure: OpenService", manager_.LastError());
    return false;
  }
  const bool stopped = manager_.StopService(service);
  if (!quiet) {
    if (stopped) {
      diagnostics_ << "ControlService SUCCESS\n" << std::flush;
    } else {
      // LastError has to be read before CloseHandle below, which could leave a code of its own.
      WriteFailure(diagnostics_, "failure: ControlService", manager_.LastError());
    }
  }
  manager_.CloseHandle(service);
  return stopped;
}

bool ServiceControl::DeleteDriverService(ServiceManager::Handle manager, std::string_view name) {
  if (manager == 0) return false;
  const ServiceManager::Handle service = manager_.OpenService(manager, name, kServiceAllAccess);
  if (service == 0) return false;
  const bool deleted = manager_.DeleteService(service);
  manager_.CloseHandle(service);
  return deleted;
}

ServiceManager::Handle UnavailableServiceManager::OpenManager(std::uint32_t) {
  return 0;
}
ServiceManager::Handle UnavailableServiceManager::OpenService(Handle, std::string_view,
                                                              std::uint32_t) {
  return 0;
}
bool UnavailableServiceManager::StopService(Handle) {
  return false;
}
bool UnavailableServiceManager::DeleteService(Handle) {
  return false;
}
int UnavailableServiceManager::CloseHandle(Handle) {
  return 0;
}
std::uint32_t UnavailableServiceManager::LastError() const {
  return win32::kCallNotImplemented;
}

}  // namespace kx
