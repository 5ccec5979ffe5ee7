// Pack base classes (unit Vela_base), non-visual half: the base of the pack's
// components, the one version text every component and control publishes,
// and the tick-counter difference. The controls' half is widgets/Vela_base.h.
//
// One thread at a time per component; the functions are plain and any thread
// may call them.
#pragma once

#include <cstdint>
#include <string>

// Version of every component and control of the pack.
inline constexpr const char* kVelaVersion = "1.0";

class TVela_Custom_Component {
 public:
  virtual ~TVela_Custom_Component() = default;
  // Read-only; the setter exists so that a stored form can write it, and
  // ignores what it is given.
  std::string Version() const { return kVelaVersion; }
  void SetVersion(const std::string&) {}

 protected:
  TVela_Custom_Component() = default;
};

// Milliseconds between two readings of the 32-bit tick counter, allowing for
// one wrap of the counter (one less than the modular difference).
constexpr uint32_t ElapsedTicks(uint32_t start, uint32_t now) {
  if (start <= now) return now - start;
  return now + (0xFFFFFFFFu - start);
}
