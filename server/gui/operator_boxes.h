// Operator boxes (unit umain): every box that asks the operator something or
// tells the operator something - questions, notices, errors, the file
// dialogs and the folder picker - goes through one small interface, so the
// tests answer them and the program shows the desktop's standard boxes.
//
// The GUI thread only: the boxes are Qt widgets.
#pragma once

#include <memory>
#include <optional>
#include <string>

class QWidget;

// What a file dialog is asked to show.
struct TFileDialogRequest {
  std::string Title;
  // One or more "description|pattern" pairs, all separated by "|":
  // "Log files (*.txt)|*.txt".
  std::string Filter;
  std::string FileName;    // proposed name; empty for none
  std::string InitialDir;  // the folder it opens in
  std::string DefaultExt;  // added to a name typed without one; no dot
  bool ConfirmOverwrite = false;
};

class TOperatorBoxes {
 public:
  virtual ~TOperatorBoxes() = default;
  // A question with the buttons Yes and No; true only for Yes.
  virtual bool Ask(QWidget* owner, const std::string& question) = 0;
  // A notice with an OK button.
  virtual void Inform(QWidget* owner, const std::string& text) = 0;
  // An error with an OK button.
  virtual void ShowError(QWidget* owner, const std::string& text) = 0;
  // The chosen file, or nullopt when the operator cancelled.
  virtual std::optional<std::string> OpenFileName(QWidget* owner,
                                                  const TFileDialogRequest& request) = 0;
  virtual std::optional<std::string> SaveFileName(QWidget* owner,
                                                  const TFileDialogRequest& request) = 0;
  // The chosen folder, or empty text when the operator cancelled.
  virtual std::string BrowseForFolder(const std::string& title, const std::string& initial,
                                      bool allowNewFolder) = 0;
};

// The desktop's boxes: Qt's standard message boxes under the application's
// title, Qt's file dialogs and the pack's folder picker.
std::unique_ptr<TOperatorBoxes> MakeQtOperatorBoxes();

// A "description|pattern|..." filter in Qt's form: "description (pattern)"
// entries separated by ";;" (a description that already names its pattern
// in parentheses stays as it is).
std::string QtFileFilter(const std::string& filter);
