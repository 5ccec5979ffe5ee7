// Test client (unit Unit1): the message boxes and the save-file dialog of
// the window, behind an interface so that tests can read and answer them.
//
// The GUI thread only: the boxes are Qt widgets.
#pragma once

#include <memory>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

// The kind of a message box; each has a single OK button.
enum class TBoxKind { Error, Information, Warning };

class TVantorDialogs {
 public:
  virtual ~TVantorDialogs() = default;
  // Shows a box and returns when the user has closed it.
  virtual void ShowBox(TBoxKind kind, const std::string& text) = 0;
  // The save-file dialog proposing `name`: the chosen path, or nullopt when
  // the user cancelled.
  virtual std::optional<std::string> AskSavePath(const std::string& name) = 0;
};

// The box the real dialogs show: title "Error", "Information" or "Warning",
// the text as plain text and one OK button.
std::unique_ptr<QMessageBox> MakeMessageBox(TBoxKind kind, const std::string& text,
                                            QWidget* parent);

// The real boxes and dialog, shown over `parent`.
std::unique_ptr<TVantorDialogs> MakeQtDialogs(QWidget* parent);
