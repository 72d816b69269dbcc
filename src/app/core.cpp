#include "app/core.h"

namespace kx {

Core::Core(PacketDriver& driver, WaitHost& host)
    : adapter(driver),
      engine(adapter, host),
      login(bridges, adapter, engine),
      channel(engine, login) {}

Core::Core(PacketDriver& driver, WaitHost& host, std::ostream& diagnostics)
    : adapter(driver, diagnostics),
      engine(adapter, host),
      login(bridges, adapter, engine),
      channel(engine, login) {}

}  // namespace kx
