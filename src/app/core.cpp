#include "app/core.h"

namespace kx {

Core::Core(PacketDriver& driver, ServiceControl& services, WaitHost& host)
    : adapter(driver, services),
      engine(adapter, host),
      login(bridges, adapter, engine),
      channel(engine, login) {}

Core::Core(PacketDriver& driver, ServiceControl& services, WaitHost& host,
           std::ostream& diagnostics)
    : adapter(driver, services, diagnostics),
      engine(adapter, host),
      login(bridges, adapter, engine),
      channel(engine, login) {}

}  // namespace kx
