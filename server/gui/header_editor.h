// Header editor (unit ufileheadereditor): the dialog in which the operator
// enters or changes one file header - name, home folder, optional password
// and optional download limit. It does not touch the header table: the
// main window's "Add" and "Modify" fill its values, show it, and use the
// values only when it was closed with "Apply". It checks nothing.
// Its position lives in "fileserversettings.lst".
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "widgets/Vela_edit.h"
#include "widgets/Vela_grbutton.h"

class TOperatorBoxes;

class Tfileheadereditor : public QDialog {
  Q_OBJECT

 public:
  // Places itself from the settings file.
  explicit Tfileheadereditor(TOperatorBoxes& boxes, QWidget* parent = nullptr);
  // Writes its position into the settings file.
  ~Tfileheadereditor() override;

  // The values exchanged with the caller.
  std::string HeaderName;
  std::string Root;
  std::string Password;  // empty = none
  int32_t Limit = -1;    // -1 = not used
  bool Applied = false;  // closed with "Apply"

  TVela_edit* Vela_edit1 = nullptr;          // header name
  TVela_edit* Vela_edit2 = nullptr;          // root
  TVela_grbutton* Vela_grbutton1 = nullptr;  // Browse
  TVela_edit* Vela_edit3 = nullptr;          // password
  TVela_edit* Vela_edit4 = nullptr;          // limit
  TVela_grbutton* Vela_grbutton2 = nullptr;  // Apply
  TVela_grbutton* Vela_grbutton3 = nullptr;  // Cancel

 public slots:
  // Copies the values into the fields; runs by itself when first shown.
  void FormShow();
  void Vela_grbutton1Click();  // Browse
  void Vela_grbutton2Click();  // Apply
  void Vela_grbutton3Click();  // Cancel

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormCreate();
  void FormDestroy();

  TOperatorBoxes& FBoxes;
  bool FShown = false;
};
