// Updater window (unit u_update): TUpdaterWindow. A log of the session,
// newest line first; a progress bar whose caption tells where the session
// stands; "Close". Showing the window starts the session once; the message,
// the save-file dialog and the launch question are the desktop's own boxes.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QMessageBox>
#include <QWidget>
#include <memory>

#include "updater/update_session.h"

class QLabel;
class TVela_listbox;
class TVela_progressbar_early;
class TVela_grbutton;

class TUpdaterWindow : public QWidget, public TUpdateView {
 public:
  // With autoStart false, showing the window runs nothing (screenshots).
  explicit TUpdaterWindow(TSessionConfig config, bool autoStart = true);
  ~TUpdaterWindow() override;

  TUpdateSession& Session() { return *FSession; }
  // Runs the session when none has run since the window was shown.
  void FormActivate();

  // TUpdateView
  void ClearLog() override;
  void AddLogLine(const std::string& line) override;
  void SetProgressCaption(const std::string& caption) override;
  void SetProgressMax(double max) override;
  double ProgressMax() const override;
  void SetProgressPosition(double position) override;
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  std::optional<std::string> AskSaveFile(const std::string& proposed) override;
  bool AskYesNo(const std::string& question) override;
  void ProcessEvents() override;

  QLabel* ProgressTitle() const { return FProgressTitle; }
  TVela_listbox* LogList() const { return FLogList; }
  TVela_progressbar_early* ProgressBar() const { return FProgressBar; }
  TVela_grbutton* CloseButton() const { return FCloseButton; }

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  // A message box over the window, under its title.
  QMessageBox::StandardButton Box(QMessageBox::Icon icon, const QString& text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton byDefault);

  std::unique_ptr<TUpdateSession> FSession;
  bool FAutoStart;
  bool FStarted = false;

  // Controls.
  QLabel* FProgressTitle = nullptr;
  TVela_listbox* FLogList = nullptr;
  TVela_progressbar_early* FProgressBar = nullptr;
  TVela_grbutton* FCloseButton = nullptr;
};
