/*
 * Checks how the driver services PCANDIS4 and PCANDIS5 are stopped and deleted, using a fake
 * service manager that holds the services' states and logs its calls. The tests set up that state,
 * run a whole reset or a single step, then compare the log, the states left behind and the
 * diagnostic text. The Linux variant is checked only for doing nothing visible.
 */
#include "link/service_control.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_service_control.h"

namespace kx {
namespace {

using Call = FakeServiceManager::Call;

class ServiceControlTest : public ::testing::Test {
 protected:
  // The order of these members matters: services is built on diagnostics, and manager refers to an
  // object reached through services.
  std::ostringstream diagnostics;
  FakeServiceControl services{diagnostics};
  FakeServiceManager& manager = services.manager();
};

TEST_F(ServiceControlTest, NeitherServiceInstalled) {
  // The reset hands back the result of closing the manager, so 1 here must come out as 1. Each
  // service is opened once to stop it and again to delete it, and a failed open ends neither the
  // second step nor the work on the other service.
  manager.closeResult = 1;
  EXPECT_EQ(services.ResetDriverServices(true), 1);
  const std::vector<Call> expected = {
      {"OpenManager", "", true},          {"OpenService", "PCANDIS4", false},  // stop
      {"OpenService", "PCANDIS4", false},                                      // delete
      {"OpenService", "PCANDIS5", false}, {"OpenService", "PCANDIS5", false}, {"Close", "", true},
  };
  EXPECT_EQ(manager.calls, expected);
  EXPECT_TRUE(manager.services.empty());
}

TEST_F(ServiceControlTest, RunningServiceIsStoppedAndMarkedForDeletion) {
  manager.services["PCANDIS5"] = {.running = true, .markedForDeletion = false};
  services.ResetDriverServices(true);
  // Deletion only marks the entry, so the service can still be looked up after the reset.
  const auto& s5 = manager.services.at("PCANDIS5");
  EXPECT_FALSE(s5.running);
  EXPECT_TRUE(s5.markedForDeletion);
  EXPECT_EQ(manager.services.count("PCANDIS4"), 0u);
  const std::vector<Call> expected = {
      {"OpenManager", "", true},          {"OpenService", "PCANDIS4", false},
      {"OpenService", "PCANDIS4", false}, {"OpenService", "PCANDIS5", true},
      {"Stop", "PCANDIS5", true},         {"Close", "PCANDIS5", true},
      {"OpenService", "PCANDIS5", true},  {"Delete", "PCANDIS5", true},
      {"Close", "PCANDIS5", true},        {"Close", "", true},
  };
  EXPECT_EQ(manager.calls, expected);
}

TEST_F(ServiceControlTest, StoppedServiceIsStillDeleted) {
  manager.services["PCANDIS4"] = {.running = false, .markedForDeletion = false};
  services.ResetDriverServices(true);
  EXPECT_TRUE(manager.services.at("PCANDIS4").markedForDeletion);
}

TEST_F(ServiceControlTest, ManagerWithoutFullAccessTouchesNothing) {
  manager.managerAccessible = false;
  manager.services["PCANDIS4"] = {.running = true, .markedForDeletion = false};
  EXPECT_EQ(services.ResetDriverServices(true), 0);
  // The open failed and left no handle, so no Close may follow it, and the reset returns 0.
  EXPECT_EQ(manager.calls, (std::vector<Call>{{"OpenManager", "", false}}));
  EXPECT_TRUE(manager.services.at("PCANDIS4").running);
}

TEST_F(ServiceControlTest, NoManagerHandleMeansNoCall) {
  // Handle 0 stands for no manager. Even with quiet false nothing is printed, unlike a failed
  // OpenService.
  EXPECT_FALSE(services.StopDriverService(0, "PCANDIS4", false));
  EXPECT_FALSE(services.DeleteDriverService(0, "PCANDIS4"));
  EXPECT_TRUE(manager.calls.empty());
  EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(ServiceControlTest, DiagnosticLinesOnlyWhenNotQuiet) {
  struct Case {
    bool installed;
    bool running;
    bool quiet;
    const char* line;
  };
  const Case cases[] = {
      {false, false, false, "failure: OpenService (0x424)\n"},  // 1060: no such service
      {true, true, false, "ControlService SUCCESS\n"},
      {true, false, false, "failure: ControlService (0x426)\n"},  // 1062: not running
      {false, false, true, ""},
      {true, true, true, ""},
      {true, false, true, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    FakeServiceControl control(out);
    if (c.installed) control.manager().services["PCANDIS4"] = {.running = c.running};
    const auto manager_handle = control.manager().OpenManager(kManagerAllAccess);
    // The result depends only on the service's state: true when a running service was stopped,
    // whether or not a line is printed.
    EXPECT_EQ(control.StopDriverService(manager_handle, "PCANDIS4", c.quiet),
              c.installed && c.running);
    EXPECT_EQ(out.str(), c.line) << c.installed << c.running << c.quiet;
  }
}

TEST(LinuxServiceControlTest, ResetReturnsZero) {
  std::ostringstream out;
  LinuxServiceControl services(out);
  EXPECT_EQ(services.ResetDriverServices(false), 0);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kx
