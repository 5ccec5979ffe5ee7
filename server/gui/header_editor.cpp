#include "server/gui/header_editor.h"

#include <QProxyStyle>
#include <QShowEvent>
#include <algorithm>
#include <cctype>
#include <climits>

#include "pack/Vela_files.h"
#include "platform/fileinfo.h"
#include "server/gui/operator_boxes.h"
#include "server/gui/place_window.h"
#include "server/gui/window_look.h"
#include "server/header_request.h"
#include "server/settings.h"

namespace {

constexpr int kClientWidth = 404;
constexpr int kClientHeight = 167;
// Existing files keep the left edge and the top edge in two sections of
// different spelling; both are read and written as they stand.
constexpr const char* kLeftSection = "heaedereditorwindow";
constexpr const char* kTopSection = "headereditorwindow";

// Shows every character of a masked field as an asterisk, whatever the
// style would draw.
class TAsteriskStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

Tfileheadereditor::Tfileheadereditor(TOperatorBoxes& boxes, QWidget* parent)
    : QDialog(parent), FBoxes(boxes) {
  setWindowTitle("Header Editor");
  SetWindowLook(this);
  SetFixedWindowSize(*this, QSize(kClientWidth, kClientHeight), false);

  const int x = 14, field = 90;
  MakeText(this, "Header:", QRect(x, 12, 72, 18));
  Vela_edit1 = MakeEntryField(this, mTextEdit, QRect(field, 10, kClientWidth - x - field, 22));
  MakeText(this, "Root:", QRect(x, 40, 72, 18));
  Vela_edit2 = MakeEntryField(this, mTextEdit,
                              QRect(field, 38, kClientWidth - x - field - kButtonWidth - 6, 22));
  Vela_grbutton1 = MakeGradientButton(this, "Browse");
  Vela_grbutton1->move(kClientWidth - x - kButtonWidth, 38);
  MakeText(this, "Password:", QRect(x, 68, 72, 18));
  Vela_edit3 = MakeEntryField(this, mTextEdit, QRect(field, 66, 150, 22), kOptionalField);
  auto* asterisks = new TAsteriskStyle;
  asterisks->setParent(this);
  Vela_edit3->setStyle(asterisks);
  Vela_edit3->setEchoMode(QLineEdit::Password);
  MakeText(this, "(optional)", QRect(field + 158, 68, 120, 18), clGray);
  MakeText(this, "Limit Cnt:", QRect(x, 96, 72, 18));
  Vela_edit4 = MakeEntryField(this, mNumEdit, QRect(field, 94, 80, 22), kOptionalField);
  MakeText(this, "(optional, -1 = not used)", QRect(field + 88, 96, 200, 18), clGray);

  TVela_gradient* band = MakeGradientPanel(this, gsHorizontal);
  band->setGeometry(0, kClientHeight - 40, kClientWidth, 40);
  Vela_grbutton2 = MakeGradientButton(band, "Apply");
  Vela_grbutton2->move(kClientWidth - x - 2 * kButtonWidth - 8, 9);
  Vela_grbutton3 = MakeGradientButton(band, "Cancel");
  Vela_grbutton3->move(kClientWidth - x - kButtonWidth, 9);

  Vela_grbutton1->OnClick = [this](QObject*) { Vela_grbutton1Click(); };
  Vela_grbutton2->OnClick = [this](QObject*) { Vela_grbutton2Click(); };
  Vela_grbutton3->OnClick = [this](QObject*) { Vela_grbutton3Click(); };

  FormCreate();
}

Tfileheadereditor::~Tfileheadereditor() {
  FormDestroy();
}

void Tfileheadereditor::FormCreate() {
  RestoreDialogPlace(this, kLeftSection, kTopSection);
}

void Tfileheadereditor::FormDestroy() {
  if (FShown) StoreDialogPlace(this, kLeftSection, kTopSection);  // never placed: nothing to keep
}

void Tfileheadereditor::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (FShown) return;
  FShown = true;
  FormShow();
}

void Tfileheadereditor::FormShow() {
  Vela_edit1->SetText(HeaderName);
  Vela_edit2->SetText(Root);
  Vela_edit3->SetText(Password);
  Vela_edit4->SetText(std::to_string(Limit));
  Applied = false;
}

void Tfileheadereditor::Vela_grbutton1Click() {
  const std::string root = Vela_edit2->Text();
  std::string start = GetPath();
  if (!root.empty() && IsDirectory(root)) {
    const std::string folder = FolderPart(root);
    if (!folder.empty()) start = folder;
  }
  const std::string chosen = FBoxes.BrowseForFolder("Select directory", start, true);
  if (!chosen.empty()) Vela_edit2->SetText(chosen);
}

void Tfileheadereditor::Vela_grbutton2Click() {
  // What the header list file cannot keep as typed would come back changed
  // at the next start (a password in quotes loses them and locks its clients
  // out), so it is refused here as the command line refuses it. An empty
  // name is left to the command, which adds nothing for it.
  std::string problem;
  const std::string name = Vela_edit1->Text();
  if (name.find("||") != std::string::npos)
    problem = "the header name holds \"||\", which the header list uses to mark its columns";
  if (problem.empty()) problem = StoredTextProblem("the header name", name);
  if (problem.empty()) problem = StoredTextProblem("the root directory", Vela_edit2->Text());
  if (problem.empty()) problem = StoredTextProblem("the password", Vela_edit3->Text());
  if (!problem.empty()) {
    problem[0] = char(std::toupper(static_cast<unsigned char>(problem[0])));
    FBoxes.ShowError(this, problem + ".");
    return;
  }
  HeaderName = name;
  Root = Vela_edit2->Text();
  Password = Vela_edit3->Text();
  Limit = Vela_edit4->Text().empty()
              ? -1
              : int32_t(std::clamp<int64_t>(Vela_edit4->AsInteger(), INT32_MIN, INT32_MAX));
  Applied = true;
  accept();
}

void Tfileheadereditor::Vela_grbutton3Click() {
  reject();
}
