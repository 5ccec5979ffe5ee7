/*
 * Edits the server settings in a fixed-size dialog whose fields reach the settings at two
 * different times. The constructor builds the controls, connects the handlers and restores the
 * position; the first showing then fills the fields, which already runs the port and autostart
 * handlers. From there PortChanged and StartWithSystemClick act on each change, while Apply copies
 * the remaining fields and saves the file. The destructor stores the position, provided the dialog
 * was shown.
 */
#include "server/gui/settings_dialog.h"

#include <QShowEvent>
#include <algorithm>
#include <climits>
#include <filesystem>

#include "platform/fileinfo.h"
#include "server/gui/operator_boxes.h"
#include "server/gui/place_window.h"
#include "server/gui/window_look.h"
#include "server/state/settings.h"

namespace {

constexpr int kClientWidth = 412;
constexpr int kClientHeight = 222;
constexpr const char* kSection = "settingwindow";
constexpr const char* kLogFilter = "Log files (*.txt)|*.txt";
constexpr const char* kReservedNotice = "Ports 21 and 80 are reserved for Ftp and Web server.";
// What starts the server with the desktop session is an autostart entry.
constexpr const char* kRunError = "Error writing the autostart entry (run on startup).";

// Limits instead of wrapping, so an entry of 3000000000 becomes 2147483647 and not a negative
// number.
int32_t ToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The data folder goes on the entry's command line unless it is the
// program's own, so the server started with the session finds its files.
std::vector<std::string> DataFolderArguments() {
  const std::string folder = GetPath();
  if (folder.empty() || folder == DefaultDataFolder()) return {};
  std::error_code ec;
  // The session may start the program in another working directory, so a relative folder is
  // resolved now: with /srv as the current directory, "data/" becomes /srv/data once the loop
  // below has cut the slash.
  std::string full = std::filesystem::absolute(folder, ec).lexically_normal().string();
  if (ec) full = folder;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return {"--data-dir", full};
}

}  // namespace

TSettingsDialog::TSettingsDialog(TOperatorBoxes& boxes, QWidget* parent)
    : QDialog(parent), FBoxes(boxes) {
  setWindowTitle("File Server Settigns");
  SetWindowLook(this);
  SetFixedWindowSize(*this, QSize(kClientWidth, kClientHeight), false);

  const int x = 14, field = 214;
  MakeText(this, "Port to Listen (default 4995):", QRect(x, 14, 196, 18));
  FPortEdit = MakeEntryField(this, mNumEdit, QRect(field, 12, 80, 22));
  MakeText(this, "Max lines to log:", QRect(x, 42, 196, 18));
  FLogLinesEdit = MakeEntryField(this, mNumEdit, QRect(field, 40, 80, 22));
  FLogFileEdit = MakeEntryField(this, mTextEdit, QRect(x, 72, 280, 22));
  FBrowseButton = MakeGradientButton(this, "browse");
  FBrowseButton->move(kClientWidth - x - kButtonWidth, 72);

  FStartWithSystemBox = new QCheckBox("Start with the desktop session", this);
  FStartWithSystemBox->setGeometry(x, 104, 300, 20);
  FListenAtStartBox = new QCheckBox("Start Listening on Startup", this);
  FListenAtStartBox->setGeometry(x, 126, 300, 20);
  FStartMinimizedBox = new QCheckBox("Start minimized", this);
  FStartMinimizedBox->setGeometry(x, 148, 300, 20);

  TVela_gradient* band = MakeGradientPanel(this, gsHorizontal);
  band->setGeometry(0, kClientHeight - 40, kClientWidth, 40);
  FApplyButton = MakeGradientButton(band, "Apply");
  FApplyButton->move(kClientWidth - x - 2 * kButtonWidth - 8, 9);
  FCancelButton = MakeGradientButton(band, "Cancel");
  FCancelButton->move(kClientWidth - x - kButtonWidth, 9);

  // Both must be set before the first showing, because filling the autostart box there can already
  // write the entry from them.
  ProgramFile = ExecutablePath();
  ProgramArguments = DataFolderArguments();

  connect(FPortEdit, &QLineEdit::textChanged, this, &TSettingsDialog::PortChanged);
  // Like the design's check box, a change made while filling the dialog
  // counts as a click too.
  connect(FStartWithSystemBox, &QCheckBox::toggled, this, &TSettingsDialog::StartWithSystemClick);
  FBrowseButton->OnClick = [this](QObject*) { BrowseLogFile(); };
  FApplyButton->OnClick = [this](QObject*) { Apply(); };
  FCancelButton->OnClick = [this](QObject*) { Cancel(); };

  FormCreate();
}

TSettingsDialog::~TSettingsDialog() {
  FormDestroy();
}

void TSettingsDialog::FormCreate() {
  RestoreDialogPlace(this, kSection, kSection);
}

void TSettingsDialog::FormDestroy() {
  if (FShown) StoreDialogPlace(this, kSection, kSection);  // never placed: nothing to keep
}

void TSettingsDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A dialog hidden and shown again keeps what the operator has typed; this event fills the fields
  // on the first showing alone.
  if (FShown) return;
  FShown = true;
  FormShow();
}

void TSettingsDialog::FormShow() {
  FPortEdit->SetText(std::to_string(GetPort()));
  // The box starts unticked, so an existing entry makes this a change: StartWithSystemClick runs
  // and writes the entry again with the current program and arguments.
  FStartWithSystemBox->setChecked(FAutostart.IsInRun(kRunValueName));
  FListenAtStartBox->setChecked(GetStartOnStartup());
  FStartMinimizedBox->setChecked(GetStartMinimized());
  FLogFileEdit->SetText(GetLogFile());
  FLogLinesEdit->SetText(std::to_string(GetLogMaxLines()));
}

void TSettingsDialog::PortChanged() {
  // An emptied field is a number half retyped; the last port stays in the settings until a digit
  // arrives.
  if (FPortEdit->Text().empty()) return;
  const int64_t port = FPortEdit->AsInteger();
  if (port == 21 || port == 80) {
    // The new text runs this handler again.
    FPortEdit->SetText(port == 21 ? "22" : "81");
    FBoxes.Inform(this, kReservedNotice);
  }
  // Reads the field anew instead of using port, which may hold the reserved number. For 80 the
  // nested call stores 81 first, and this line stores the field's value again after the notice.
  SetPort(ToInt32(FPortEdit->AsInteger()));
}

void TSettingsDialog::StartWithSystemClick() {
  if (FStartWithSystemBox->isChecked()) {
    if (!FAutostart.AddToRun(kRunValueName, ProgramFile, ProgramArguments))
      FBoxes.ShowError(this, kRunError);
  } else {
    FAutostart.RemoveFromRun(kRunValueName);
  }
}

void TSettingsDialog::BrowseLogFile() {
  TFileDialogRequest r;
  r.Title = "Save As";
  r.Filter = kLogFilter;
  r.DefaultExt = "txt";
  const std::string current = FLogFileEdit->Text();
  std::error_code ec;
  if (!current.empty() && PathExists(current))
    r.InitialDir = std::filesystem::absolute(current, ec).parent_path().string();
  // Covers an empty field, a log file that does not exist yet and a path that could not be
  // resolved: the box then opens in the data folder.
  if (r.InitialDir.empty() || ec) r.InitialDir = GetPath();
  if (const auto chosen = FBoxes.SaveFileName(this, r)) FLogFileEdit->SetText(*chosen);
}

void TSettingsDialog::Apply() {
  // The port is absent here because PortChanged has stored it already.
  SetStartOnStartup(FListenAtStartBox->isChecked());
  SetStartMinimized(FStartMinimizedBox->isChecked());
  SetLogFile(FLogFileEdit->Text());
  SetLogMaxLines(ToInt32(FLogLinesEdit->AsInteger()));
  std::string error;
  if (!SaveSettings(&error)) {
    // The values are in the record and are saved again at exit; the dialog
    // stays open so the operator sees that this save did not happen.
    FBoxes.ShowError(this, error);
    return;
  }
  accept();
}

void TSettingsDialog::Cancel() {
  reject();
}
