/*
 * Puts the operator's questions, notices, errors and file choices on screen as modal Qt dialogs.
 * The factory hands out the one implementation behind the interface, whose methods are thin: the
 * three message kinds share one box builder, and opening and saving share one file dialog routine
 * that differs only by accept mode. That routine passes its filter through the converter at the
 * end. Each call blocks until the operator answers, and no state is kept between calls.
 */
#include "server/gui/operator_boxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "widgets/Vela_browse.h"
#include "widgets/Vela_graphics.h"
#include "widgets/suite_look.h"

namespace {

QString Title() {
  const QString name = QApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Tarnhold") : name;
}

std::optional<std::string> RunFileDialog(QWidget* owner, const TFileDialogRequest& r,
                                         QFileDialog::AcceptMode mode) {
  QFileDialog d(owner, ToQ(r.Title), ToQ(r.InitialDir), ToQ(QtFileFilter(r.Filter)));
  d.setAcceptMode(mode);
  // Opening accepts only a file that exists; saving must also take a name that is not there yet.
  d.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  // Qt's option is the negative one, so the request's flag is inverted here.
  d.setOption(QFileDialog::DontConfirmOverwrite, !r.ConfirmOverwrite);
  if (!r.DefaultExt.empty()) d.setDefaultSuffix(ToQ(r.DefaultExt));
  if (!r.FileName.empty()) d.selectFile(ToQ(r.FileName));
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
  std::string chosen = FromQ(d.selectedFiles().first());
  // Not every dialog adds the default extension to a name typed without one.
  const std::string name = chosen.substr(chosen.rfind('/') + 1);
  // Qt separates folders with "/" on every platform, so `name` is the part after the last one and
  // a dot in a folder name does not count. With "txt", "/a.b/report" becomes "/a.b/report.txt",
  // while "report.v2" stays as it is.
  if (!r.DefaultExt.empty() && !name.empty() && name.find('.') == std::string::npos)
    chosen += "." + r.DefaultExt;
  return chosen;
}

// A message box that shows its text as it is: texts hold file names and
// what a server sent (change notes), which must never be read as markup.
QMessageBox::StandardButton ShowBox(QWidget* owner, QMessageBox::Icon icon, const std::string& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton byDefault) {
  QMessageBox box(icon, Title(), ToQ(text), buttons, owner);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(byDefault);
  MakeRoomForTitle(box);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

class TQtOperatorBoxes : public TOperatorBoxes {
 public:
  bool Ask(QWidget* owner, const std::string& question) override {
    // No is the default button and also what Escape gives, so dismissing the question never counts
    // as consent.
    return ShowBox(owner, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No) == QMessageBox::Yes;
  }
  void Inform(QWidget* owner, const std::string& text) override {
    ShowBox(owner, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
  }
  void ShowError(QWidget* owner, const std::string& text) override {
    ShowBox(owner, QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
  }
  std::optional<std::string> OpenFileName(QWidget* owner, const TFileDialogRequest& r) override {
    return RunFileDialog(owner, r, QFileDialog::AcceptOpen);
  }
  std::optional<std::string> SaveFileName(QWidget* owner, const TFileDialogRequest& r) override {
    return RunFileDialog(owner, r, QFileDialog::AcceptSave);
  }
  std::string BrowseForFolder(const std::string& title, const std::string& initial,
                              bool allowNewFolder) override {
    // The leading "::" picks the pack's function; without it this method would call itself
    // endlessly.
    return ::BrowseForFolder(title, initial, allowNewFolder);
  }
};

}  // namespace

std::unique_ptr<TOperatorBoxes> MakeQtOperatorBoxes() {
  return std::make_unique<TQtOperatorBoxes>();
}

// Splits at each bar, then joins the pieces in pairs: "Text|*.txt;*.log|All|*" becomes "Text
// (*.txt *.log);;All (*)".
std::string QtFileFilter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t bar = filter.find('|', start);
    parts.push_back(
        filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); i += 2) {
    const std::string& description = parts[i];
    // An odd last piece has no pattern and is passed on as its description alone.
    std::string pattern = i + 1 < parts.size() ? parts[i + 1] : std::string();
    for (char& c : pattern)
      if (c == ';') c = ' ';
    std::string entry = description;
    if (description.find('(') == std::string::npos && !pattern.empty())
      entry += " (" + pattern + ")";
    // A trailing bar leaves an empty piece, which must not add a stray ";;".
    if (entry.empty()) continue;
    if (!out.empty()) out += ";;";
    out += entry;
  }
  return out;
}
