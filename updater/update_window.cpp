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

TUpdaterWindow::TUpdaterWindow(TSessionConfig config, bool autoStart)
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

  FProgressTitle = new QLabel("Progress:", this);
  FProgressTitle->setGeometry(8, 6, 200, 16);

  FLogList = new TVela_listbox(this);
  FLogList->setGeometry(8, 24, kClientWidth - 16, 7 * 16 + 2);
  FLogList->SetItemHeight(16);
  FLogList->SetLineColoring(true);
  FLogList->SetFont(FormFont(11, clBlack));
  FLogList->SetFontSelected(FormFont(11, clBlack));
  // A log to read, not a list to pick from: no focus frame on its first row.
  FLogList->setFocusPolicy(Qt::NoFocus);

  FProgressBar = new TVela_progressbar_early(this);
  FProgressBar->setGeometry(8, 148, kClientWidth - 16 - 80, 29);
  FProgressBar->SetMin(0);
  FProgressBar->SetMax(100);
  FProgressBar->SetColorStart(clLime);
  FProgressBar->SetColorEnd(clRed);
  FProgressBar->SetColorBack(clBlack);
  FProgressBar->SetFont(FormFont(12, clWhite, true));

  FCloseButton = new TVela_grbutton(this);
  FCloseButton->setGeometry(kClientWidth - 8 - 72, 148, 72, 29);
  FCloseButton->SetCaption("Close");
  FCloseButton->OnClick = [this](QObject*) { close(); };

  FSession = std::make_unique<TUpdateSession>(*this, std::move(config));
}

TUpdaterWindow::~TUpdaterWindow() = default;

void TUpdaterWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A window coming back from the minimised state is no new showing: the
  // session that ran (or runs) stays the only one.
  if (e->spontaneous()) return;
  FStarted = false;
  // Window managers differ in whether and when they activate a new window;
  // the session starts once the window is up either way.
  if (FAutoStart) QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TUpdaterWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && FAutoStart)
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TUpdaterWindow::FormActivate() {
  if (FStarted || !isVisible()) return;
  FStarted = true;
  FSession->Run();
  // A started installer replaces the updater.
  if (FSession->Launched()) close();
}

void TUpdaterWindow::closeEvent(QCloseEvent* e) {
  FSession->Cancel();
  e->accept();
}

void TUpdaterWindow::ClearLog() {
  FLogList->clear();
}

void TUpdaterWindow::AddLogLine(const std::string& line) {
  FLogList->insertItem(0, ToQ(line));
}

void TUpdaterWindow::SetProgressCaption(const std::string& caption) {
  FProgressBar->SetCaption(caption);
}

void TUpdaterWindow::SetProgressMax(double max) {
  FProgressBar->SetMax(max);
}

double TUpdaterWindow::ProgressMax() const {
  return FProgressBar->Max();
}

void TUpdaterWindow::SetProgressPosition(double position) {
  FProgressBar->SetPosition(position);
}

QMessageBox::StandardButton TUpdaterWindow::Box(QMessageBox::Icon icon, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton byDefault) {
  QMessageBox box(icon, windowTitle(), text, buttons, this);
  // The server's message is shown as it was written, never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(byDefault);
  MakeRoomForTitle(box);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void TUpdaterWindow::ShowMessage(const std::string& text) {
  QString shown = ToQ(text);
  shown.remove('\r');
  Box(QMessageBox::Information, shown.trimmed(), QMessageBox::Ok, QMessageBox::Ok);
}

void TUpdaterWindow::ShowError(const std::string& text) {
  Box(QMessageBox::Critical, ToQ(text), QMessageBox::Ok, QMessageBox::Ok);
}

std::optional<std::string> TUpdaterWindow::AskSaveFile(const std::string& proposed) {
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

bool TUpdaterWindow::AskYesNo(const std::string& question) {
  return Box(QMessageBox::Question, ToQ(question), QMessageBox::Yes | QMessageBox::No,
             QMessageBox::Yes) == QMessageBox::Yes;
}

void TUpdaterWindow::ProcessEvents() {
  QApplication::processEvents();
}
