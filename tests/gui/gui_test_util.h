// Helpers of the window tests: temporary data folders and a notification
// area kept in plain fields.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "widgets/Vela_trayicon.h"

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/tarnhold-gui-XXXXXX";
    FPath = mkdtemp(tmpl);
    FPath += "/";
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(FPath + name, std::ios::binary) << text;
    return FPath + name;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(FPath + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(FPath + name); }

 private:
  std::string FPath;
};

class FakeTrayShell : public TTrayShell {
 public:
  bool AddIcon(const TNotifyIconData& d) override {
    if (area == 0) return false;
    present = true;
    shown = d;
    return true;
  }
  bool ModifyIcon(const TNotifyIconData& d) override {
    if (!present) return false;
    shown = d;
    return true;
  }
  bool DeleteIcon(const TNotifyIconData&) override {
    present = false;
    return true;
  }
  quintptr NotificationArea() override { return area; }
  QPoint CursorPos() override { return {10, 10}; }
  TShiftState KeyState() override { return 0; }
  void PopupMenu(QMenu* menu, const QPoint&) override { menus.push_back(menu); }
  QIcon ApplicationIcon() override { return {}; }
  std::string ApplicationTitle() override { return title; }
  void SetApplicationTitle(const std::string& t) override { title = t; }
  void HideApplication() override { hidden = true; }
  void ShowApplication() override { hidden = false; }
  void MinimizeApplication() override { minimized = true; }
  void RestoreApplication() override { minimized = false; }
  void MinimizeForm() override { minimized = true; }

  quintptr area = 1;
  bool present = false;
  TNotifyIconData shown;
  std::string title = "Tarnhold";
  bool hidden = false;
  bool minimized = false;
  std::vector<QMenu*> menus;
};
