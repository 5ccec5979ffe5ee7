// The main window on a real server application in a temporary data folder,
// rendered offscreen; the tests drive the timer themselves.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui_test_util.h"
#include "server/app/application.h"
#include "server/control/header_operations.h"
#include "server/gui/main_window.h"
#include "server/state/header_table.h"
#include "server/storage/header_list_file.h"
#include "tests/support/testutil.h"

class WindowFixture : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }

  void Settings(const std::string& extra = "") {
    data_.Write("fileserversettings.lst", "[mainsettings]\r\nport=0\r\n" + extra);
  }
  // A header list with one header, so the start-up loads it.
  void SampleHeaderList() {
    InitHeaderTable();
    AddHeader({.Name = "app", .Home = data_.Path()});
    ASSERT_TRUE(SaveHeaderList(data_.Path()));
    DoneHeaderTable();
  }
  void Open(quintptr area = 1) {
    app_ = std::make_unique<TServerApp>();
    std::string error;
    ASSERT_TRUE(app_->Claim(data_.Path(), &error)) << error;
    auto shell = std::make_unique<FakeTrayShell>();
    shell->area = area;
    shell_ = shell.get();
    window_ = std::make_unique<TMainWindow>(*app_, std::move(shell));
    window_->RefreshTimer().stop();  // the tests tick themselves
    auto boxes = std::make_unique<FakeBoxes>();
    boxes_ = boxes.get();
    window_->Boxes = std::move(boxes);
  }
  bool Close(std::vector<std::string>* errors = nullptr) {
    bool ok = true;
    if (window_) ok = window_->FormDestroy(errors);
    window_.reset();
    app_.reset();
    boxes_ = nullptr;
    return ok;
  }
  // The log view's lines without their times.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    for (int i = 0; i < window_->LogView()->LineCount(); ++i) {
      const std::string line = window_->LogView()->Line(i);
      const size_t mark = line.find("> ");
      out.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
    }
    return out;
  }
  QColor IndicatorColor() const {
    return window_->StateIndicator()->palette().color(QPalette::Base);
  }

  TempFolder data_;
  // The settings dialog reads and writes the start-with-the-system entry;
  // never the machine's own.
  testutil::EnvGuard xdg_{"XDG_CONFIG_DIRS", data_.Path() + "xdg"};
  std::unique_ptr<TServerApp> app_;
  std::unique_ptr<TMainWindow> window_;
  FakeTrayShell* shell_ = nullptr;  // owned by the window's tray icon
  FakeBoxes* boxes_ = nullptr;      // owned by the window
};
