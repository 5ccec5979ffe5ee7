#include "server/gui/settings_dialog.h"

#include <QShowEvent>
#include <algorithm>
#include <climits>
#include <filesystem>

#include "platform/fileinfo.h"
#include "server/gui/operator_boxes.h"
#include "server/gui/place_window.h"
#include "server/gui/window_look.h"
#include "server/settings.h"

namespace {

constexpr int kClientWidth = 412;
constexpr int kClientHeight = 222;
constexpr const char* kSection = "settingwindow";
constexpr const char* kLogFilter = "Log files (*.txt)|*.txt";
constexpr const char* kReservedNotice = "Ports 21 and 80 are reserved for Ftp and Web server.";
// What starts the server with the desktop session is an autostart entry.
constexpr const char* kRunError = "Error writing the autostart entry (run on startup).";

int32_t ToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The data folder goes on the entry's command line unless it is the
// program's own, so the server started with the session finds its files.
std::vector<std::string> DataFolderArguments() {
  const std::string folder = GetPath();
  if (folder.empty() || folder == DefaultDataFolder()) return {};
  std::error_code ec;
  std::string full = std::filesystem::absolute(folder, ec).lexically_normal().string();
  if (ec) full = folder;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return {"--data-dir", full};
}

}  // namespace

Tfileserversettings::Tfileserversettings(TOperatorBoxes& boxes, QWidget* parent)
    : QDialog(parent), FBoxes(boxes) {
  setWindowTitle("File Server Settigns");
  SetWindowLook(this);
  SetFixedWindowSize(*this, QSize(kClientWidth, kClientHeight), false);

  const int x = 14, field = 214;
  MakeText(this, "Port to Listen (default 4995):", QRect(x, 14, 196, 18));
  Vela_edit3 = MakeEntryField(this, mNumEdit, QRect(field, 12, 80, 22));
  MakeText(this, "Max lines to log:", QRect(x, 42, 196, 18));
  Vela_edit1 = MakeEntryField(this, mNumEdit, QRect(field, 40, 80, 22));
  Vela_edit2 = MakeEntryField(this, mTextEdit, QRect(x, 72, 280, 22));
  Vela_grbutton2 = MakeGradientButton(this, "browse");
  Vela_grbutton2->move(kClientWidth - x - kButtonWidth, 72);

  CheckBox1 = new QCheckBox("Start with the desktop session", this);
  CheckBox1->setGeometry(x, 104, 300, 20);
  CheckBox2 = new QCheckBox("Start Listening on Startup", this);
  CheckBox2->setGeometry(x, 126, 300, 20);
  CheckBox3 = new QCheckBox("Start minimized", this);
  CheckBox3->setGeometry(x, 148, 300, 20);

  TVela_gradient* band = MakeGradientPanel(this, gsHorizontal);
  band->setGeometry(0, kClientHeight - 40, kClientWidth, 40);
  Vela_grbutton4 = MakeGradientButton(band, "Apply");
  Vela_grbutton4->move(kClientWidth - x - 2 * kButtonWidth - 8, 9);
  Vela_grbutton1 = MakeGradientButton(band, "Cancel");
  Vela_grbutton1->move(kClientWidth - x - kButtonWidth, 9);

  ProgramFile = ExecutablePath();
  ProgramArguments = DataFolderArguments();

  connect(Vela_edit3, &QLineEdit::textChanged, this, &Tfileserversettings::Vela_edit3Change);
  // Like the design's check box, a change made while filling the dialog
  // counts as a click too.
  connect(CheckBox1, &QCheckBox::toggled, this, &Tfileserversettings::CheckBox1Click);
  Vela_grbutton2->OnClick = [this](QObject*) { Vela_grbutton2Click(); };
  Vela_grbutton4->OnClick = [this](QObject*) { Vela_grbutton4Click(); };
  Vela_grbutton1->OnClick = [this](QObject*) { Vela_grbutton1Click(); };

  FormCreate();
}

Tfileserversettings::~Tfileserversettings() {
  FormDestroy();
}

void Tfileserversettings::FormCreate() {
  RestoreDialogPlace(this, kSection, kSection);
}

void Tfileserversettings::FormDestroy() {
  if (FShown) StoreDialogPlace(this, kSection, kSection);  // never placed: nothing to keep
}

void Tfileserversettings::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (FShown) return;
  FShown = true;
  FormShow();
}

void Tfileserversettings::FormShow() {
  Vela_edit3->SetText(std::to_string(GetPort()));
  CheckBox1->setChecked(Vela_registry1.IsInRun(kRunValueName));
  CheckBox2->setChecked(GetStartOnStartup());
  CheckBox3->setChecked(GetStartMinimized());
  Vela_edit2->SetText(GetLogFile());
  Vela_edit1->SetText(std::to_string(GetLogMaxLines()));
}

void Tfileserversettings::Vela_edit3Change() {
  if (Vela_edit3->Text().empty()) return;
  const int64_t port = Vela_edit3->AsInteger();
  if (port == 21 || port == 80) {
    // The new text runs this handler again.
    Vela_edit3->SetText(port == 21 ? "22" : "81");
    FBoxes.Inform(this, kReservedNotice);
  }
  SetPort(ToInt32(Vela_edit3->AsInteger()));
}

void Tfileserversettings::CheckBox1Click() {
  if (CheckBox1->isChecked()) {
    if (!Vela_registry1.AddToRun(kRunValueName, ProgramFile, ProgramArguments))
      FBoxes.ShowError(this, kRunError);
  } else {
    Vela_registry1.RemoveFromRun(kRunValueName);
  }
}

void Tfileserversettings::Vela_grbutton2Click() {
  TFileDialogRequest r;
  r.Title = "Save As";
  r.Filter = kLogFilter;
  r.DefaultExt = "txt";
  const std::string current = Vela_edit2->Text();
  std::error_code ec;
  if (!current.empty() && PathExists(current))
    r.InitialDir = std::filesystem::absolute(current, ec).parent_path().string();
  if (r.InitialDir.empty() || ec) r.InitialDir = GetPath();
  if (const auto chosen = FBoxes.SaveFileName(this, r)) Vela_edit2->SetText(*chosen);
}

void Tfileserversettings::Vela_grbutton4Click() {
  SetStartOnStartup(CheckBox2->isChecked());
  SetStartMinimized(CheckBox3->isChecked());
  SetLogFile(Vela_edit2->Text());
  SetLogMaxLines(ToInt32(Vela_edit1->AsInteger()));
  std::string error;
  if (!SaveSettings(&error)) {
    // The values are in the record and are saved again at exit; the dialog
    // stays open so the operator sees that this save did not happen.
    FBoxes.ShowError(this, error);
    return;
  }
  accept();
}

void Tfileserversettings::Vela_grbutton1Click() {
  reject();
}
