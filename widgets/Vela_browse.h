// File helpers (unit Vela_files), the folder picker: the one routine of the
// unit that shows a window, so it lives with the controls.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <string>

class QFileDialog;
class QWidget;

// The picker BrowseForFolder shows, not yet shown: folders only, opened at
// `initial` (where it happens to be when that is empty or missing), and the
// button for a new folder only when allowed. Qt's own dialog, not the
// desktop's: only there can the new-folder button be taken away.
QFileDialog* MakeFolderPicker(QWidget* owner, const std::string& title, const std::string& initial,
                              bool allowNewFolder);

// Shows the picker modally over the active window. The chosen folder as an
// absolute path without a trailing '/' (the root stays "/"), or empty text
// when the operator cancels.
std::string BrowseForFolder(const std::string& title, const std::string& initial,
                            bool allowNewFolder);
