// FakePacketDriver: a scriptable PacketDriver for unit tests of CAdapter and the layers above.
//
// Script: the family and platform version, whether the adapter key exists, the registry subkeys
// (adapters with names, description and instance texts, subkeys that are not adapters, names of
// 16 characters), the error of each open attempt, medium values, station addresses, failing
// read postings and cancels, and frames that arrive now or after a delay. It records what the
// adapter did: open names, NDIS requests, the filter program, frames sent, posts and cancels.
//
// Reads follow the library's rules: a frame arriving completes the oldest posted read (or waits
// for one); completion routines run only inside WaitForCompletions. Installed filter programs
// are applied to arriving frames, and so is the NDIS packet filter. The wait runs on a
// VirtualClock: it moves the clock to the next scheduled arrival or to its deadline, never
// sleeping.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/filter_program.h"
#include "link/packet_driver.h"
#include "link/read_queue.h"

namespace kx {

struct FakeAdapterEntry {
  std::string subkey;       // registry subkey name
  bool isAdapter = true;    // false: GetAdapterRegistryInfo refuses the subkey
  std::string description;  // description text (default: the subkey)
  std::string instance;     // driver instance name (default: the subkey)
  // The error of each failing open attempt, in order; once they are used up opens succeed,
  // unless alwaysFailWith is set.
  std::vector<std::uint32_t> openErrors;
  std::optional<std::uint32_t> alwaysFailWith;
  std::uint32_t medium = 0;  // the medium value answered (0: 802.3)
  bool mediumQueryFails = false;
  std::optional<MacAddress> address = MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  int openAttempts = 0;  // filled in: OpenAdapter calls that named this adapter
};

class FakePacketDriver final : public PacketDriver {
 public:
  enum class Family { kNT, k95 };

  struct NdisCall {
    NdisRequest::Kind kind;
    std::uint32_t oid;
    std::vector<std::uint8_t> value;  // what a set carried
  };

  explicit FakePacketDriver(VirtualClock& clock, Family family = Family::kNT,
                            std::uint32_t platformVersion = 5);

  // --- script ---
  FakeAdapterEntry& AddAdapter(FakeAdapterEntry entry);  // the reference stays valid
  FakeAdapterEntry& adapter(std::size_t index) { return adapters_.at(index); }
  void SetKeyPresent(bool present) { keyPresent_ = present; }
  // The next PacketReadEx calls fail, one per code, in order (kIoPending: the read is in flight
  // all the same, as the library reports it). Afterwards posting succeeds.
  void FailNextPosts(std::vector<std::uint32_t> codes);
  // The next CancelPacketRead calls give these results (true, or false with the code) instead
  // of the real one; a forced success, or a failure with code 0, also drops the read.
  void ForceNextCancels(std::vector<std::pair<bool, std::uint32_t>> results);
  // A frame arrives now / `delay` from now (during a wait).
  void Arrive(Bytes frame);
  void ArriveAfter(Millis delay, Bytes frame);

  // --- observations ---
  const std::vector<std::string>& openNames() const { return openNames_; }
  const std::vector<NdisCall>& ndisCalls() const { return ndisCalls_; }
  const std::vector<std::uint8_t>& program() const { return program_; }
  const std::vector<std::vector<std::uint8_t>>& sentFrames() const { return sent_; }
  std::size_t postedReads() const { return reads_.posted(); }
  std::size_t waitingFrames() const { return reads_.held(); }
  int postCalls() const { return postCalls_; }
  int cancelCalls() const { return cancelCalls_; }
  int closeCalls() const { return closeCalls_; }
  bool open() const { return openIndex_.has_value(); }

  // --- PacketDriver ---
  bool IsWindowsNT() const override { return family_ == Family::kNT; }
  bool IsWindows95() const override { return family_ == Family::k95; }
  std::uint32_t OSGetPlatformVersion(std::uint32_t selector) const override;
  RegistryKey OpenAdapterKey(std::string_view path) override;
  std::uint32_t EnumAdapterSubkey(RegistryKey key, std::uint32_t index, MutableBytes name) override;
  void CloseAdapterKey(RegistryKey key) override;
  std::uint32_t GetAdapterRegistryInfo(std::string_view subkey, MutableBytes info) override;
  AdapterHandle OpenAdapter(std::string_view name) override;
  void CloseAdapter(AdapterHandle handle) override;
  std::uint32_t MakeNdisRequest(AdapterHandle handle, NdisRequest& request) override;
  bool SetBpfProgram(AdapterHandle handle, Bytes program) override;
  bool PacketReadEx(AdapterHandle handle, Overlapped& overlapped, std::uint32_t capacity,
                    ReadCompletion& routine) override;
  bool CancelPacketRead(AdapterHandle handle, Overlapped& overlapped) override;
  bool PacketSend(AdapterHandle handle, Bytes frame) override;
  std::uint32_t LastError() const override { return lastError_; }
  WaitResult WaitForCompletions(WaitEvent& event, std::int32_t milliseconds) override;
  int SelectableDescriptor() const override { return -1; }

 private:
  struct Scheduled {
    TimePoint at;
    std::vector<std::uint8_t> frame;
  };
  std::string_view ExpectedKey() const;
  bool Valid(AdapterHandle handle);
  void Hear(Bytes frame);

  VirtualClock& clock_;
  Family family_;
  std::uint32_t version_;
  bool keyPresent_ = true;
  bool keyOpen_ = false;
  std::deque<FakeAdapterEntry> adapters_;
  std::optional<std::size_t> openIndex_;
  AdapterHandle handle_ = kNoAdapter;
  AdapterHandle nextHandle_ = 100;
  std::uint32_t lastError_ = 0;
  std::uint32_t packetFilter_ = 0;
  FilterProgram filter_;
  ReadQueue reads_;
  std::deque<std::uint32_t> postFailures_;
  std::deque<std::pair<bool, std::uint32_t>> cancelResults_;
  std::vector<Scheduled> scheduled_;  // kept in time order

  std::vector<std::string> openNames_;
  std::vector<NdisCall> ndisCalls_;
  std::vector<std::uint8_t> program_;
  std::vector<std::vector<std::uint8_t>> sent_;
  int postCalls_ = 0;
  int cancelCalls_ = 0;
  int closeCalls_ = 0;
};

}  // namespace kx
