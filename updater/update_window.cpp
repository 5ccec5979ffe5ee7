#include "updater/update_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QShowEvent>
#include <QTimer>

#include "widgets/Vela_grbutton.h"
#include "widgets/Vela_listbox.h"
#include "widgets/Vela_progressbar.h"
#include "widgets/suite_look.h"

namespace {

constexpr int kClientWidth = 489;
constexpr int kClientHeight = 187;

// The suite's font (widgets/suite_look.h), as the server's windows use it.
TFont FormFont(int pixels, TColor color, bool bold = false) {
  TFont f = SuiteFont(pixels, color);
  f.Font.setBold(bold);
  return f;
}

}  // namespace

Tf_update::Tf_update(TSessionConfig config, bool autoStart)
    : QWidget(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint),
      FAutoStart(autoStart) {
  setWindowTitle(ToQ(config.Params.Caption));
  setWindowIcon(UpdaterIcon());
  SetFixedWindowSize(*this, QSize(kClientWidth, kClientHeight), true);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setFont(FormFont(11, clBlack).Font);

  Label1 = new QLabel("Progress:", this);
  Label1->setGeometry(8, 6, 200, 16);

  Vela_listbox1 = new TVela_listbox(this);
  Vela_listbox1->setGeometry(8, 24, kClientWidth - 16, 7 * 16 + 2);
  Vela_listbox1->SetItemHeight(16);
  Vela_listbox1->SetLineColoring(true);
  Vela_listbox1->SetFont(FormFont(11, clBlack));
  Vela_listbox1->SetFontSelected(FormFont(11, clBlack));
  // A log to read, not a list to pick from: no focus frame on its first row.
  Vela_listbox1->setFocusPolicy(Qt::NoFocus);

  Vela_progressbar1 = new TVela_progressbar_early(this);
  Vela_progressbar1->setGeometry(8, 148, kClientWidth - 16 - 80, 29);
  Vela_progressbar1->SetMin(0);
  Vela_progressbar1->SetMax(100);
  Vela_progressbar1->SetColorStart(clLime);
  Vela_progressbar1->SetColorEnd(clRed);
  Vela_progressbar1->SetColorBack(clBlack);
  Vela_progressbar1->SetFont(FormFont(12, clWhite, true));

  Vela_grbutton4 = new TVela_grbutton(this);
  Vela_grbutton4->setGeometry(kClientWidth - 8 - 72, 148, 72, 29);
  Vela_grbutton4->SetCaption("Close");
  Vela_grbutton4->OnClick = [this](QObject*) { close(); };

  FSession = std::make_unique<TUpdateSession>(*this, std::move(config));
}

Tf_update::~Tf_update() = default;

void Tf_update::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A window coming back from the minimised state is no new showing: the
  // session that ran (or runs) stays the only one.
  if (e->spontaneous()) return;
  FStarted = false;
  // Window managers differ in whether and when they activate a new window;
  // the session starts once the window is up either way.
  if (FAutoStart) QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void Tf_update::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && FAutoStart)
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void Tf_update::FormActivate() {
  if (FStarted || !isVisible()) return;
  FStarted = true;
  FSession->Run();
  // A started installer replaces the updater.
  if (FSession->Launched()) close();
}

void Tf_update::closeEvent(QCloseEvent* e) {
  FSession->Cancel();
  e->accept();
}

void Tf_update::ClearLog() {
  Vela_listbox1->clear();
}

void Tf_update::AddLogLine(const std::string& line) {
  Vela_listbox1->insertItem(0, ToQ(line));
}

void Tf_update::SetProgressCaption(const std::string& caption) {
  Vela_progressbar1->SetCaption(caption);
}

void Tf_update::SetProgressMax(double max) {
  Vela_progressbar1->SetMax(max);
}

double Tf_update::ProgressMax() const {
  return Vela_progressbar1->Max();
}

void Tf_update::SetProgressPosition(double position) {
  Vela_progressbar1->SetPosition(position);
}

QMessageBox::StandardButton Tf_update::Box(QMessageBox::Icon icon, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton byDefault) {
  QMessageBox box(icon, windowTitle(), text, buttons, this);
  // The server's message is shown as it was written, never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(byDefault);
  MakeRoomForTitle(box);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Tf_update::ShowMessage(const std::string& text) {
  QString shown = ToQ(text);
  shown.remove('\r');
  Box(QMessageBox::Information, shown.trimmed(), QMessageBox::Ok, QMessageBox::Ok);
}

void Tf_update::ShowError(const std::string& text) {
  Box(QMessageBox::Critical, ToQ(text), QMessageBox::Ok, QMessageBox::Ok);
}

std::optional<std::string> Tf_update::AskSaveFile(const std::string& proposed) {
  QFileDialog dialog(this, windowTitle());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The session replaces an existing file itself and says so in the log.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setHistory({});
  const QFileInfo info(ToQ(proposed));
  dialog.setDirectory(info.absolutePath());
  dialog.selectFile(info.fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return FromQ(dialog.selectedFiles().first());
}

bool Tf_update::AskYesNo(const std::string& question) {
  return Box(QMessageBox::Question, ToQ(question), QMessageBox::Yes | QMessageBox::No,
             QMessageBox::Yes) == QMessageBox::Yes;
}

void Tf_update::ProcessEvents() {
  QApplication::processEvents();
}
