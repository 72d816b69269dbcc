// ClaimingStation: a station of a VirtualSegment that answers every discovery as a bridge with
// the identity it is given, from an address of its own, answers nothing else, and keeps every
// message it hears. It stands in for a station that claims to be a bridge (an impostor waiting
// for a password), or, with its own address as the identity, for a bridge that answers discovery
// but drops every login.
//
//   ClaimingStation impostor(segment, {0x02, 0, 0, 0, 0, 0x66}, bridges.mac(0));
//   ... the utility works with bridge 0 ...
//   EXPECT_EQ(impostor.ConnectRequests(), 0);  // it was never given a password
#pragma once

#include <string>
#include <vector>

#include "common/bytes.h"
#include "link/virtual_segment.h"
#include "support/scripted_peer.h"

namespace kx {

class ClaimingStation {
 public:
  // The segment outlives the station.
  ClaimingStation(VirtualSegment& segment, MacAddress mac, MacAddress identity,
                  std::string name = "claims");
  ClaimingStation(const ClaimingStation&) = delete;
  ClaimingStation& operator=(const ClaimingStation&) = delete;

  MacAddress mac() const { return peer_.mac(); }
  // Off: it neither hears nor answers (a station switched off); on again: it does.
  void SetOn(bool on);
  // Every valid message it heard, oldest first.
  const std::vector<ScriptedPeer::Heard>& heard() const { return peer_.heard(); }
  // The connect requests among them: each carried a password.
  int ConnectRequests() const;

 private:
  VirtualSegment& segment_;
  ScriptedPeer peer_;
  MacAddress identity_;
  std::string name_;
};

}  // namespace kx
