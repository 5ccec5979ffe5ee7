// Updater window (unit u_update): the form Tf_update. A log of the session,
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

class Tf_update : public QWidget, public TUpdateView {
 public:
  // With autoStart false, showing the window runs nothing (screenshots).
  explicit Tf_update(TSessionConfig config, bool autoStart = true);
  ~Tf_update() override;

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

  QLabel* Label1;
  TVela_listbox* Vela_listbox1;
  TVela_progressbar_early* Vela_progressbar1;
  TVela_grbutton* Vela_grbutton4;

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
};
