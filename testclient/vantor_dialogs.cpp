/*
 * Puts Qt's message boxes and file dialog behind TVantorDialogs. MakeQtDialogs() returns the
 * implementation, whose ShowBox() runs a box from MakeMessageBox() modally; text is converted
 * between std::string and QString here, so callers need no Qt strings.
 */
#include "testclient/vantor_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "widgets/Vela_graphics.h"
#include "widgets/suite_look.h"

std::unique_ptr<QMessageBox> MakeMessageBox(TBoxKind kind, const std::string& text,
                                            QWidget* parent) {
  QMessageBox::Icon icon = QMessageBox::Information;
  const char* title = "Information";
  if (kind == TBoxKind::Error) {
    icon = QMessageBox::Critical;
    title = "Error";
  } else if (kind == TBoxKind::Warning) {
    icon = QMessageBox::Warning;
    title = "Warning";
  }
  auto box = std::make_unique<QMessageBox>(icon, title, ToQ(text), QMessageBox::Ok, parent);
  // Texts can contain server replies and file names; without this Qt would guess the format and
  // could render markup in them.
  box->setTextFormat(Qt::PlainText);
  MakeRoomForTitle(*box);
  return box;
}

namespace {

class TQtDialogs : public TVantorDialogs {
 public:
  explicit TQtDialogs(QWidget* parent) : FParent(parent) {}

  void ShowBox(TBoxKind kind, const std::string& text) override {
    // The temporary pointer lives until exec() returns, so the box is destroyed once it is closed.
    MakeMessageBox(kind, text, FParent)->exec();
  }

  std::optional<std::string> AskSavePath(const std::string& name) override {
    const QString path = QFileDialog::getSaveFileName(FParent, QString(), ToQ(name));
    if (path.isEmpty()) return std::nullopt;
    return FromQ(path);
  }

 private:
  QWidget* FParent;
};

}  // namespace

std::unique_ptr<TVantorDialogs> MakeQtDialogs(QWidget* parent) {
  return std::make_unique<TQtDialogs>(parent);
}
