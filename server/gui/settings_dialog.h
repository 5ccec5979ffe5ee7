// Settings dialog (unit ufileserversettings): port, log file and its line
// limit, the start options, and the program's start with the system. The
// main window makes one for each use of its "Settings" button.
//
// The port is committed to the settings on every change of its field (with
// the reserved ports 21 and 80 turned into 22 and 81); "Start with Windows"
// takes effect at once; the rest only by "Apply", which also saves the
// settings file. The dialog's position lives in "fileserversettings.lst".
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <string>
#include <vector>

#include "pack/Vela_registry.h"
#include "widgets/Vela_edit.h"
#include "widgets/Vela_grbutton.h"

class TOperatorBoxes;

// The name of the start-with-the-system entry.
inline constexpr const char* kRunValueName = "Tarnhold";

class TSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Places itself from the settings file.
  explicit TSettingsDialog(TOperatorBoxes& boxes, QWidget* parent = nullptr);
  // Writes its position into the settings file.
  ~TSettingsDialog() override;

  // The program the start-with-the-system entry starts (this one) and its
  // arguments (the data folder when it is not the program's own).
  std::string ProgramFile;
  std::vector<std::string> ProgramArguments;

  TVela_edit* PortEdit() const { return FPortEdit; }
  TVela_edit* LogLinesEdit() const { return FLogLinesEdit; }  // log line limit
  TVela_edit* LogFileEdit() const { return FLogFileEdit; }    // log file
  TVela_grbutton* BrowseButton() const { return FBrowseButton; }
  QCheckBox* StartWithSystemBox() const { return FStartWithSystemBox; }  // Start with Windows
  QCheckBox* ListenAtStartBox() const { return FListenAtStartBox; }    // Start Listening on Startup
  QCheckBox* StartMinimizedBox() const { return FStartMinimizedBox; }  // Start minimized
  TVela_grbutton* ApplyButton() const { return FApplyButton; }
  TVela_grbutton* CancelButton() const { return FCancelButton; }

 public slots:
  // Fills the fields from the settings; runs by itself when first shown.
  void FormShow();
  void PortChanged();
  void StartWithSystemClick();
  void BrowseLogFile();  // browse
  void Apply();
  void Cancel();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormCreate();
  void FormDestroy();

  TOperatorBoxes& FBoxes;
  bool FShown = false;

  // Controls.
  TVela_edit* FPortEdit = nullptr;
  TVela_edit* FLogLinesEdit = nullptr;
  TVela_edit* FLogFileEdit = nullptr;
  TVela_grbutton* FBrowseButton = nullptr;
  QCheckBox* FStartWithSystemBox = nullptr;
  QCheckBox* FListenAtStartBox = nullptr;
  QCheckBox* FStartMinimizedBox = nullptr;
  TVela_grbutton* FApplyButton = nullptr;
  TVela_grbutton* FCancelButton = nullptr;
  TVela_registry FAutostart;
};
