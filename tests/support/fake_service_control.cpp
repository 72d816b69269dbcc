/*
 * Imitates a service manager over the services map, which a test fills in. OpenManager gives out
 * one fixed handle, OpenService trades it and a name for a new handle, and the stop, delete and
 * close calls look that handle up in openServices_. Failed opens, stops and deletes set
 * lastError_, and a later success leaves it unchanged.
 */
#include "support/fake_service_control.h"

#include <algorithm>

#include "link/packet_driver.h"

namespace kx {

int FakeServiceManager::managerOpens() const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [](const Call& c) { return c.what == "OpenManager"; }));
}

ServiceManager::Handle FakeServiceManager::OpenManager(std::uint32_t access) {
  const bool ok = managerAccessible && access == kManagerAllAccess;
  calls.push_back({"OpenManager", "", ok});
  if (!ok) {
    lastError_ = win32::kAccessDenied;
    return 0;
  }
  return kManager;
}

ServiceManager::Handle FakeServiceManager::OpenService(Handle manager, std::string_view name,
                                                       std::uint32_t access) {
  const auto it = services.find(name);
  // A service that is marked for deletion and no longer runs is gone.
  const bool ok = manager == kManager && access == kServiceAllAccess && it != services.end() &&
                  !(it->second.markedForDeletion && !it->second.running);
  calls.push_back({"OpenService", std::string(name), ok});
  if (!ok) {
    lastError_ = win32::kServiceDoesNotExist;
    return 0;
  }
  // Every open gets its own number, counting up from 100 and so distinct from kManager: opening
  // one service twice gives 100 and 101.
  const Handle handle = nextHandle_++;
  openServices_[handle] = std::string(name);
  return handle;
}

bool FakeServiceManager::StopService(Handle service) {
  const auto it = openServices_.find(service);
  Service* s = it == openServices_.end() ? nullptr : &services[it->second];
  const bool ok = s != nullptr && s->running;
  calls.push_back({"Stop", it == openServices_.end() ? "" : it->second, ok});
  if (!ok) {
    lastError_ = win32::kServiceNotActive;
    return false;
  }
  s->running = false;
  return true;
}

bool FakeServiceManager::DeleteService(Handle service) {
  const auto it = openServices_.find(service);
  Service* s = it == openServices_.end() ? nullptr : &services[it->second];
  const bool ok = s != nullptr && !s->markedForDeletion;
  calls.push_back({"Delete", it == openServices_.end() ? "" : it->second, ok});
  if (!ok) {
    lastError_ = win32::kServiceMarkedForDelete;
    return false;
  }
  // The entry stays in the map. A service deleted while running can still be opened, and
  // OpenService refuses it once it has stopped.
  s->markedForDeletion = true;
  return true;
}

int FakeServiceManager::CloseHandle(Handle handle) {
  if (handle == kManager) {
    calls.push_back({"Close", "", true});
    // The manager handle is not tracked, so closing it again gives the same result.
    return closeResult;
  }
  const auto it = openServices_.find(handle);
  // An unknown or already closed handle leaves no entry in calls.
  if (it == openServices_.end()) return 0;
  calls.push_back({"Close", it->second, true});
  openServices_.erase(it);
  return 1;
}

}  // namespace kx
