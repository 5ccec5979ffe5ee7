// Base of the pack's non-visual components.
#pragma once

#include <string>

class TVela_Custom_Component {
 public:
  virtual ~TVela_Custom_Component() = default;
  // Read-only; the setter exists so that a stored form can write it, and
  // ignores what it is given.
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string&) {}

 protected:
  explicit TVela_Custom_Component(std::string version = "1.0") : FVersion(std::move(version)) {}

 private:
  std::string FVersion;
};
