// One icon with a tooltip in the desktop's notification area: mouse activity
// on it becomes component events, and minimising the application hides it
// from the task bar while the icon stands in for it.
//
// Everything the component needs from the desktop goes through TTrayShell,
// so its rules run the same against the real notification area
// (QSystemTrayIcon) and against a fake one in tests.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "widgets/Vela_base.h"

// What the component hands to the notification area.
struct TNotifyIconData {
  uint32_t Size = 0;
  uint32_t ID = 0;
  uint32_t Flags = 0;  // NIF_MESSAGE, NIF_ICON, NIF_TIP
  uint32_t CallbackMessage = 0;
  QIcon Icon;
  std::string Tip;
};
constexpr uint32_t NIF_MESSAGE = 1;
constexpr uint32_t NIF_ICON = 2;
constexpr uint32_t NIF_TIP = 4;
// The record's size as the notification area knows it: a 128-character tip
// and the balloon fields.
constexpr uint32_t kNotifyIconDataSize = 488;
// The message that carries the icon's mouse activity (first user message + 1).
constexpr uint32_t kTrayCallbackMessage = 1025;
constexpr size_t kTrayTipLength = 127;

// Mouse activity on the icon, as the notification area reports it.
enum TTrayMouseMessage : int {
  tmMouseMove = 0x200,
  tmLButtonDown = 0x201,
  tmLButtonUp = 0x202,
  tmLButtonDblClk = 0x203,
  tmRButtonDown = 0x204,
  tmRButtonUp = 0x205,
  tmRButtonDblClk = 0x206,
  tmMButtonDown = 0x207,
  tmMButtonUp = 0x208,
  tmMButtonDblClk = 0x209,
};

// The desktop as the tray icon sees it: the notification area, the pointer
// and keyboard, and the application's windows.
class TTrayShell {
 public:
  virtual ~TTrayShell() = default;

  virtual bool AddIcon(const TNotifyIconData& data) = 0;
  virtual bool ModifyIcon(const TNotifyIconData& data) = 0;
  virtual bool DeleteIcon(const TNotifyIconData& data) = 0;
  // Identifies the running notification area; it changes when the area is
  // restarted (its icons are then gone), 0 while there is none.
  virtual quintptr NotificationArea() = 0;

  virtual QPoint CursorPos() = 0;
  // Shift, Alt and Ctrl as held now.
  virtual TShiftState KeyState() = 0;
  virtual void PopupMenu(QMenu* menu, const QPoint& at) = 0;

  virtual QIcon ApplicationIcon() = 0;
  virtual std::string ApplicationTitle() = 0;
  virtual void SetApplicationTitle(const std::string& title) = 0;
  // The application's presence on the task bar.
  virtual void HideApplication() = 0;
  virtual void ShowApplication() = 0;
  virtual void MinimizeApplication() = 0;
  virtual void RestoreApplication() = 0;
  // Starts the owning window minimised.
  virtual void MinimizeForm() = 0;

  // Set by the component: what the shell reports back.
  std::function<void(int message)> OnIconMessage;  // a TTrayMouseMessage
  std::function<void()> OnApplicationMinimize;     // the user minimised the window
  std::function<void()> OnApplicationRestore;      // the user restored it
  std::function<void()> OnEndSession;              // the session or program ends
};

// The shell of a real desktop, acting on the given window.
std::unique_ptr<TTrayShell> MakeQtTrayShell(QWidget* form);

// Turns what the real notification area reports into icon messages. Where
// the icon is a widget of the program's own (an embedded tray icon), that
// widget reports a click as soon as the button goes down; the watch sees its
// presses and releases instead, so a press released away from the icon is
// no click. Where the desktop reports whole clicks, each is a press and a
// release on the icon.
class TTrayButtonWatch : public QObject {
 public:
  std::function<void(int message)> Send;  // a TTrayMouseMessage

  // One activation of the QSystemTrayIcon.
  void Activated(QSystemTrayIcon::ActivationReason reason);
  // Whether an object is the tray icon's own widget.
  static bool IsTrayWidget(const QObject* o);

 protected:
  // Installed on the application: sees the mouse events of the icon's
  // widget before the widget does.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool FPressSeen = false;
};

class TVela_trayicon : public QObject {
 public:
  // form: the owning window, which MinimizeOnStartup and the hiding act on.
  // Without a shell the real notification area is used.
  explicit TVela_trayicon(QWidget* form, std::unique_ptr<TTrayShell> shell = nullptr);
  ~TVela_trayicon() override;

  std::string Version() const { return kVelaVersion; }
  void SetVersion(const std::string&) {}  // read-only

  // Minimising does not hide the application.
  bool DoNotHide() const { return FDoNotHide; }
  void SetDoNotHide(bool v) { FDoNotHide = v; }
  // Empties the application title while hidden.
  bool HideTitle() const { return FHideTitle; }
  void SetHideTitle(bool v) { FHideTitle = v; }
  // Hiding the application shows the icon.
  bool AutoShowIcon() const { return FAutoShowIcon; }
  void SetAutoShowIcon(bool v) { FAutoShowIcon = v; }
  // Showing the application removes the icon.
  bool AutoHideIcon() const { return FAutoHideIcon; }
  void SetAutoHideIcon(bool v) { FAutoHideIcon = v; }
  // The tooltip; the notification area gets its first 127 characters.
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& v);
  // Stored only.
  unsigned HintDelay() const { return FHintDelay; }
  void SetHintDelay(unsigned v) { FHintDelay = v; }
  // When empty, the application's icon is shown.
  const QIcon& Icon() const { return FIcon; }
  void SetIcon(const QIcon& v);
  // The icon is wanted in the notification area.
  bool Visible() const { return FVisible; }
  void SetVisible(bool v);
  // Opened by a right press on the icon; not owned.
  QMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(QMenu* v) { FPopupMenu = v; }
  // Start minimised, and hidden unless DoNotHide; acts in Loaded.
  bool MinimizeOnStartup() const { return FMinimizeOnStartup; }
  void SetMinimizeOnStartup(bool v) { FMinimizeOnStartup = v; }

  // Whether the icon is in the notification area now, and whether the
  // component has hidden the application.
  bool Added() const { return FAdded; }
  bool Hidden() const { return FHidden; }

  // To be called once the owning window has set the component up.
  void Loaded();

  // The application's own minimise and restore, as the window's commands
  // (and the user's minimising) run them.
  void Minimize();
  void Restore();
  void HideApplication();
  void ShowApplication();

  // One message of the icon's mouse activity.
  void HandleIconMessage(int message);
  // The 100 ms timer's work: pointer enter and leave, and bringing the icon
  // back after the notification area restarted.
  void Tick();

  virtual void Popup();
  virtual void Click();
  virtual void DblClick();
  virtual void RemoveIcon();
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnMinimize;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TNotifyEvent OnRestore;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

 private:
  void UpdateIcon();
  // Whether minimising may hide the application: it must not be hidden
  // where no icon can stand in for it.
  bool CanHide();
  TShiftState ShiftWith(TMouseButton button);

  std::unique_ptr<TTrayShell> FShell;
  bool FDoNotHide = false;
  bool FHideTitle = false;
  bool FAutoShowIcon = true;
  bool FAutoHideIcon = true;
  std::string FHint;
  unsigned FHintDelay = 500;
  QIcon FIcon;
  bool FVisible = false;
  QPointer<QMenu> FPopupMenu;
  bool FMinimizeOnStartup = false;

  TNotifyIconData FData;
  bool FAdded = false;
  bool FHidden = false;
  std::string FSavedTitle;
  bool FLeftDown = false;
  int FCountdown = 0;
  bool FEntered = false;
  QPoint FPrevious;
  quintptr FArea = 0;
  int FAreaTicks = 0;
  QTimer FTimer;
};
