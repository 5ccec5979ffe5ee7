#include "server/gui/header_editor.h"

#include <QProxyStyle>
#include <QShowEvent>
#include <algorithm>
#include <cctype>
#include <climits>

#include "pack/Vela_files.h"
#include "platform/fileinfo.h"
#include "server/control/header_request.h"
#include "server/gui/operator_boxes.h"
#include "server/gui/place_window.h"
#include "server/gui/window_look.h"
#include "server/state/settings.h"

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

THeaderEditor::THeaderEditor(TOperatorBoxes& boxes, QWidget* parent)
    : QDialog(parent), FBoxes(boxes) {
  setWindowTitle("Header Editor");
  SetWindowLook(this);
  SetFixedWindowSize(*this, QSize(kClientWidth, kClientHeight), false);

  const int x = 14, field = 90;
  MakeText(this, "Header:", QRect(x, 12, 72, 18));
  FNameEdit = MakeEntryField(this, mTextEdit, QRect(field, 10, kClientWidth - x - field, 22));
  MakeText(this, "Root:", QRect(x, 40, 72, 18));
  FRootEdit = MakeEntryField(this, mTextEdit,
                             QRect(field, 38, kClientWidth - x - field - kButtonWidth - 6, 22));
  FBrowseButton = MakeGradientButton(this, "Browse");
  FBrowseButton->move(kClientWidth - x - kButtonWidth, 38);
  MakeText(this, "Password:", QRect(x, 68, 72, 18));
  FPasswordEdit = MakeEntryField(this, mTextEdit, QRect(field, 66, 150, 22), kOptionalField);
  auto* asterisks = new TAsteriskStyle;
  asterisks->setParent(this);
  FPasswordEdit->setStyle(asterisks);
  FPasswordEdit->setEchoMode(QLineEdit::Password);
  MakeText(this, "(optional)", QRect(field + 158, 68, 120, 18), clGray);
  MakeText(this, "Limit Cnt:", QRect(x, 96, 72, 18));
  FLimitEdit = MakeEntryField(this, mNumEdit, QRect(field, 94, 80, 22), kOptionalField);
  MakeText(this, "(optional, -1 = not used)", QRect(field + 88, 96, 200, 18), clGray);

  TVela_gradient* band = MakeGradientPanel(this, gsHorizontal);
  band->setGeometry(0, kClientHeight - 40, kClientWidth, 40);
  FApplyButton = MakeGradientButton(band, "Apply");
  FApplyButton->move(kClientWidth - x - 2 * kButtonWidth - 8, 9);
  FCancelButton = MakeGradientButton(band, "Cancel");
  FCancelButton->move(kClientWidth - x - kButtonWidth, 9);

  FBrowseButton->OnClick = [this](QObject*) { Browse(); };
  FApplyButton->OnClick = [this](QObject*) { Apply(); };
  FCancelButton->OnClick = [this](QObject*) { Cancel(); };

  FormCreate();
}

THeaderEditor::~THeaderEditor() {
  FormDestroy();
}

void THeaderEditor::FormCreate() {
  RestoreDialogPlace(this, kLeftSection, kTopSection);
}

void THeaderEditor::FormDestroy() {
  if (FShown) StoreDialogPlace(this, kLeftSection, kTopSection);  // never placed: nothing to keep
}

void THeaderEditor::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (FShown) return;
  FShown = true;
  FormShow();
}

void THeaderEditor::FormShow() {
  FNameEdit->SetText(HeaderName);
  FRootEdit->SetText(Root);
  FPasswordEdit->SetText(Password);
  FLimitEdit->SetText(std::to_string(Limit));
  Applied = false;
}

void THeaderEditor::Browse() {
  const std::string root = FRootEdit->Text();
  std::string start = GetPath();
  if (!root.empty() && IsDirectory(root)) {
    const std::string folder = FolderPart(root);
    if (!folder.empty()) start = folder;
  }
  const std::string chosen = FBoxes.BrowseForFolder("Select directory", start, true);
  if (!chosen.empty()) FRootEdit->SetText(chosen);
}

void THeaderEditor::Apply() {
  // What the header list file cannot keep as typed would come back changed
  // at the next start (a password in quotes loses them and locks its clients
  // out), so it is refused here as the command line refuses it. An empty
  // name is left to the command, which adds nothing for it.
  std::string problem;
  const std::string name = FNameEdit->Text();
  if (name.find("||") != std::string::npos)
    problem = "the header name holds \"||\", which the header list uses to mark its columns";
  if (problem.empty()) problem = StoredTextProblem("the header name", name);
  if (problem.empty()) problem = StoredTextProblem("the root directory", FRootEdit->Text());
  if (problem.empty()) problem = StoredTextProblem("the password", FPasswordEdit->Text());
  if (!problem.empty()) {
    problem[0] = char(std::toupper(static_cast<unsigned char>(problem[0])));
    FBoxes.ShowError(this, problem + ".");
    return;
  }
  HeaderName = name;
  Root = FRootEdit->Text();
  Password = FPasswordEdit->Text();
  Limit = FLimitEdit->Text().empty()
              ? -1
              : int32_t(std::clamp<int64_t>(FLimitEdit->AsInteger(), INT32_MIN, INT32_MAX));
  Applied = true;
  accept();
}

void THeaderEditor::Cancel() {
  reject();
}
