/*
 * Builds the management protocol's filter as wire bytes and turns such bytes into instructions
 * that run on frames. Load decodes into a local vector and replaces the held program only after
 * validation, so Run works on a program that passed it.
 */
#include "link/filter_program.h"

#include <algorithm>
#include <limits>

namespace kx {
namespace {

constexpr std::size_t kMaxInstructions = 4096;  // the kernel's limit for a socket filter

void PutInstruction(std::uint8_t* p, std::uint16_t code, std::uint8_t jt, std::uint8_t jf,
                    std::uint32_t k) {
  StoreLe16(p, code);
  p[2] = jt;
  p[3] = jf;
  StoreLe32(p + 4, k);
}

}  // namespace

std::array<std::uint8_t, kFilterProgramSize> ManagementFilterProgram() {
  std::array<std::uint8_t, kFilterProgramSize> program{};
  std::uint8_t* p = program.data();
  PutInstruction(p + 0, BPF_LD | BPF_H | BPF_ABS, 0, 0, 12);
  // Jump counts start from the next instruction: a match falls through to the accept at byte 16, a
  // mismatch skips it to the reject at byte 24.
  PutInstruction(p + 8, BPF_JMP | BPF_JEQ | BPF_K, 0, 1, kManagementEtherType);
  PutInstruction(p + 16, BPF_RET | BPF_K, 0, 0, 0xFFFFFFFF);
  PutInstruction(p + 24, BPF_RET | BPF_K, 0, 0, 0);
  return program;
}

bool FilterProgram::Load(Bytes program) {
  // 12 bytes fail the remainder test; 32 bytes give four instructions. The cap also keeps the
  // count within int for bpf_validate.
  if (program.empty() || program.size() % kFilterInstructionSize != 0 ||
      program.size() / kFilterInstructionSize > kMaxInstructions) {
    return false;
  }
  std::vector<bpf_insn> decoded(program.size() / kFilterInstructionSize);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const std::uint8_t* p = program.data() + i * kFilterInstructionSize;
    decoded[i].code = LoadLe16(p);
    decoded[i].jt = p[2];
    decoded[i].jf = p[3];
    decoded[i].k = LoadLe32(p + 4);
  }
  if (bpf_validate(decoded.data(), static_cast<int>(decoded.size())) == 0) return false;
  instructions_ = std::move(decoded);
  return true;
}

std::uint32_t FilterProgram::Run(Bytes frame) const {
  // Clamped before narrowing, since a plain cast would wrap a size of 2^32 to 0.
  const auto length = static_cast<std::uint32_t>(
      std::min<std::size_t>(frame.size(), std::numeric_limits<std::uint32_t>::max()));
  if (instructions_.empty()) return length;
  // bpf_filter reads only inside [frame, frame + length): loads past the end reject the frame.
  const std::uint32_t accepted = bpf_filter(instructions_.data(), frame.data(), length, length);
  // An accept value of 0xFFFFFFFF on a 60-byte frame yields 60.
  return std::min(accepted, length);
}

}  // namespace kx
