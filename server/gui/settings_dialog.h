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

class Tfileserversettings : public QDialog {
  Q_OBJECT

 public:
  // Places itself from the settings file.
  explicit Tfileserversettings(TOperatorBoxes& boxes, QWidget* parent = nullptr);
  // Writes its position into the settings file.
  ~Tfileserversettings() override;

  // The program the start-with-the-system entry starts (this one) and its
  // arguments (the data folder when it is not the program's own).
  std::string ProgramFile;
  std::vector<std::string> ProgramArguments;

  TVela_edit* Vela_edit3 = nullptr;          // port
  TVela_edit* Vela_edit1 = nullptr;          // log line limit
  TVela_edit* Vela_edit2 = nullptr;          // log file
  TVela_grbutton* Vela_grbutton2 = nullptr;  // browse
  QCheckBox* CheckBox1 = nullptr;            // Start with Windows
  QCheckBox* CheckBox2 = nullptr;            // Start Listening on Startup
  QCheckBox* CheckBox3 = nullptr;            // Start minimized
  TVela_grbutton* Vela_grbutton4 = nullptr;  // Apply
  TVela_grbutton* Vela_grbutton1 = nullptr;  // Cancel
  TVela_registry Vela_registry1;

 public slots:
  // Fills the fields from the settings; runs by itself when first shown.
  void FormShow();
  void Vela_edit3Change();
  void CheckBox1Click();
  void Vela_grbutton2Click();  // browse
  void Vela_grbutton4Click();  // Apply
  void Vela_grbutton1Click();  // Cancel

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormCreate();
  void FormDestroy();

  TOperatorBoxes& FBoxes;
  bool FShown = false;
};
