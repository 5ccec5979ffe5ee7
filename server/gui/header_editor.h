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

class THeaderEditor : public QDialog {
  Q_OBJECT

 public:
  // Places itself from the settings file.
  explicit THeaderEditor(TOperatorBoxes& boxes, QWidget* parent = nullptr);
  // Writes its position into the settings file.
  ~THeaderEditor() override;

  // The values exchanged with the caller.
  std::string HeaderName;
  std::string Root;
  std::string Password;  // empty = none
  int32_t Limit = -1;    // -1 = not used
  bool Applied = false;  // closed with "Apply"

  TVela_edit* NameEdit() const { return FNameEdit; }  // header name
  TVela_edit* RootEdit() const { return FRootEdit; }
  TVela_grbutton* BrowseButton() const { return FBrowseButton; }
  TVela_edit* PasswordEdit() const { return FPasswordEdit; }
  TVela_edit* LimitEdit() const { return FLimitEdit; }
  TVela_grbutton* ApplyButton() const { return FApplyButton; }
  TVela_grbutton* CancelButton() const { return FCancelButton; }

 public slots:
  // Copies the values into the fields; runs by itself when first shown.
  void FormShow();
  void Browse();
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
  TVela_edit* FNameEdit = nullptr;
  TVela_edit* FRootEdit = nullptr;
  TVela_grbutton* FBrowseButton = nullptr;
  TVela_edit* FPasswordEdit = nullptr;
  TVela_edit* FLimitEdit = nullptr;
  TVela_grbutton* FApplyButton = nullptr;
  TVela_grbutton* FCancelButton = nullptr;
};
