// The regional formats of one test: a guard keeps the settings in force when
// it is made and puts them back when it goes, whatever the test set between.
//
// The formats are process-wide; tests that change them run on the test's own
// thread, one at a time.
#pragma once

#include "platform/formatsettings.h"

namespace testutil {

class FormatSettingsGuard {
 public:
  FormatSettingsGuard() : saved_(GetFormatSettings()) {}
  // Keeps the settings in force and puts `use` in their place.
  explicit FormatSettingsGuard(const TFormatSettings& use) : FormatSettingsGuard() {
    SetFormatSettings(use);
  }
  ~FormatSettingsGuard() { SetFormatSettings(saved_); }
  FormatSettingsGuard(const FormatSettingsGuard&) = delete;
  FormatSettingsGuard& operator=(const FormatSettingsGuard&) = delete;

  // The settings that were in force when the guard was made.
  const TFormatSettings& Saved() const { return saved_; }

 private:
  TFormatSettings saved_;
};

}  // namespace testutil
