#include "server/gui/main_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cctype>

#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/formatsettings.h"
#include "platform/inifile.h"
#include "server/application.h"
#include "server/gui/header_editor.h"
#include "server/gui/place_window.h"
#include "server/gui/settings_dialog.h"
#include "server/gui/tray_images.h"
#include "server/gui/update_dialog.h"
#include "server/header_list_file.h"
#include "server/header_operations.h"
#include "server/header_table.h"
#include "server/log_queue.h"
#include "server/settings.h"
#include "server/statistics.h"
#include "server/transfer_table.h"

namespace {

constexpr int kClientWidth = 807;
constexpr int kClientHeight = 286;
constexpr int kStatusBarHeight = 21;
constexpr int kPanelWidth = kButtonWidth + 8;

const char* const kHeaderColumns[] = {"Header",       "Root directory", "Count",     "Total",
                                      "Last address", "Last time",      "Last file", "Last Action"};
// Every column, "Last Action" too, inside the list at the window's first
// size.
const int kHeaderWidths[] = {100, 140, 45, 45, 90, 115, 85, 80};
const char* const kTransferColumns[] = {"Filename", "Pos", "Size", "Speed", "Time Left"};
const int kTransferWidths[] = {200, 90, 90, 90, 90};

QHeaderView* MakeHeader(QWidget* parent, const char* const* titles, const int* widths, int n) {
  auto* header = new QHeaderView(Qt::Horizontal, parent);
  auto* model = new QStandardItemModel(0, n, header);
  QStringList labels;
  for (int i = 0; i < n; ++i) labels << titles[i];
  model->setHorizontalHeaderLabels(labels);
  header->setModel(model);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setHighlightSections(false);
  header->setMinimumSectionSize(10);
  for (int i = 0; i < n; ++i) header->resizeSection(i, widths[i]);
  header->setFixedHeight(18);
  return header;
}

TVela_listbox* MakeList(QWidget* parent) {
  auto* list = new TVela_listbox(parent);
  list->SetFont(WindowFont());
  list->SetFontMouseOver(WindowFont());
  list->SetFontSelected(WindowFont());
  list->SetFontDisabled(WindowFont(11, clGray));
  list->SetItemHeight(16);
  list->SetLineColoring(true);
  list->SetLineColorOdd(clBtnFace);
  list->SetLineColorEven(clWhite);
  list->SetLineColorSelected(clYellow);
  list->SetColumnSeparator("||");
  list->setFrameShape(QFrame::NoFrame);
  return list;
}

// Keeps the list's scroll position while its rows are replaced.
void RefillKeepingSelection(TVela_listbox* list, const std::vector<std::string>& lines) {
  const int selected = list->ItemIndex();
  const int vertical = list->verticalScrollBar()->value();
  const int horizontal = list->horizontalScrollBar()->value();
  list->SetItems(lines);
  if (selected < list->Count()) list->SetItemIndex(selected);
  list->verticalScrollBar()->setValue(vertical);
  list->horizontalScrollBar()->setValue(horizontal);
}

}  // namespace

TFTarnhold::TFTarnhold(TServerApp& app, std::unique_ptr<TTrayShell> shell, QWidget* parent)
    : QWidget(parent), FApp(app) {
  setWindowTitle("Tarnhold");
  setFont(WindowFont().Font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  for (int i = 0; i < kTrayImageCount; ++i) ImageList1[size_t(i)] = TrayIcon(i);
  setWindowIcon(ImageList1[tiStopped]);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildPages();
  BuildStatusBar();
  layout->addWidget(PageControl1, 1);
  layout->addWidget(Vela_statusbar1);
  BuildTray(std::move(shell));
  resize(kClientWidth, kClientHeight);

  Boxes = MakeQtOperatorBoxes();
  // An installer the self-update started replaces the program, which ends
  // through its shut-down like any other close, so nothing of this run is
  // lost.
  SetUpdateDialog([this](QWidget* owner) {
    if (RunUpdateDialog(owner, *Boxes)) close();
  });

  FormCreate();
  Timer1.setInterval(kTimerInterval);
  connect(&Timer1, &QTimer::timeout, this, &TFTarnhold::Timer1Timer);
  Timer1.start();
}

TFTarnhold::~TFTarnhold() {
  FormDestroy();
  // The tray icon talks to the window while it goes; it goes first.
  delete Vela_trayicon1;
  Vela_trayicon1 = nullptr;
}

// --- layout ---

TVela_gradient* TFTarnhold::Panel(QWidget* page) {
  TVela_gradient* panel = MakeGradientPanel(page, gsVertical);
  panel->setFixedWidth(kPanelWidth);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(4, 6, 4, 6);
  column->setSpacing(2);
  return panel;
}

TVela_grbutton* TFTarnhold::Button(QWidget* panel, const char* caption, const char* hint,
                                   void (TFTarnhold::*click)()) {
  TVela_grbutton* b = MakeGradientButton(panel, caption, hint);
  b->OnClick = [this, click](QObject*) { (this->*click)(); };
  static_cast<QVBoxLayout*>(panel->layout())->addWidget(b);
  return b;
}

QWidget* TFTarnhold::ListView(QWidget* page, const char* const* titles, const int* widths, int n,
                              QHeaderView*& header, TVela_listbox*& list,
                              void (TFTarnhold::*sectionResize)(int, int)) {
  auto* view = new QWidget(page);
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header = MakeHeader(view, titles, widths, n);
  list = MakeList(view);
  list->SetColumnWidths(header);
  column->addWidget(header);
  column->addWidget(list, 1);
  connect(header, &QHeaderView::sectionResized, this,
          [this, sectionResize](int i, int, int w) { (this->*sectionResize)(i, w); });
  header->installEventFilter(this);  // its resizing
  // The titles move with the list when it scrolls sideways.
  connect(list->horizontalScrollBar(), &QScrollBar::valueChanged, header, &QHeaderView::setOffset);
  return view;
}

void TFTarnhold::BuildPages() {
  PageControl1 = new QTabWidget(this);
  PageControl1->setTabPosition(QTabWidget::South);
  PageControl1->setMinimumWidth(265);
  PageControl1->setDocumentMode(true);
  PageControl1->addTab(BuildLogPage(), "System Log");
  PageControl1->addTab(BuildServerPage(), "File Server");
  PageControl1->addTab(BuildTransfersPage(), "Transfers");
  PageControl1->addTab(BuildAboutPage(), "About..");
}

namespace {
QHBoxLayout* PageRow(QWidget* page) {
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  return row;
}
}  // namespace

QWidget* TFTarnhold::BuildLogPage() {
  TabSheet1 = new QWidget;
  auto* row = PageRow(TabSheet1);
  Vela_gradient1 = Panel(TabSheet1);
  Vela_grbutton4 =
      Button(Vela_gradient1, "Clear", "Clear visible Log Lines", &TFTarnhold::Vela_grbutton4Click);
  static_cast<QVBoxLayout*>(Vela_gradient1->layout())->addStretch(1);
  Vela_richedit1 = new TVela_richedit(TabSheet1);
  Vela_richedit1->setReadOnly(true);
  Vela_richedit1->setLineWrapMode(QTextEdit::NoWrap);
  Vela_richedit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Vela_richedit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Vela_richedit1->setFrameShape(QFrame::NoFrame);
  Vela_richedit1->SetSearchType(stMatchCase);
  Vela_richedit1->SetMaxLines(0);
  Vela_richedit1->setFont(WindowFont().Font);
  Vela_richedit1->document()->setDefaultFont(WindowFont().Font);
  row->addWidget(Vela_gradient1);
  row->addWidget(Vela_richedit1, 1);
  return TabSheet1;
}

QWidget* TFTarnhold::BuildServerPage() {
  TabSheet2 = new QWidget;
  auto* row = PageRow(TabSheet2);
  Vela_gradient2 = Panel(TabSheet2);
  QWidget* p = Vela_gradient2;
  using T = TFTarnhold;
  Vela_grbutton19 =
      Button(p, "Add", "Add new header to Check for Updates For", &T::Vela_grbutton19Click);
  Vela_grbutton20 = Button(p, "Modify", "Modify selected Header", &T::Vela_grbutton20Click);
  Vela_grbutton21 =
      Button(p, "Delete", "Delete selected Header form the List", &T::Vela_grbutton21Click);
  Vela_grbutton5 = Button(p, "Reset", "", &T::Vela_grbutton5Click);
  Vela_grbutton2 = Button(p, "Import All", "", &T::Vela_grbutton2Click);
  Vela_grbutton3 =
      Button(p, "Export All", "Export all headers to selected file", &T::Vela_grbutton3Click);
  static_cast<QVBoxLayout*>(p->layout())->addStretch(1);
  Vela_grbutton24 =
      Button(p, "Settings", "View or Modify File Server Settings", &T::Vela_grbutton24Click);
  Vela_grbutton22 = Button(p, "Start Server", "Start Listening", &T::Vela_grbutton22Click);
  Vela_grbutton23 = Button(p, "Stop Server", "Stop Listening", &T::Vela_grbutton23Click);

  QWidget* view = ListView(TabSheet2, kHeaderColumns, kHeaderWidths, 8, HeaderControl1,
                           Vela_listbox3, &T::HeaderControl1SectionResize);
  HeaderControl1->setSectionsClickable(true);
  connect(HeaderControl1, &QHeaderView::sectionClicked, this,
          &TFTarnhold::HeaderControl1SectionClick);
  row->addWidget(Vela_gradient2);
  row->addWidget(view, 1);
  return TabSheet2;
}

QWidget* TFTarnhold::BuildTransfersPage() {
  TabSheet3 = new QWidget;
  auto* row = PageRow(TabSheet3);
  Vela_gradient3 = Panel(TabSheet3);
  static_cast<QVBoxLayout*>(Vela_gradient3->layout())->addStretch(1);
  QWidget* view = ListView(TabSheet3, kTransferColumns, kTransferWidths, 5, HeaderControl4,
                           Vela_listbox4, &TFTarnhold::HeaderControl4SectionResize);
  HeaderControl4->setSectionsClickable(false);  // the transfer list is not sorted
  // The last title takes the rest of the width, so the title bar spans the
  // list (these widths are not kept in the placement file).
  HeaderControl4->setStretchLastSection(true);
  row->addWidget(Vela_gradient3);
  row->addWidget(view, 1);
  return TabSheet3;
}

QWidget* TFTarnhold::BuildAboutPage() {
  TabSheet4 = new QWidget;
  auto* row = PageRow(TabSheet4);
  Vela_gradient4 = Panel(TabSheet4);
  QWidget* p = Vela_gradient4;
  using T = TFTarnhold;
  Vela_grbutton10 = Button(p, "Update", "Check for Updates", &T::Vela_grbutton10Click);
  Vela_grbutton1 =
      Button(p, "Home Page", "Open products Home Page into Browser", &T::Vela_grbutton1Click);
  Vela_grbutton7 = Button(p, "Data Folder", "", &T::Vela_grbutton7Click);
  static_cast<QVBoxLayout*>(p->layout())->addStretch(1);
  Vela_grbutton6 = Button(p, "Clear Stats", "", &T::Vela_grbutton6Click);

  auto* area = new QWidget(TabSheet4);
  const int x = 16;
  LabelProduct = new TVela_label(area);
  LabelProduct->SetCaption("Tarnhold");
  TFont big = WindowFont(27, clNavy);
  big.Font.setBold(true);
  LabelProduct->SetFont(big);
  TFont shadow = big;
  shadow.Color = clSilver;
  LabelProduct->SetFontShadow(shadow);
  LabelProduct->SetShadow(true);
  LabelProduct->SetShadowOffset(-2);
  LabelProduct->setGeometry(x, 8, 320, 38);

  LabelVersion = MakeText(area, "-", QRect(x, 50, 320, 16));
  LabelFileDate = MakeText(area, "-", QRect(x, 66, 320, 16), clGray);

  const int c0 = x, c1 = x + 100, c2 = x + 250;
  MakeText(area, "This run", QRect(c1, 96, 140, 16), clGray);
  MakeText(area, "Since reset", QRect(c2, 96, 220, 16), clGray);
  MakeText(area, "Online:", QRect(c0, 114, 95, 16));
  LabelOnlineRun = MakeText(area, "-", QRect(c1, 114, 145, 16), clNavy);
  LabelOnlineReset = MakeText(area, "-", QRect(c2, 114, 220, 16), clNavy);
  LabelOnlinePercent = MakeText(area, "-", QRect(c2, 130, 220, 16), clNavy);
  MakeText(area, "Connections:", QRect(c0, 150, 95, 16));
  LabelConnectionsRun = MakeText(area, "-", QRect(c1, 150, 145, 16), clNavy);
  LabelConnectionsTotal = MakeText(area, "-", QRect(c2, 150, 220, 16), clNavy);
  MakeText(area, "Downloaded:", QRect(c0, 168, 95, 16));
  LabelBytesRun = MakeText(area, "-", QRect(c1, 168, 145, 16), clNavy);
  LabelBytesTotal = MakeText(area, "-", QRect(c2, 168, 220, 16), clNavy);

  row->addWidget(Vela_gradient4);
  row->addWidget(area, 1);

  return TabSheet4;
}

void TFTarnhold::BuildStatusBar() {
  Vela_statusbar1 = new TVela_statusbar(this);
  // At least kStatusBarHeight, and as high as its panels need at the font
  // in use, so none is cut off at the bottom.
  Vela_statusbar1->setMinimumHeight(kStatusBarHeight);
  Vela_statusbar1->setSizeGripEnabled(false);
  auto panel = [this](const char* text, int width, bool bevel) {
    auto* label = new QLabel(text, Vela_statusbar1);
    label->setFixedWidth(width);
    label->setFrameShape(bevel ? QFrame::Panel : QFrame::NoFrame);
    label->setFrameShadow(QFrame::Sunken);
    // The sunken bevel's light edges in grey: in the window's white they
    // would vanish and leave the panel half drawn.
    QPalette bevelColours = label->palette();
    bevelColours.setColor(QPalette::Light, QColor(0xC8, 0xC8, 0xC8));
    label->setPalette(bevelColours);
    label->setIndent(3);
    Vela_statusbar1->addWidget(label);
    return label;
  };
  QLabel* first = panel("File Stopped", 97, true);
  panel("No clients", 100, false);
  panel("", 50, true);

  // The state indicator lies over the first panel.
  Edit1 = new QLineEdit("File Stopped", Vela_statusbar1);
  Edit1->setReadOnly(true);
  Edit1->setFocusPolicy(Qt::NoFocus);
  Edit1->setFrame(true);
  Edit1->setProperty("statusPanel", QVariant::fromValue<QObject*>(first));
  first->installEventFilter(this);
  SetIndicatorColor(255, 128, 128);
}

void TFTarnhold::BuildTray(std::unique_ptr<TTrayShell> shell) {
  PopupMenu1 = new QMenu(this);
  Restore1 = PopupMenu1->addAction("Restore");
  Start1 = PopupMenu1->addAction("Start");
  Stop1 = PopupMenu1->addAction("Stop");
  Exit2 = PopupMenu1->addAction("Exit");
  PopupMenu1->addSeparator();
  Cancel1 = PopupMenu1->addAction("Cancel");  // only closes the menu
  connect(Restore1, &QAction::triggered, this, &TFTarnhold::Restore1Click);
  connect(Start1, &QAction::triggered, this, &TFTarnhold::Start1Click);
  connect(Stop1, &QAction::triggered, this, &TFTarnhold::Stop1Click);
  connect(Exit2, &QAction::triggered, this, &TFTarnhold::Exit2Click);

  Vela_trayicon1 = new TVela_trayicon(this, std::move(shell));
  Vela_trayicon1->SetHintDelay(500);
  Vela_trayicon1->SetAutoShowIcon(true);
  Vela_trayicon1->SetAutoHideIcon(true);
  Vela_trayicon1->SetPopupMenu(PopupMenu1);
  Vela_trayicon1->SetIcon(ImageList1[tiStopped]);
  Vela_trayicon1->OnClick = [this](QObject*) { Restore1Click(); };
  Vela_trayicon1->Loaded();
}

bool TFTarnhold::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Resize || e->type() == QEvent::Move) {
    if (watched == HeaderControl1 && e->type() == QEvent::Resize) HeaderControl1Resize();
    if (watched == HeaderControl4 && e->type() == QEvent::Resize) HeaderControl4Resize();
    if (Edit1 && watched == Edit1->property("statusPanel").value<QObject*>()) {
      const auto* first = static_cast<QWidget*>(watched);
      Edit1->setGeometry(first->x(), 0, 97, Vela_statusbar1->height());
    }
  }
  return QWidget::eventFilter(watched, e);
}

void TFTarnhold::SetIndicatorColor(int red, int green, int blue) {
  QPalette pal = Edit1->palette();
  pal.setColor(QPalette::Base, QColor(red, green, blue));
  pal.setColor(QPalette::Text, Qt::black);
  Edit1->setPalette(pal);
}

// --- start-up ---

void TFTarnhold::FormCreate() {
  FApp.Startup();
  FActivated = false;
  FBuild = FApp.Build();
  LabelVersion->setText(ToQ(FApp.VersionLabel()));
  const TDateTime fileDate = FileDateTimeOf(TServerApp::ProgramFile());
  LabelFileDate->setText(fileDate >= 0 ? ToQ(DateTimeToStrFull(fileDate)) : QString());
  LoadPlacement();
}

void TFTarnhold::LoadPlacement() {
  const TIniFile ini(GetPath() + kPlacementFileName);
  const char* const s = "mainsettings";
  const int width = ini.ReadInteger(s, "width", this->width());
  const int height = ini.ReadInteger(s, "height", this->height());
  if (width > 0 && height > 0) resize(width, height);
  if (ini.ValueExists(s, "top") || ini.ValueExists(s, "left"))
    move(ini.ReadInteger(s, "left", x()), ini.ReadInteger(s, "top", y()));
  const int tab = ini.ReadInteger(s, "tabindex", PageControl1->currentIndex());
  if (tab >= 0 && tab < PageControl1->count()) PageControl1->setCurrentIndex(tab);
  for (int i = 0; i < HeaderControl1->count(); ++i) {
    const int w = ini.ReadInteger("hdr1", "s" + std::to_string(i), HeaderControl1->sectionSize(i));
    if (w >= 0) HeaderControl1->resizeSection(i, w);
  }
  PlaceWindow(this);
}

void TFTarnhold::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (FShown) return;
  FShown = true;
  // The first activation runs once the window is on the screen, so that
  // minimising it acts on a real window.
  QMetaObject::invokeMethod(this, &TFTarnhold::FormActivate, Qt::QueuedConnection);
}

void TFTarnhold::ShowAtStart() {
  if (GetStartMinimized())
    showMinimized();
  else
    show();
}

void TFTarnhold::FormActivate() {
  if (FActivated) return;
  FActivated = true;
  if (GetStartMinimized()) Vela_trayicon1->Minimize();
  // A file that failed to load has been moved aside. The operator hears of
  // it before anything is served from an empty table or fresh figures, and
  // starts the server once the files are seen to.
  if (!FApp.DamagedFiles().empty()) {
    std::string text;
    for (std::string e : FApp.DamagedFiles()) {
      e[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(e[0])));
      text += (text.empty() ? "" : "\n\n") + e + ".";
    }
    if (GetStartOnStartup()) text += "\n\nThe server was not started.";
    Boxes->ShowError(this, text);
    return;
  }
  if (GetStartOnStartup()) StartServer();
}

void TFTarnhold::StartServer() {
  FApp.Server().StartServer();
  FServerStarted = FApp.Server().ServerStarted();
  Edit1->setText(ToQ(FApp.Server().StatusText()));
}

void TFTarnhold::StopServer() {
  FApp.Server().StopServer();
  FServerStarted = FApp.Server().ServerStarted();
  Edit1->setText(ToQ(FApp.Server().StatusText()));
}

// --- the timer ---

void TFTarnhold::SetTrayImage(int index) {
  Vela_trayicon1->SetIcon(ImageList1[size_t(index)]);
  setWindowIcon(ImageList1[size_t(index)]);
}

void TFTarnhold::Timer1Timer() {
  const bool listening = FApp.Server().Active();
  FServerStarted = FApp.Server().ServerStarted();

  // 1. The state indicator and the tray image.
  if (listening) {
    SetIndicatorColor(128, 255, 128);
    if (GetClients() < 1)
      FTrayImage = FTrayImage == 0 ? 1 : 0;
    else
      FTrayImage = 3;
    SetTrayImage(FTrayImage);
  } else if (FTrayImage != 2) {
    SetIndicatorColor(255, 128, 128);
    FTrayImage = 2;
    SetTrayImage(2);
  }

  // 2.-6. The About page's figures.
  LabelOnlineRun->setText(FServerStarted != 0 ? ToQ(DurationToText(Now() - FServerStarted))
                                              : QString("Stopped"));
  LabelOnlinePercent->setText(ToQ(FormatFloat("0.0", GetOnlinePercent()) + "%"));
  LabelOnlineReset->setText(ToQ(DateTimeToStr(GetResetTime())));
  LabelConnectionsRun->setText(QString::number(GetRunConnections()));
  LabelConnectionsTotal->setText(QString::number(GetTotalConnections()));
  LabelBytesRun->setText(ToQ(SizeToText(GetRunBytesWritten())));
  LabelBytesTotal->setText(ToQ(SizeToText(GetTotalBytesWritten())));

  // 7. The tray hint.
  Vela_trayicon1->SetHint(listening ? "FILE Server Running" : "FILE Server Stopped");

  // 8.-9. The lists, keeping the selected row by its index.
  std::vector<std::string> lines;
  GetTransferLines(lines);
  RefillKeepingSelection(Vela_listbox4, lines);
  lines.clear();
  for (const THeaderRow& row : HeaderRows()) lines.push_back(row.Line());
  RefillKeepingSelection(Vela_listbox3, lines);

  // 10. Every queued log line, oldest first.
  TDateTime time = 0;
  std::string text;
  while (TakeLog(time, text)) ShowLogLine(time, text);
}

void TFTarnhold::ShowLogLine(TDateTime time, const std::string& text) {
  TVela_richedit* view = Vela_richedit1;
  view->setUpdatesEnabled(false);
  view->ScrollToBottom();
  // Lines always go to the end: a caret the operator put elsewhere, or text
  // the operator selected, neither moves nor loses anything.
  QTextCursor c(view->document());
  c.movePosition(QTextCursor::End);
  c.beginEditBlock();
  QTextCharFormat f;
  f.setForeground(ColorToQColor(clRed));
  c.insertText(ToQ(DateTimeToStrFull(time)), f);
  f.setForeground(ColorToQColor(clBlack));
  c.insertText("> ", f);
  f.setForeground(ColorToQColor(clNavy));
  c.insertText(ToQ(PrintableText(text)), f);
  c.insertBlock();
  c.endEditBlock();
  view->ScrollToBottom();
  view->setUpdatesEnabled(true);
}

// --- shut-down ---

bool TFTarnhold::SavePlacement(std::string* error) {
  TIniFile ini(GetPath() + kPlacementFileName);
  const char* const s = "mainsettings";
  ini.WriteInteger(s, "top", y());
  ini.WriteInteger(s, "left", x());
  ini.WriteInteger(s, "width", width());
  ini.WriteInteger(s, "height", height());
  ini.WriteInteger(s, "tabindex", PageControl1->currentIndex());
  for (int i = 0; i < HeaderControl1->count(); ++i)
    ini.WriteInteger("hdr1", "s" + std::to_string(i), HeaderControl1->sectionSize(i));
  return ini.UpdateFile(error);
}

bool TFTarnhold::FormDestroy(std::vector<std::string>* errors) {
  if (FDestroyed) return true;
  FDestroyed = true;
  Timer1.stop();
  std::vector<std::string> local;
  std::vector<std::string>& errs = errors ? *errors : local;
  const size_t before = errs.size();
  FApp.StopAndSave(errs);
  FServerStarted = 0;
  std::string error;
  if (!SavePlacement(&error)) errs.push_back(error);
  FApp.Finish(errs);
  return errs.size() == before;
}

void TFTarnhold::closeEvent(QCloseEvent* e) {
  e->accept();
  if (OnClosed) OnClosed();
}

// --- commands ---

void TFTarnhold::Restore1Click() {
  Vela_trayicon1->Restore();
}

void TFTarnhold::Exit2Click() {
  close();
}

void TFTarnhold::HeaderControl1Resize() {
  Vela_listbox3->SetColumnWidths(HeaderControl1);
}

void TFTarnhold::HeaderControl4Resize() {
  Vela_listbox4->SetColumnWidths(HeaderControl4);
}

void TFTarnhold::HeaderControl1SectionResize(int section, int width) {
  Vela_listbox3->SetColumnWidth(section, width);
}

void TFTarnhold::HeaderControl4SectionResize(int section, int width) {
  Vela_listbox4->SetColumnWidth(section, width);
}

namespace {

constexpr const char* kHeaderFileFilter = "Exported Header File (*.efileh)|*.efileh";
constexpr const char* kUpdateHint = "Check for Updates";

}  // namespace

int TFTarnhold::SelectedHeader(THeaderFields& header) const {
  const int index = Vela_listbox3->ItemIndex();
  if (index < 0) return -1;
  const THeaderOutcome located = LocateFileHeader(index, header);
  LogOutcome(located);
  return located.Done ? index : -1;
}

void TFTarnhold::SetUpdateDialog(std::function<void(QWidget* owner)> show) {
  FUpdateDialog = std::move(show);
  const bool available = bool(FUpdateDialog);
  Vela_grbutton10->setEnabled(available);
  Vela_grbutton10->SetEnabled(available);
  Vela_grbutton10->setToolTip(available ? kUpdateHint
                                        : QString(kUpdateHint) + " (not available in this build)");
}

// System Log page.

void TFTarnhold::Vela_grbutton4Click() {
  Vela_richedit1->clear();
}

// File Server page.

void TFTarnhold::Vela_grbutton19Click() {
  Tfileheadereditor editor(*Boxes, this);
  editor.HeaderName = "header";
  editor.Root.clear();
  editor.Password.clear();
  editor.Limit = -1;
  editor.exec();
  if (!editor.Applied) return;
  LogOutcome(AddFileHeader({editor.HeaderName, editor.Root, editor.Password, editor.Limit}));
}

void TFTarnhold::Vela_grbutton20Click() {
  THeaderFields h;
  const int index = SelectedHeader(h);
  if (index < 0) return;
  Tfileheadereditor editor(*Boxes, this);
  editor.HeaderName = h.Name;
  editor.Root = h.Home;
  editor.Password = h.Password;
  editor.Limit = h.Limit;
  editor.exec();
  if (!editor.Applied) return;
  LogOutcome(
      ModifyFileHeader(index, {editor.HeaderName, editor.Root, editor.Password, editor.Limit}));
}

void TFTarnhold::Vela_grbutton21Click() {
  const int index = Vela_listbox3->ItemIndex();
  if (index < 0) return;
  LogOutcome(DeleteFileHeaderAt(index));
}

void TFTarnhold::Vela_grbutton5Click() {
  THeaderFields h;
  if (SelectedHeader(h) < 0) return;
  if (!Boxes->Ask(this, "Are you sure to reset counter on selected item?")) return;
  LogOutcome(ResetFileHeaderCount(h.Name));
}

void TFTarnhold::Vela_grbutton2Click() {
  TFileDialogRequest r;
  r.Title = "Open";
  r.Filter = kHeaderFileFilter;
  r.InitialDir = GetPath();
  const std::optional<std::string> file = Boxes->OpenFileName(this, r);
  if (!file || file->empty()) return;
  if (!Boxes->Ask(this, "Are you sure to import header file?")) return;
  // The table is replaced only by a file that was read completely: a failed
  // import leaves every header in place.
  LogOutcome(ImportFileHeaders(*file));
}

void TFTarnhold::Vela_grbutton3Click() {
  TFileDialogRequest r;
  r.Title = "Save As";
  r.Filter = kHeaderFileFilter;
  r.FileName = "TarnholdExport.efileh";
  r.InitialDir = GetPath();
  r.ConfirmOverwrite = false;
  const std::optional<std::string> file = Boxes->SaveFileName(this, r);
  if (!file || file->empty()) return;
  LogOutcome(ExportFileHeaders(*file));
}

void TFTarnhold::Vela_grbutton24Click() {
  {
    Tfileserversettings settings(*Boxes, this);
    settings.exec();
  }
  // Applied or cancelled, the log file writer follows the settings.
  FApp.Server().ApplyLogSettings();
}

void TFTarnhold::Vela_grbutton22Click() {
  StartServer();
}

void TFTarnhold::Vela_grbutton23Click() {
  StopServer();
}

// About page.

void TFTarnhold::Vela_grbutton10Click() {
  if (FUpdateDialog) FUpdateDialog(this);
}

void TFTarnhold::Vela_grbutton1Click() {
  std::string host = GetHomeHost();
  while (!host.empty() && host.back() == '/') host.pop_back();
  const std::string page = host + "/products.html";
  TOpenerWatch watch;
  const bool started = Vela_tools1.OpenWebPage(page, &watch);
  ReportOpener("the home page " + page, started, watch);
}

void TFTarnhold::Vela_grbutton7Click() {
  TOpenerWatch watch;
  const bool started = OpenFolder(GetPath(), &watch);
  ReportOpener("the data folder " + GetPath(), started, watch);
}

void TFTarnhold::ReportOpener(const std::string& what, bool started, TOpenerWatch watch) {
  const auto fail = [this, what](const std::string& why) {
    const std::string text = "Could not open " + what + ": " + why;
    AddLog(text);
    Boxes->ShowError(this, text);
  };
  if (!started) return fail("the desktop's opener (xdg-open) could not be started");
  // The opener ends once it has handed the target on (or, with some
  // browsers, once the browser ends); it is watched from the event loop.
  auto* poll = new QTimer(this);
  poll->setInterval(200);
  connect(poll, &QTimer::timeout, this, [poll, watch, fail] {
    if (!watch->Ended) return;
    poll->stop();
    poll->deleteLater();
    if (watch->ExitCode != 0) fail(OpenerFailureText(watch->ExitCode));
  });
  poll->start();
}

void TFTarnhold::Vela_grbutton6Click() {
  if (Boxes->Ask(this, "Clear online % too?")) {
    ResetStatistics(true);
    SetOnline(FApp.Server().Active());
  } else {
    ResetStatistics(false);
  }
  AddLog("Statistics Reset");
}

// Tray menu.

void TFTarnhold::Start1Click() {
  Vela_grbutton22Click();
}

void TFTarnhold::Stop1Click() {
  Vela_grbutton23Click();
}

// Column titles.

void TFTarnhold::HeaderControl1SectionClick(int section) {
  static void (*const sorts[])() = {SortByHdr,    SortByHome,     SortByCount,    SortByTotal,
                                    SortByLastIp, SortByLastTime, SortByLastFile, SortByLastAction};
  if (section >= 0 && section < int(std::size(sorts))) sorts[section]();
}
