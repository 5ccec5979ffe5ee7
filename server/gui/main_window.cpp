/*
 * Runs the operator's window: four tabs for log, headers, transfers and figures, a state indicator
 * and a tray icon, with buttons and menu entries that call the server and the header table. State
 * reaches the widgets by polling: RefreshTick reads it afresh on each timer tick and drains the
 * log queue, so commands do not update the lists themselves. The constructor builds all widgets
 * before FormCreate starts the application and restores the placement into them. The first show
 * queues FormActivate, which may start the server, and FormDestroy stops the timer, then the
 * application, and stores the placement.
 */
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
#include "server/app/application.h"
#include "server/control/header_operations.h"
#include "server/gui/header_editor.h"
#include "server/gui/place_window.h"
#include "server/gui/settings_dialog.h"
#include "server/gui/tray_images.h"
#include "server/gui/update_dialog.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/settings.h"
#include "server/state/statistics.h"
#include "server/state/transfer_table.h"
#include "server/storage/header_list_file.h"

namespace {

// The size for a first run; LoadPlacement replaces it with a stored one.
constexpr int kClientWidth = 807;
constexpr int kClientHeight = 286;
constexpr int kStatusBarHeight = 21;
// The button plus the 4 pixels that Panel leaves on each side.
constexpr int kPanelWidth = kButtonWidth + 8;

// The index of a column is used in several places: kHeaderWidths, the stored widths "s0" to "s7"
// and the sort table in SortByColumn follow this order, and BuildServerPage passes the count 8 by
// hand.
const char* const kHeaderColumns[] = {"Header",       "Root directory", "Count",     "Total",
                                      "Last address", "Last time",      "Last file", "Last Action"};
// Every column, "Last Action" too, inside the list at the window's first
// size.
const int kHeaderWidths[] = {100, 140, 45, 45, 90, 115, 85, 80};
const char* const kTransferColumns[] = {"Filename", "Pos", "Size", "Speed", "Time Left"};
const int kTransferWidths[] = {200, 90, 90, 90, 90};

// titles and widths must both hold at least n entries. The model has no rows; it is there to give
// the title bar its n sections, which must exist before they can be resized.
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
  // A row arrives as one string with its columns parted by this mark.
  list->SetColumnSeparator("||");
  list->setFrameShape(QFrame::NoFrame);
  return list;
}

// Keeps the list's scroll position while its rows are replaced.
void RefillKeepingSelection(TVela_listbox* list, const std::vector<std::string>& lines) {
  // All three are read before SetItems, since replacing the rows can change them.
  const int selected = list->ItemIndex();
  const int vertical = list->verticalScrollBar()->value();
  const int horizontal = list->horizontalScrollBar()->value();
  list->SetItems(lines);
  // If row 4 was selected and only 4 rows are left, 4 < 4 fails and no row is chosen here. With
  // nothing selected the index is negative, which passes and is set again.
  if (selected < list->Count()) list->SetItemIndex(selected);
  // A scroll bar clamps its value to its range, so the new rows must be in before the old position
  // is set.
  list->verticalScrollBar()->setValue(vertical);
  list->horizontalScrollBar()->setValue(horizontal);
}

}  // namespace

// The steps build on each other: BuildTray needs the images, SetUpdateDialog needs the button that
// BuildPages made, and FormCreate fills labels, tabs and column widths. The timer starts last, so
// the first tick finds everything in place. The tray icon takes over shell.
TMainWindow::TMainWindow(TServerApp& app, std::unique_ptr<TTrayShell> shell, QWidget* parent)
    : QWidget(parent), FApp(app) {
  setWindowTitle("Tarnhold");
  setFont(WindowFont().Font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  for (int i = 0; i < kTrayImageCount; ++i) FTrayImages[size_t(i)] = TrayIcon(i);
  setWindowIcon(FTrayImages[tiStopped]);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildPages();
  BuildStatusBar();
  layout->addWidget(FPages, 1);
  layout->addWidget(FStatusBar);
  BuildTray(std::move(shell));
  resize(kClientWidth, kClientHeight);

  Boxes = MakeQtOperatorBoxes();
  // An installer the self-update started replaces the program, which ends
  // through its shut-down like any other close, so nothing of this run is
  // lost.
  SetUpdateDialog([this](QWidget* owner) {
    // Boxes is looked up when the dialog is opened, not when this function is made, so it uses
    // whatever Boxes holds at that moment.
    if (RunUpdateDialog(owner, *Boxes)) close();
  });

  FormCreate();
  FRefreshTimer.setInterval(kTimerInterval);
  connect(&FRefreshTimer, &QTimer::timeout, this, &TMainWindow::RefreshTick);
  FRefreshTimer.start();
}

TMainWindow::~TMainWindow() {
  // Does nothing if it has run already, so an owner that wants the list of errors can call it
  // before the window is destroyed.
  FormDestroy();
  // The tray icon talks to the window while it goes; it goes first.
  delete FTray;
  FTray = nullptr;
}

// --- layout ---

TVela_gradient* TMainWindow::Panel(QWidget* page) {
  TVela_gradient* panel = MakeGradientPanel(page, gsVertical);
  panel->setFixedWidth(kPanelWidth);
  // Button and the page builders reach this layout through a static_cast from panel->layout(), so
  // it must stay a QVBoxLayout.
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(4, 6, 4, 6);
  column->setSpacing(2);
  return panel;
}

// panel must come from Panel. Buttons stack in the order of the calls; those added before the
// page's addStretch sit at the top, those added after it at the bottom. click is bound to this
// window, so a command needs no connection of its own.
TVela_grbutton* TMainWindow::Button(QWidget* panel, const char* caption, const char* hint,
                                    void (TMainWindow::*click)()) {
  TVela_grbutton* b = MakeGradientButton(panel, caption, hint);
  b->OnClick = [this, click](QObject*) { (this->*click)(); };
  static_cast<QVBoxLayout*>(panel->layout())->addWidget(b);
  return b;
}

// Puts a title bar above a list and hands both back through header and list, as only the widget
// around them is returned. Column widths flow from the titles to the list: all of them here and
// when the title bar is resized, and a single one through sectionResize when a section changes.
QWidget* TMainWindow::ListView(QWidget* page, const char* const* titles, const int* widths, int n,
                               QHeaderView*& header, TVela_listbox*& list,
                               void (TMainWindow::*sectionResize)(int, int)) {
  auto* view = new QWidget(page);
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // header refers to the caller's member, so FHeaderTitles or FTransferTitles is set by the time
  // eventFilter compares against it.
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

void TMainWindow::BuildPages() {
  FPages = new QTabWidget(this);
  FPages->setTabPosition(QTabWidget::South);
  FPages->setMinimumWidth(265);
  FPages->setDocumentMode(true);
  // The placement file keeps the chosen tab by its index, so another order here would make a
  // stored file open a different page.
  FPages->addTab(BuildLogPage(), "System Log");
  FPages->addTab(BuildServerPage(), "File Server");
  FPages->addTab(BuildTransfersPage(), "Transfers");
  FPages->addTab(BuildAboutPage(), "About..");
}

namespace {
QHBoxLayout* PageRow(QWidget* page) {
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  return row;
}
}  // namespace

QWidget* TMainWindow::BuildLogPage() {
  FLogPage = new QWidget;
  auto* row = PageRow(FLogPage);
  FLogPanel = Panel(FLogPage);
  FClearLogButton = Button(FLogPanel, "Clear", "Clear visible Log Lines", &TMainWindow::ClearLog);
  static_cast<QVBoxLayout*>(FLogPanel->layout())->addStretch(1);
  FLogView = new TVela_richedit(FLogPage);
  FLogView->setReadOnly(true);
  FLogView->setLineWrapMode(QTextEdit::NoWrap);
  FLogView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FLogView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FLogView->setFrameShape(QFrame::NoFrame);
  FLogView->SetSearchType(stMatchCase);
  FLogView->SetMaxLines(0);
  FLogView->setFont(WindowFont().Font);
  // The formats in ShowLogLine carry a colour and no font, so the log's text takes its font from
  // the document.
  FLogView->document()->setDefaultFont(WindowFont().Font);
  row->addWidget(FLogPanel);
  row->addWidget(FLogView, 1);
  return FLogPage;
}

QWidget* TMainWindow::BuildServerPage() {
  FServerPage = new QWidget;
  auto* row = PageRow(FServerPage);
  FServerPanel = Panel(FServerPage);
  QWidget* p = FServerPanel;
  using T = TMainWindow;
  FAddHeaderButton = Button(p, "Add", "Add new header to Check for Updates For", &T::AddHeader);
  FModifyHeaderButton = Button(p, "Modify", "Modify selected Header", &T::ModifyHeader);
  FDeleteHeaderButton =
      Button(p, "Delete", "Delete selected Header form the List", &T::DeleteHeader);
  FResetCountButton = Button(p, "Reset", "", &T::ResetCount);
  FImportButton = Button(p, "Import All", "", &T::ImportHeaders);
  FExportButton = Button(p, "Export All", "Export all headers to selected file", &T::ExportHeaders);
  // Parts the column: the header commands stay at the top, the settings and the server's buttons
  // go to the bottom.
  static_cast<QVBoxLayout*>(p->layout())->addStretch(1);
  FSettingsButton = Button(p, "Settings", "View or Modify File Server Settings", &T::ShowSettings);
  FStartButton = Button(p, "Start Server", "Start Listening", &T::StartListening);
  FStopButton = Button(p, "Stop Server", "Stop Listening", &T::StopListening);

  QWidget* view = ListView(FServerPage, kHeaderColumns, kHeaderWidths, 8, FHeaderTitles,
                           FHeaderList, &T::HeaderColumnResized);
  // A QHeaderView that stands alone is not clickable by default, and without this sectionClicked
  // would not come.
  FHeaderTitles->setSectionsClickable(true);
  connect(FHeaderTitles, &QHeaderView::sectionClicked, this, &TMainWindow::SortByColumn);
  row->addWidget(FServerPanel);
  row->addWidget(view, 1);
  return FServerPage;
}

QWidget* TMainWindow::BuildTransfersPage() {
  FTransfersPage = new QWidget;
  auto* row = PageRow(FTransfersPage);
  FTransfersPanel = Panel(FTransfersPage);
  static_cast<QVBoxLayout*>(FTransfersPanel->layout())->addStretch(1);
  QWidget* view = ListView(FTransfersPage, kTransferColumns, kTransferWidths, 5, FTransferTitles,
                           FTransferList, &TMainWindow::TransferColumnResized);
  FTransferTitles->setSectionsClickable(false);  // the transfer list is not sorted
  // The last title takes the rest of the width, so the title bar spans the
  // list (these widths are not kept in the placement file).
  FTransferTitles->setStretchLastSection(true);
  row->addWidget(FTransfersPanel);
  row->addWidget(view, 1);
  return FTransfersPage;
}

QWidget* TMainWindow::BuildAboutPage() {
  FAboutPage = new QWidget;
  auto* row = PageRow(FAboutPage);
  FAboutPanel = Panel(FAboutPage);
  QWidget* p = FAboutPanel;
  using T = TMainWindow;
  FUpdateButton = Button(p, "Update", "Check for Updates", &T::ShowUpdate);
  FHomePageButton =
      Button(p, "Home Page", "Open products Home Page into Browser", &T::OpenHomePage);
  FDataFolderButton = Button(p, "Data Folder", "", &T::OpenDataFolder);
  static_cast<QVBoxLayout*>(p->layout())->addStretch(1);
  FClearStatsButton = Button(p, "Clear Stats", "", &T::ClearStats);

  auto* area = new QWidget(FAboutPage);
  const int x = 16;
  FLabelProduct = new TVela_label(area);
  FLabelProduct->SetCaption("Tarnhold");
  TFont big = WindowFont(27, clNavy);
  big.Font.setBold(true);
  FLabelProduct->SetFont(big);
  TFont shadow = big;
  shadow.Color = clSilver;
  FLabelProduct->SetFontShadow(shadow);
  FLabelProduct->SetShadow(true);
  FLabelProduct->SetShadowOffset(-2);
  FLabelProduct->setGeometry(x, 8, 320, 38);

  // A "-" is shown until there is a value: FormCreate fills in the version and the file date,
  // RefreshTick the figures below.
  FLabelVersion = MakeText(area, "-", QRect(x, 50, 320, 16));
  FLabelFileDate = MakeText(area, "-", QRect(x, 66, 320, 16), clGray);

  // Left edges of the row titles, of the figures for this run and of those since the reset.
  // "Online" has a second line in the last column, at 130, which is why the next row starts at 150
  // and not at 132.
  const int c0 = x, c1 = x + 100, c2 = x + 250;
  MakeText(area, "This run", QRect(c1, 96, 140, 16), clGray);
  MakeText(area, "Since reset", QRect(c2, 96, 220, 16), clGray);
  MakeText(area, "Online:", QRect(c0, 114, 95, 16));
  FLabelOnlineRun = MakeText(area, "-", QRect(c1, 114, 145, 16), clNavy);
  FLabelOnlineReset = MakeText(area, "-", QRect(c2, 114, 220, 16), clNavy);
  FLabelOnlinePercent = MakeText(area, "-", QRect(c2, 130, 220, 16), clNavy);
  MakeText(area, "Connections:", QRect(c0, 150, 95, 16));
  FLabelConnectionsRun = MakeText(area, "-", QRect(c1, 150, 145, 16), clNavy);
  FLabelConnectionsTotal = MakeText(area, "-", QRect(c2, 150, 220, 16), clNavy);
  MakeText(area, "Downloaded:", QRect(c0, 168, 95, 16));
  FLabelBytesRun = MakeText(area, "-", QRect(c1, 168, 145, 16), clNavy);
  FLabelBytesTotal = MakeText(area, "-", QRect(c2, 168, 220, 16), clNavy);

  row->addWidget(FAboutPanel);
  row->addWidget(area, 1);

  return FAboutPage;
}

void TMainWindow::BuildStatusBar() {
  FStatusBar = new TVela_statusbar(this);
  // At least kStatusBarHeight, and as high as its panels need at the font
  // in use, so none is cut off at the bottom.
  FStatusBar->setMinimumHeight(kStatusBarHeight);
  FStatusBar->setSizeGripEnabled(false);
  auto panel = [this](const char* text, int width, bool bevel) {
    auto* label = new QLabel(text, FStatusBar);
    label->setFixedWidth(width);
    label->setFrameShape(bevel ? QFrame::Panel : QFrame::NoFrame);
    label->setFrameShadow(QFrame::Sunken);
    // The sunken bevel's light edges in grey: in the window's white they
    // would vanish and leave the panel half drawn.
    QPalette bevelColours = label->palette();
    bevelColours.setColor(QPalette::Light, QColor(0xC8, 0xC8, 0xC8));
    label->setPalette(bevelColours);
    label->setIndent(3);
    FStatusBar->addWidget(label);
    return label;
  };
  // Kept because the indicator must follow its place. StartServer and StopServer change the
  // indicator's text, not this label's, which lies hidden under it.
  QLabel* first = panel("File Stopped", 97, true);
  panel("No clients", 100, false);
  panel("", 50, true);

  // The state indicator lies over the first panel.
  FStateIndicator = new QLineEdit("File Stopped", FStatusBar);
  FStateIndicator->setReadOnly(true);
  FStateIndicator->setFocusPolicy(Qt::NoFocus);
  FStateIndicator->setFrame(true);
  // Lets eventFilter recognise the panel without a member for it.
  FStateIndicator->setProperty("statusPanel", QVariant::fromValue<QObject*>(first));
  // The layout places the label later, so the indicator gets its geometry from the label's Move
  // and Resize events.
  first->installEventFilter(this);
  SetIndicatorColor(255, 128, 128);
}

void TMainWindow::BuildTray(std::unique_ptr<TTrayShell> shell) {
  FTrayMenu = new QMenu(this);
  FRestoreAction = FTrayMenu->addAction("Restore");
  FStartAction = FTrayMenu->addAction("Start");
  FStopAction = FTrayMenu->addAction("Stop");
  FExitAction = FTrayMenu->addAction("Exit");
  FTrayMenu->addSeparator();
  FCancelAction = FTrayMenu->addAction("Cancel");  // only closes the menu
  connect(FRestoreAction, &QAction::triggered, this, &TMainWindow::RestoreWindow);
  connect(FStartAction, &QAction::triggered, this, &TMainWindow::TrayStart);
  connect(FStopAction, &QAction::triggered, this, &TMainWindow::TrayStop);
  connect(FExitAction, &QAction::triggered, this, &TMainWindow::ExitProgram);

  FTray = new TVela_trayicon(this, std::move(shell));
  FTray->SetHintDelay(500);
  FTray->SetAutoShowIcon(true);
  FTray->SetAutoHideIcon(true);
  FTray->SetPopupMenu(FTrayMenu);
  // Nothing listens yet; from the first tick on, RefreshTick picks the image.
  FTray->SetIcon(FTrayImages[tiStopped]);
  FTray->OnClick = [this](QObject*) { RestoreWindow(); };
  // Called last, when icon, menu and click handler are set.
  FTray->Loaded();
}

// Watches both title bars for a new size and the first status panel for a new size or place. It
// only reacts and passes each event on, so the watched widgets still handle their own.
bool TMainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Resize || e->type() == QEvent::Move) {
    if (watched == FHeaderTitles && e->type() == QEvent::Resize) HeaderTitlesResized();
    if (watched == FTransferTitles && e->type() == QEvent::Resize) TransferTitlesResized();
    // The title bars are made before the status bar, so their events can come while there is no
    // indicator yet.
    if (FStateIndicator && watched == FStateIndicator->property("statusPanel").value<QObject*>()) {
      const auto* first = static_cast<QWidget*>(watched);
      // 97 is the width BuildStatusBar gives the first panel; change both together. The indicator
      // is a child of the status bar, so it starts at 0 and takes the bar's full height.
      FStateIndicator->setGeometry(first->x(), 0, 97, FStatusBar->height());
    }
  }
  return QWidget::eventFilter(watched, e);
}

void TMainWindow::SetIndicatorColor(int red, int green, int blue) {
  QPalette pal = FStateIndicator->palette();
  pal.setColor(QPalette::Base, QColor(red, green, blue));
  // The text is set along with the background, so it stays readable on these light colours under a
  // dark desktop palette.
  pal.setColor(QPalette::Text, Qt::black);
  FStateIndicator->setPalette(pal);
}

// --- start-up ---

void TMainWindow::FormCreate() {
  // Comes before anything is read from the application or from its data folder.
  FApp.Startup();
  FActivated = false;
  FBuild = FApp.Build();
  FLabelVersion->setText(ToQ(FApp.VersionLabel()));
  const TDateTime fileDate = FileDateTimeOf(TServerApp::ProgramFile());
  // A negative date leaves the label blank.
  FLabelFileDate->setText(fileDate >= 0 ? ToQ(DateTimeToStrFull(fileDate)) : QString());
  LoadPlacement();
}

// Each read falls back to the value the window has now, so a missing file or key changes nothing.
void TMainWindow::LoadPlacement() {
  const TIniFile ini(GetPath() + kPlacementFileName);
  const char* const s = "mainsettings";
  const int width = ini.ReadInteger(s, "width", this->width());
  const int height = ini.ReadInteger(s, "height", this->height());
  if (width > 0 && height > 0) resize(width, height);
  // With neither coordinate stored the window is not moved, and the desktop chooses its place.
  // With only one stored, the other stays as it is.
  if (ini.ValueExists(s, "top") || ini.ValueExists(s, "left"))
    move(ini.ReadInteger(s, "left", x()), ini.ReadInteger(s, "top", y()));
  const int tab = ini.ReadInteger(s, "tabindex", FPages->currentIndex());
  // An index from a file that knew more pages is ignored.
  if (tab >= 0 && tab < FPages->count()) FPages->setCurrentIndex(tab);
  for (int i = 0; i < FHeaderTitles->count(); ++i) {
    const int w = ini.ReadInteger("hdr1", "s" + std::to_string(i), FHeaderTitles->sectionSize(i));
    // The resize also reaches the list, through sectionResized and HeaderColumnResized, so the
    // list needs no step of its own.
    if (w >= 0) FHeaderTitles->resizeSection(i, w);
  }
  // Comes last, so that it finds the restored size and position.
  PlaceWindow(this);
}

void TMainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Show events come again each time the window is brought back; only the first one may queue the
  // activation.
  if (FShown) return;
  FShown = true;
  // The first activation runs once the window is on the screen, so that
  // minimising it acts on a real window.
  QMetaObject::invokeMethod(this, &TMainWindow::FormActivate, Qt::QueuedConnection);
}

void TMainWindow::ShowAtStart() {
  // Sets only how the window first appears; FormActivate then hands it to the tray.
  if (GetStartMinimized())
    showMinimized();
  else
    show();
}

// Runs once. The window goes to the tray first, then damaged files are reported, and only without
// any does the automatic start follow.
void TMainWindow::FormActivate() {
  if (FActivated) return;
  FActivated = true;
  if (GetStartMinimized()) FTray->Minimize();
  // A file that failed to load has been moved aside. The operator hears of
  // it before anything is served from an empty table or fresh figures, and
  // starts the server once the files are seen to.
  if (!FApp.DamagedFiles().empty()) {
    std::string text;
    // A copy, so the capital letter put in below does not change the application's own list.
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

void TMainWindow::StartServer() {
  FApp.Server().StartServer();
  // Read back from the server instead of taken from the clock, so a start that failed is not
  // counted as running; 0 stands for stopped. The indicator's colour and the tray image follow at
  // the next tick.
  FServerStarted = FApp.Server().ServerStarted();
  FStateIndicator->setText(ToQ(FApp.Server().StatusText()));
}

void TMainWindow::StopServer() {
  FApp.Server().StopServer();
  FServerStarted = FApp.Server().ServerStarted();
  FStateIndicator->setText(ToQ(FApp.Server().StatusText()));
}

// --- the timer ---

void TMainWindow::SetTrayImage(int index) {
  // index is not checked here; it must be below kTrayImageCount. The tray and the window show the
  // same image.
  FTray->SetIcon(FTrayImages[size_t(index)]);
  setWindowIcon(FTrayImages[size_t(index)]);
}

void TMainWindow::RefreshTick() {
  // Read once, so the indicator, the image and the hint agree within a tick even if the server
  // stops meanwhile.
  const bool listening = FApp.Server().Active();
  FServerStarted = FApp.Server().ServerStarted();

  // 1. The state indicator and the tray image.
  if (listening) {
    SetIndicatorColor(128, 255, 128);
    // While no client is connected, the image changes on each tick: from 2 (stopped) it goes to 0,
    // 1, 0 and so on. A client sets it to 3, and when the last one leaves it goes back to 0.
    if (GetClients() < 1)
      FTrayImage = FTrayImage == 0 ? 1 : 0;
    else
      FTrayImage = 3;
    SetTrayImage(FTrayImage);
  } else if (FTrayImage != 2) {
    // Reached on the first tick that finds the server stopped; after that FTrayImage is 2 and
    // nothing is painted again.
    SetIndicatorColor(255, 128, 128);
    FTrayImage = 2;
    SetTrayImage(2);
  }

  // 2.-6. The About page's figures.
  FLabelOnlineRun->setText(FServerStarted != 0 ? ToQ(DurationToText(Now() - FServerStarted))
                                               : QString("Stopped"));
  FLabelOnlinePercent->setText(ToQ(FormatFloat("0.0", GetOnlinePercent()) + "%"));
  FLabelOnlineReset->setText(ToQ(DateTimeToStr(GetResetTime())));
  FLabelConnectionsRun->setText(QString::number(GetRunConnections()));
  FLabelConnectionsTotal->setText(QString::number(GetTotalConnections()));
  FLabelBytesRun->setText(ToQ(SizeToText(GetRunBytesWritten())));
  FLabelBytesTotal->setText(ToQ(SizeToText(GetTotalBytesWritten())));

  // 7. The tray hint.
  FTray->SetHint(listening ? "FILE Server Running" : "FILE Server Stopped");

  // 8.-9. The lists, keeping the selected row by its index.
  std::vector<std::string> lines;
  GetTransferLines(lines);
  RefillKeepingSelection(FTransferList, lines);
  // The vector still holds the transfer rows, and the header rows are appended to it.
  lines.clear();
  for (const THeaderRow& row : HeaderRows()) lines.push_back(row.Line());
  RefillKeepingSelection(FHeaderList, lines);

  // 10. Every queued log line, oldest first.
  TDateTime time = 0;
  // TakeLog fills time and text; when it returns false the loop ends.
  std::string text;
  while (TakeLog(time, text)) ShowLogLine(time, text);
}

void TMainWindow::ShowLogLine(TDateTime time, const std::string& text) {
  TVela_richedit* view = FLogView;
  // Painting is held back until the line is complete, so the view does not flicker through its
  // three colours. It must be switched on again at the end, or the log would stay frozen.
  view->setUpdatesEnabled(false);
  view->ScrollToBottom();
  // Lines always go to the end: a caret the operator put elsewhere, or text
  // the operator selected, neither moves nor loses anything.
  QTextCursor c(view->document());
  c.movePosition(QTextCursor::End);
  // Groups the insertions below into one change of the document.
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
  // The new line has moved the end, so the view is scrolled once more.
  view->ScrollToBottom();
  view->setUpdatesEnabled(true);
}

// --- shut-down ---

bool TMainWindow::SavePlacement(std::string* error) {
  // Sections and keys must match those in LoadPlacement. It reads the live widgets, so it has to
  // run while they still exist.
  TIniFile ini(GetPath() + kPlacementFileName);
  const char* const s = "mainsettings";
  ini.WriteInteger(s, "top", y());
  ini.WriteInteger(s, "left", x());
  ini.WriteInteger(s, "width", width());
  ini.WriteInteger(s, "height", height());
  ini.WriteInteger(s, "tabindex", FPages->currentIndex());
  for (int i = 0; i < FHeaderTitles->count(); ++i)
    ini.WriteInteger("hdr1", "s" + std::to_string(i), FHeaderTitles->sectionSize(i));
  return ini.UpdateFile(error);
}

// True when this call added no error. It compares the length of the list before and after, so
// messages the caller already had in it do not count. A second call returns true at once and
// reports nothing. Without a list from the caller the messages go into a local one and are lost,
// but the result still tells.
bool TMainWindow::FormDestroy(std::vector<std::string>* errors) {
  if (FDestroyed) return true;
  FDestroyed = true;
  // Stopped first, so no tick reads the server while it is being shut down.
  FRefreshTimer.stop();
  std::vector<std::string> local;
  std::vector<std::string>& errs = errors ? *errors : local;
  const size_t before = errs.size();
  FApp.StopAndSave(errs);
  FServerStarted = 0;
  std::string error;
  if (!SavePlacement(&error)) errs.push_back(error);
  // Comes after the placement is stored, so the list it receives also holds an error from that
  // step.
  FApp.Finish(errs);
  return errs.size() == before;
}

// Saves nothing itself. It tells the owner through OnClosed; the shut-down is done by FormDestroy,
// at the latest from the destructor.
void TMainWindow::closeEvent(QCloseEvent* e) {
  e->accept();
  if (OnClosed) OnClosed();
}

// --- commands ---

void TMainWindow::RestoreWindow() {
  FTray->Restore();
}

void TMainWindow::ExitProgram() {
  // Takes the same way as the window's own close button, so closeEvent and OnClosed run here too.
  close();
}

void TMainWindow::HeaderTitlesResized() {
  FHeaderList->SetColumnWidths(FHeaderTitles);
}

void TMainWindow::TransferTitlesResized() {
  FTransferList->SetColumnWidths(FTransferTitles);
}

void TMainWindow::HeaderColumnResized(int section, int width) {
  // Comes for each step while a title's edge is dragged, so the list follows the mouse.
  FHeaderList->SetColumnWidth(section, width);
}

void TMainWindow::TransferColumnResized(int section, int width) {
  FTransferList->SetColumnWidth(section, width);
}

namespace {

constexpr const char* kHeaderFileFilter = "Exported Header File (*.efileh)|*.efileh";
constexpr const char* kUpdateHint = "Check for Updates";

}  // namespace

// Returns the selected row's index with header filled in, or -1 when nothing is selected or the
// row could not be located. The index comes from the list as last refilled, while LocateFileHeader
// looks it up now, so its answer decides.
int TMainWindow::SelectedHeader(THeaderFields& header) const {
  const int index = FHeaderList->ItemIndex();
  if (index < 0) return -1;
  const THeaderOutcome located = LocateFileHeader(index, header);
  LogOutcome(located);
  return located.Done ? index : -1;
}

// An empty function is allowed: the button is then disabled and its hint says why. ShowUpdate
// tests for it as well.
void TMainWindow::SetUpdateDialog(std::function<void(QWidget* owner)> show) {
  FUpdateDialog = std::move(show);
  const bool available = bool(FUpdateDialog);
  // Two different calls: this one is QWidget's, the next is the button's own. Both get the same
  // value so that they agree.
  FUpdateButton->setEnabled(available);
  FUpdateButton->SetEnabled(available);
  FUpdateButton->setToolTip(available ? kUpdateHint
                                      : QString(kUpdateHint) + " (not available in this build)");
}

// System Log page.

void TMainWindow::ClearLog() {
  // Empties the view only. Lines still waiting in the queue appear at the next tick.
  FLogView->clear();
}

// File Server page.

void TMainWindow::AddHeader() {
  THeaderEditor editor(*Boxes, this);
  // The values must be set before exec, because the editor copies them into its fields when it is
  // first shown. Applied then tells whether they are to be used.
  editor.HeaderName = "header";
  editor.Root.clear();
  editor.Password.clear();
  editor.Limit = -1;
  editor.exec();
  if (!editor.Applied) return;
  // The new row shows at the next RefreshTick, which reads the table again.
  LogOutcome(AddFileHeader({editor.HeaderName, editor.Root, editor.Password, editor.Limit}));
}

void TMainWindow::ModifyHeader() {
  // Holds the fields as they were before the editor opened. It must not be changed afterwards,
  // since it is passed on below as the old state.
  THeaderFields h;
  const int index = SelectedHeader(h);
  if (index < 0) return;
  THeaderEditor editor(*Boxes, this);
  editor.HeaderName = h.Name;
  editor.Root = h.Home;
  editor.Password = h.Password;
  editor.Limit = h.Limit;
  editor.exec();
  if (!editor.Applied) return;
  // The fields as the editor showed them: a cluster writes only what the
  // operator changed.
  LogOutcome(
      ModifyFileHeader(index, {editor.HeaderName, editor.Root, editor.Password, editor.Limit}, &h));
}

void TMainWindow::DeleteHeader() {
  const int index = FHeaderList->ItemIndex();
  if (index < 0) return;
  LogOutcome(DeleteFileHeaderAt(index));
}

void TMainWindow::ResetCount() {
  THeaderFields h;
  if (SelectedHeader(h) < 0) return;
  if (!Boxes->Ask(this, "Are you sure to reset counter on selected item?")) return;
  // Goes by the name read before the question, so a list that is sorted or refilled while the box
  // is open cannot turn the reset to another row.
  LogOutcome(ResetFileHeaderCount(h.Name));
}

void TMainWindow::ImportHeaders() {
  TFileDialogRequest r;
  r.Title = "Open";
  r.Filter = kHeaderFileFilter;
  r.InitialDir = GetPath();
  const std::optional<std::string> file = Boxes->OpenFileName(this, r);
  // No value and an empty name both count as nothing chosen.
  if (!file || file->empty()) return;
  if (!Boxes->Ask(this, "Are you sure to import header file?")) return;
  // The table is replaced only by a file that was read completely: a failed
  // import leaves every header in place.
  LogOutcome(ImportFileHeaders(*file));
}

void TMainWindow::ExportHeaders() {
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

void TMainWindow::ShowSettings() {
  {
    // The inner block destroys the dialog before the log settings are applied.
    TSettingsDialog settings(*Boxes, this);
    settings.exec();
  }
  // Applied or cancelled, the log file writer follows the settings.
  FApp.Server().ApplyLogSettings();
}

void TMainWindow::StartListening() {
  StartServer();
}

void TMainWindow::StopListening() {
  StopServer();
}

// About page.

void TMainWindow::ShowUpdate() {
  if (FUpdateDialog) FUpdateDialog(this);
}

void TMainWindow::OpenHomePage() {
  // Slashes at the end are taken off, so the page's address has exactly one before its name,
  // whether the host was entered with or without them.
  std::string host = GetHomeHost();
  while (!host.empty() && host.back() == '/') host.pop_back();
  const std::string page = host + "/products.html";
  TOpenerWatch watch;
  const bool started = FTools.OpenWebPage(page, &watch);
  ReportOpener("the home page " + page, started, watch);
}

void TMainWindow::OpenDataFolder() {
  TOpenerWatch watch;
  const bool started = OpenFolder(GetPath(), &watch);
  ReportOpener("the data folder " + GetPath(), started, watch);
}

// Handles a failure that is known at once and one that shows later. If the opener did not start,
// it is reported directly; otherwise a timer looks every 200 ms until the opener has ended, and an
// exit code other than 0 is reported then. This call has returned long before, so the timer's
// function keeps its own copies of watch and fail.
void TMainWindow::ReportOpener(const std::string& what, bool started, TOpenerWatch watch) {
  const auto fail = [this, what](const std::string& why) {
    const std::string text = "Could not open " + what + ": " + why;
    AddLog(text);
    Boxes->ShowError(this, text);
  };
  if (!started) return fail("the desktop's opener (xdg-open) could not be started");
  // The opener ends once it has handed the target on (or, with some
  // browsers, once the browser ends); it is watched from the event loop.
  auto* poll = new QTimer(this);
  // The timer is a child of the window, so it goes with the window if the opener is still running
  // then.
  poll->setInterval(200);
  connect(poll, &QTimer::timeout, this, [poll, watch, fail] {
    if (!watch->Ended) return;
    poll->stop();
    // Not deleted at once, because this code runs inside the timer's own signal.
    poll->deleteLater();
    if (watch->ExitCode != 0) fail(OpenerFailureText(watch->ExitCode));
  });
  poll->start();
}

void TMainWindow::ClearStats() {
  // The answer chooses only whether the online percentage goes too; the other statistics are reset
  // either way.
  if (Boxes->Ask(this, "Clear online % too?")) {
    ResetStatistics(true);
    // The online figures start afresh, so they are told at once whether the server is listening
    // now.
    SetOnline(FApp.Server().Active());
  } else {
    ResetStatistics(false);
  }
  AddLog("Statistics Reset");
}

// Tray menu.

void TMainWindow::TrayStart() {
  StartListening();
}

void TMainWindow::TrayStop() {
  StopListening();
}

// Column titles.

void TMainWindow::SortByColumn(int section) {
  // Indexed by the clicked column, so the order must be that of kHeaderColumns: column 4, "Last
  // address", picks SortByLastIp.
  static void (*const sorts[])() = {SortByHdr,    SortByHome,     SortByCount,    SortByTotal,
                                    SortByLastIp, SortByLastTime, SortByLastFile, SortByLastAction};
  // The table itself is sorted, so the list shows the new order at the next tick.
  if (section >= 0 && section < int(std::size(sorts))) SortFileHeaders(sorts[section]);
}
