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
#include "server/gui/operator_boxes.h"
#include "server/gui/window_look.h"
#include "server/header_operations.h"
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

class TFTarnhold : public QWidget {
  Q_OBJECT

 public:
  // Runs the start-up (server application first, then the window's own
  // steps). `shell` stands in for the desktop's notification area; without
  // one the real one is used.
  explicit TFTarnhold(TServerApp& app, std::unique_ptr<TTrayShell> shell = nullptr,
                      QWidget* parent = nullptr);
  ~TFTarnhold() override;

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
  void Timer1Timer();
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

  // --- controls, by their design names ---
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;  // "System Log"
  QWidget* TabSheet2 = nullptr;  // "File Server"
  QWidget* TabSheet3 = nullptr;  // "Transfers"
  QWidget* TabSheet4 = nullptr;  // "About.."

  TVela_gradient* Vela_gradient1 = nullptr;
  TVela_richedit* Vela_richedit1 = nullptr;
  TVela_grbutton* Vela_grbutton4 = nullptr;  // Clear

  TVela_gradient* Vela_gradient2 = nullptr;
  QHeaderView* HeaderControl1 = nullptr;
  TVela_listbox* Vela_listbox3 = nullptr;
  TVela_grbutton* Vela_grbutton19 = nullptr;  // Add
  TVela_grbutton* Vela_grbutton20 = nullptr;  // Modify
  TVela_grbutton* Vela_grbutton21 = nullptr;  // Delete
  TVela_grbutton* Vela_grbutton5 = nullptr;   // Reset
  TVela_grbutton* Vela_grbutton2 = nullptr;   // Import All
  TVela_grbutton* Vela_grbutton3 = nullptr;   // Export All
  TVela_grbutton* Vela_grbutton24 = nullptr;  // Settings
  TVela_grbutton* Vela_grbutton22 = nullptr;  // Start Server
  TVela_grbutton* Vela_grbutton23 = nullptr;  // Stop Server

  TVela_gradient* Vela_gradient3 = nullptr;
  QHeaderView* HeaderControl4 = nullptr;
  TVela_listbox* Vela_listbox4 = nullptr;

  TVela_gradient* Vela_gradient4 = nullptr;
  TVela_label* LabelProduct = nullptr;
  QLabel* LabelVersion = nullptr;
  QLabel* LabelFileDate = nullptr;
  QLabel* LabelOnlineRun = nullptr;
  QLabel* LabelOnlineReset = nullptr;
  QLabel* LabelOnlinePercent = nullptr;
  QLabel* LabelConnectionsRun = nullptr;
  QLabel* LabelConnectionsTotal = nullptr;
  QLabel* LabelBytesRun = nullptr;
  QLabel* LabelBytesTotal = nullptr;
  TVela_grbutton* Vela_grbutton10 = nullptr;  // Update
  TVela_grbutton* Vela_grbutton1 = nullptr;   // Home Page
  TVela_grbutton* Vela_grbutton7 = nullptr;   // Data Folder
  TVela_grbutton* Vela_grbutton6 = nullptr;   // Clear Stats

  TVela_statusbar* Vela_statusbar1 = nullptr;
  QLineEdit* Edit1 = nullptr;  // the listener's state

  TVela_trayicon* Vela_trayicon1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* Restore1 = nullptr;
  QAction* Start1 = nullptr;
  QAction* Stop1 = nullptr;
  QAction* Exit2 = nullptr;
  QAction* Cancel1 = nullptr;
  // The four tray images (TTrayImage order).
  std::array<QIcon, 4> ImageList1;
  QTimer Timer1;
  TVela_tools Vela_tools1;

 public slots:
  // The operator's commands: the pages' buttons, the tray menu and the
  // header lists' titles. Each reports its outcome as an event log line.
  void Vela_grbutton4Click();   // Clear
  void Vela_grbutton19Click();  // Add
  void Vela_grbutton20Click();  // Modify
  void Vela_grbutton21Click();  // Delete
  void Vela_grbutton5Click();   // Reset
  void Vela_grbutton2Click();   // Import All
  void Vela_grbutton3Click();   // Export All
  void Vela_grbutton24Click();  // Settings
  void Vela_grbutton22Click();  // Start Server
  void Vela_grbutton23Click();  // Stop Server
  void Vela_grbutton10Click();  // Update
  void Vela_grbutton1Click();   // Home Page
  void Vela_grbutton7Click();   // Data Folder
  void Vela_grbutton6Click();   // Clear Stats
  void Restore1Click();
  void Start1Click();
  void Stop1Click();
  void Exit2Click();
  void HeaderControl1SectionClick(int section);
  void HeaderControl1Resize();
  void HeaderControl4Resize();
  void HeaderControl1SectionResize(int section, int width);
  void HeaderControl4SectionResize(int section, int width);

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
                         void (TFTarnhold::*click)());
  // A header control above its list, the list's columns following the
  // titles' widths and sideways scrolling.
  QWidget* ListView(QWidget* page, const char* const* titles, const int* widths, int n,
                    QHeaderView*& header, TVela_listbox*& list,
                    void (TFTarnhold::*sectionResize)(int, int));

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
};
