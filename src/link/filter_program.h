// The BSD packet filter program of the management protocol and a small holder that decodes such a
// program from its wire layout and runs it on frames.
//
// Wire layout (what SetBpfProgram receives): 8-byte instructions, each a 16-bit opcode, an 8-bit
// jump-if-true count, an 8-bit jump-if-false count and a 32-bit constant, little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <pcap/pcap.h>  // bpf_insn and the BPF instruction codes (needs its types)

#include "common/bytes.h"
#include "link/ether_type.h"

namespace kx {

inline constexpr std::size_t kFilterInstructionSize = 8;
inline constexpr std::size_t kFilterProgramSize = 4 * kFilterInstructionSize;

// The four instructions, readable:  ether proto 0xAAAA
//   ldh [12]             ; 0x28 0 0 12          the EtherType, big-endian
//   jeq #0xAAAA, 0, 1    ; 0x15 0 1 0xAAAA      equal: go on; otherwise skip one
//   ret #0xFFFFFFFF      ; 0x06 0 0 0xFFFFFFFF  accept the whole frame
//   ret #0               ; 0x06 0 0 0           reject
std::array<std::uint8_t, kFilterProgramSize> ManagementFilterProgram();

// A decoded, validated filter program. Empty (the default) accepts every frame whole.
class FilterProgram {
 public:
  // Decodes and validates `program`; on failure (a length that is not a positive multiple of 8,
  // or a program the kernel's rules reject) keeps the previous program and returns false.
  bool Load(Bytes program);
  void Clear() { instructions_.clear(); }
  bool empty() const { return instructions_.empty(); }

  // The number of leading bytes of `frame` to deliver: 0 rejects it. Never more than the frame.
  std::uint32_t Run(Bytes frame) const;

  // The program in libpcap's form (valid while this object is unchanged); null when empty.
  const bpf_insn* instructions() const {
    return instructions_.empty() ? nullptr : instructions_.data();
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(instructions_.size()); }

 private:
  std::vector<bpf_insn> instructions_;
};

}  // namespace kx
