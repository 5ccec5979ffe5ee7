// Main window (unit umain): the server's desktop window with four pages
// (System Log, File Server, Transfers, About..) with their tabs at the
// bottom, a status bar with the listener's state, and a tray icon that stands
// in for the window while it is minimised. One 2000 ms timer brings
// everything the listener's threads left in the shared tables and the log
// queue into view.
//
// The window drives the server application's start-up (at construction) and
// shut-down (FormDestroy) and adds its own placement file,
// "mainfilesettings.lst" in the data folder.
#pragma once

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/Vela_tools.h"
#include "platform/datetime.h"
#include "server/control/header_operations.h"
#include "server/gui/operator_boxes.h"
#include "server/gui/window_look.h"
#include "widgets/Vela_gradient.h"
#include "widgets/Vela_grbutton.h"
#include "widgets/Vela_label.h"
#include "widgets/Vela_listbox.h"
#include "widgets/Vela_richedit.h"
#include "widgets/Vela_statusbar.h"
#include "widgets/Vela_trayicon.h"

class TServerApp;

inline constexpr const char* kPlacementFileName = "mainfilesettings.lst";
inline constexpr int kTimerInterval = 2000;

class TMainWindow : public QWidget {
  Q_OBJECT

 public:
  // Runs the start-up (server application first, then the window's own
  // steps). `shell` stands in for the desktop's notification area; without
  // one the real one is used.
  explicit TMainWindow(TServerApp& app, std::unique_ptr<TTrayShell> shell = nullptr,
                       QWidget* parent = nullptr);
  ~TMainWindow() override;

  // Shows the window for the first time: already minimised when the
  // settings ask to start minimised, so it never flashes up first (and a
  // window manager that maps it before the first activation still gets it
  // minimised).
  void ShowAtStart();
  // The first activation: minimise when the settings ask for it, then start
  // listening when they ask for that. Later calls do nothing. Runs by itself
  // once the window is first shown.
  void FormActivate();
  // One tick of the 2000 ms timer.
  void RefreshTick();
  // The shut-down: stop, header list, statistics, placement file, tables
  // and settings. Runs once (the destructor runs it when nobody did); false
  // with messages in `errors` when a file could not be written.
  bool FormDestroy(std::vector<std::string>* errors = nullptr);

  // The listener's start and stop with the state indicator's text.
  void StartServer();
  void StopServer();

  // Every question, notice, file dialog and folder picker the window and
  // its dialogs show; the desktop's own unless a test puts its answers here.
  std::unique_ptr<TOperatorBoxes> Boxes;
  // The self-update dialog behind "Update": shows it modally over the window
  // and returns when it closes. The window starts with the real one; while
  // there is none, the button is disabled.
  void SetUpdateDialog(std::function<void(QWidget* owner)> show);
  // Runs when the window has been closed and the program should end.
  std::function<void()> OnClosed;

  // The state the timer keeps.
  bool Activated() const { return FActivated; }
  int TrayImage() const { return FTrayImage; }
  TDateTime ServerStarted() const { return FServerStarted; }
  int32_t Build() const { return FBuild; }
  TServerApp& App() { return FApp; }

  // --- controls ---
  QTabWidget* Pages() const { return FPages; }

  TVela_gradient* LogPanel() const { return FLogPanel; }
  TVela_richedit* LogView() const { return FLogView; }
  TVela_grbutton* ClearLogButton() const { return FClearLogButton; }  // Clear

  TVela_gradient* ServerPanel() const { return FServerPanel; }
  QHeaderView* HeaderTitles() const { return FHeaderTitles; }
  TVela_listbox* HeaderList() const { return FHeaderList; }
  TVela_grbutton* AddHeaderButton() const { return FAddHeaderButton; }        // Add
  TVela_grbutton* ModifyHeaderButton() const { return FModifyHeaderButton; }  // Modify
  TVela_grbutton* DeleteHeaderButton() const { return FDeleteHeaderButton; }  // Delete
  TVela_grbutton* ResetCountButton() const { return FResetCountButton; }      // Reset
  TVela_grbutton* ImportButton() const { return FImportButton; }              // Import All
  TVela_grbutton* ExportButton() const { return FExportButton; }              // Export All
  TVela_grbutton* SettingsButton() const { return FSettingsButton; }          // Settings
  TVela_grbutton* StartButton() const { return FStartButton; }                // Start Server
  TVela_grbutton* StopButton() const { return FStopButton; }                  // Stop Server

  TVela_gradient* TransfersPanel() const { return FTransfersPanel; }
  QHeaderView* TransferTitles() const { return FTransferTitles; }
  TVela_listbox* TransferList() const { return FTransferList; }

  TVela_gradient* AboutPanel() const { return FAboutPanel; }
  TVela_label* LabelProduct() const { return FLabelProduct; }
  QLabel* LabelVersion() const { return FLabelVersion; }
  QLabel* LabelFileDate() const { return FLabelFileDate; }
  QLabel* LabelOnlineRun() const { return FLabelOnlineRun; }
  QLabel* LabelOnlineReset() const { return FLabelOnlineReset; }
  QLabel* LabelOnlinePercent() const { return FLabelOnlinePercent; }
  QLabel* LabelConnectionsRun() const { return FLabelConnectionsRun; }
  QLabel* LabelConnectionsTotal() const { return FLabelConnectionsTotal; }
  QLabel* LabelBytesRun() const { return FLabelBytesRun; }
  QLabel* LabelBytesTotal() const { return FLabelBytesTotal; }
  TVela_grbutton* UpdateButton() const { return FUpdateButton; }          // Update
  TVela_grbutton* HomePageButton() const { return FHomePageButton; }      // Home Page
  TVela_grbutton* DataFolderButton() const { return FDataFolderButton; }  // Data Folder
  TVela_grbutton* ClearStatsButton() const { return FClearStatsButton; }  // Clear Stats

  TVela_statusbar* StatusBar() const { return FStatusBar; }
  QLineEdit* StateIndicator() const { return FStateIndicator; }  // the listener's state

  TVela_trayicon* Tray() const { return FTray; }
  QMenu* TrayMenu() const { return FTrayMenu; }
  QAction* RestoreAction() const { return FRestoreAction; }
  QAction* StartAction() const { return FStartAction; }
  QAction* StopAction() const { return FStopAction; }
  QAction* ExitAction() const { return FExitAction; }
  QAction* CancelAction() const { return FCancelAction; }
  const std::array<QIcon, 4>& TrayImages() const { return FTrayImages; }
  QTimer& RefreshTimer() { return FRefreshTimer; }

 public slots:
  // The operator's commands: the pages' buttons, the tray menu and the
  // header lists' titles. Each reports its outcome as an event log line.
  void ClearLog();        // Clear
  void AddHeader();       // Add
  void ModifyHeader();    // Modify
  void DeleteHeader();    // Delete
  void ResetCount();      // Reset
  void ImportHeaders();   // Import All
  void ExportHeaders();   // Export All
  void ShowSettings();    // Settings
  void StartListening();  // Start Server
  void StopListening();   // Stop Server
  void ShowUpdate();      // Update
  void OpenHomePage();    // Home Page
  void OpenDataFolder();  // Data Folder
  void ClearStats();      // Clear Stats
  void RestoreWindow();
  void TrayStart();
  void TrayStop();
  void ExitProgram();
  void SortByColumn(int section);
  void HeaderTitlesResized();
  void TransferTitlesResized();
  void HeaderColumnResized(int section, int width);
  void TransferColumnResized(int section, int width);

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildPages();
  QWidget* BuildLogPage();
  QWidget* BuildServerPage();
  QWidget* BuildTransfersPage();
  QWidget* BuildAboutPage();
  void BuildStatusBar();
  void BuildTray(std::unique_ptr<TTrayShell> shell);
  TVela_gradient* Panel(QWidget* page);
  TVela_grbutton* Button(QWidget* panel, const char* caption, const char* hint,
                         void (TMainWindow::*click)());
  // A header control above its list, the list's columns following the
  // titles' widths and sideways scrolling.
  QWidget* ListView(QWidget* page, const char* const* titles, const int* widths, int n,
                    QHeaderView*& header, TVela_listbox*& list,
                    void (TMainWindow::*sectionResize)(int, int));

  void FormCreate();
  void LoadPlacement();
  bool SavePlacement(std::string* error);
  void SetTrayImage(int index);
  // Appends one queued line to the log view: time in red, "> " in black,
  // the text in navy.
  void ShowLogLine(TDateTime time, const std::string& text);
  void SetIndicatorColor(int red, int green, int blue);
  // Tells the operator, in the event log and a box, when the desktop's
  // opener could not be started or ended without opening `what`.
  void ReportOpener(const std::string& what, bool started, TOpenerWatch watch);

  // The header of the selected row and its index; -1 when no row is
  // selected, or (logged) when the row is no longer in the table.
  int SelectedHeader(THeaderFields& header) const;

  TServerApp& FApp;
  std::function<void(QWidget*)> FUpdateDialog;
  bool FActivated = false;
  int FTrayImage = 0;
  TDateTime FServerStarted = 0;
  int32_t FBuild = 0;
  bool FDestroyed = false;
  bool FShown = false;

  // Controls.
  QTabWidget* FPages = nullptr;
  QWidget* FLogPage = nullptr;
  QWidget* FServerPage = nullptr;
  QWidget* FTransfersPage = nullptr;
  QWidget* FAboutPage = nullptr;

  TVela_gradient* FLogPanel = nullptr;
  TVela_richedit* FLogView = nullptr;
  TVela_grbutton* FClearLogButton = nullptr;

  TVela_gradient* FServerPanel = nullptr;
  QHeaderView* FHeaderTitles = nullptr;
  TVela_listbox* FHeaderList = nullptr;
  TVela_grbutton* FAddHeaderButton = nullptr;
  TVela_grbutton* FModifyHeaderButton = nullptr;
  TVela_grbutton* FDeleteHeaderButton = nullptr;
  TVela_grbutton* FResetCountButton = nullptr;
  TVela_grbutton* FImportButton = nullptr;
  TVela_grbutton* FExportButton = nullptr;
  TVela_grbutton* FSettingsButton = nullptr;
  TVela_grbutton* FStartButton = nullptr;
  TVela_grbutton* FStopButton = nullptr;

  TVela_gradient* FTransfersPanel = nullptr;
  QHeaderView* FTransferTitles = nullptr;
  TVela_listbox* FTransferList = nullptr;

  TVela_gradient* FAboutPanel = nullptr;
  TVela_label* FLabelProduct = nullptr;
  QLabel* FLabelVersion = nullptr;
  QLabel* FLabelFileDate = nullptr;
  QLabel* FLabelOnlineRun = nullptr;
  QLabel* FLabelOnlineReset = nullptr;
  QLabel* FLabelOnlinePercent = nullptr;
  QLabel* FLabelConnectionsRun = nullptr;
  QLabel* FLabelConnectionsTotal = nullptr;
  QLabel* FLabelBytesRun = nullptr;
  QLabel* FLabelBytesTotal = nullptr;
  TVela_grbutton* FUpdateButton = nullptr;
  TVela_grbutton* FHomePageButton = nullptr;
  TVela_grbutton* FDataFolderButton = nullptr;
  TVela_grbutton* FClearStatsButton = nullptr;

  TVela_statusbar* FStatusBar = nullptr;
  QLineEdit* FStateIndicator = nullptr;

  TVela_trayicon* FTray = nullptr;
  QMenu* FTrayMenu = nullptr;
  QAction* FRestoreAction = nullptr;
  QAction* FStartAction = nullptr;
  QAction* FStopAction = nullptr;
  QAction* FExitAction = nullptr;
  QAction* FCancelAction = nullptr;
  // The four tray images (TTrayImage order).
  std::array<QIcon, 4> FTrayImages;
  QTimer FRefreshTimer;
  TVela_tools FTools;
};
