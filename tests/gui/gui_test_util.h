// Helpers of the window tests: temporary data folders, a notification area
// kept in plain fields, boxes answered from plain fields, and driving real
// controls (and modal dialogs) by input events.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTimer>
#include <QtTest/QTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "server/gui/operator_boxes.h"
#include "widgets/Vela_edit.h"
#include "widgets/Vela_grbutton.h"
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

// Boxes answered from plain fields; everything shown is recorded. A question
// with no answer left is answered No.
class FakeBoxes : public TOperatorBoxes {
 public:
  struct TBrowse {
    std::string Title, Initial;
    bool AllowNewFolder = false;
  };

  bool Ask(QWidget*, const std::string& question) override {
    questions.push_back(question);
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  void Inform(QWidget*, const std::string& text) override { notices.push_back(text); }
  void ShowError(QWidget*, const std::string& text) override { errors.push_back(text); }
  std::optional<std::string> OpenFileName(QWidget*, const TFileDialogRequest& r) override {
    opens.push_back(r);
    return openAnswer;
  }
  std::optional<std::string> SaveFileName(QWidget*, const TFileDialogRequest& r) override {
    saves.push_back(r);
    return saveAnswer;
  }
  std::string BrowseForFolder(const std::string& title, const std::string& initial,
                              bool allowNewFolder) override {
    browses.push_back({title, initial, allowNewFolder});
    return folderAnswer;
  }

  std::deque<bool> answers;
  std::vector<std::string> questions, notices, errors;
  std::vector<TFileDialogRequest> opens, saves;
  std::optional<std::string> openAnswer, saveAnswer;
  std::vector<TBrowse> browses;
  std::string folderAnswer;
};

// A press and release in the middle of a gradient button.
inline void Click(TVela_grbutton* button) {
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
}
// A click on a check box's square.
inline void Click(QCheckBox* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(7, box->height() / 2));
}
// Selects the field's text and types over it, key by key (an empty text
// only deletes).
inline void TypeOver(TVela_edit* edit, const std::string& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  if (!text.empty()) QTest::keyClicks(edit, QString::fromStdString(text));
}

// Runs `start`, which opens a modal dialog of type D and waits for it, and
// `act` on that dialog once it is shown; `act` should close it, and a
// dialog still open afterwards is cancelled. True when the dialog came.
template <class D>
bool WithModalDialog(const std::function<void()>& start, const std::function<void(D&)>& act) {
  bool seen = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;
    poll.stop();
    seen = true;
    act(*d);
    if (d->isVisible()) d->reject();
  });
  poll.start();
  start();
  poll.stop();
  return seen;
}
