/*
 * Lets the operator choose a folder through Qt's own file dialog. MakeFolderPicker configures the
 * dialog and leaves showing and deleting it to the caller; BrowseForFolder runs it modally and
 * turns the choice into a cleaned absolute path.
 */
#include "widgets/Vela_browse.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QToolButton>
#include <memory>

#include "widgets/Vela_graphics.h"

QFileDialog* MakeFolderPicker(QWidget* owner, const std::string& title, const std::string& initial,
                              bool allowNewFolder) {
  auto* d = new QFileDialog(owner, ToQ(title));
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly, true);
  if (!allowNewFolder) {
    // Read-only also takes "New Folder" out of the context menu.
    d->setOption(QFileDialog::ReadOnly, true);
    // The button is looked up by the object name Qt gives it, so a failed lookup just leaves it as
    // it is.
    if (auto* button = d->findChild<QToolButton*>("newFolderButton")) button->hide();
  }
  const QString start = ToQ(initial);
  if (!start.isEmpty() && QFileInfo(start).isDir()) d->setDirectory(start);
  return d;
}

std::string BrowseForFolder(const std::string& title, const std::string& initial,
                            bool allowNewFolder) {
  // Owning the dialog here deletes it on every return path, not only when its parent window goes.
  std::unique_ptr<QFileDialog> d(
      MakeFolderPicker(QApplication::activeWindow(), title, initial, allowNewFolder));
  if (d->exec() != QDialog::Accepted) return {};
  const QStringList chosen = d->selectedFiles();
  if (chosen.isEmpty()) return {};
  return FromQ(QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath()));
}
