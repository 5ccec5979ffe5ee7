#include "widgets/Vela_trayicon.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include "platform/text.h"

namespace {

// The first n characters of a UTF-8 text (platform/text.h).
std::string FirstChars(const std::string& s, size_t n) {
  return s.substr(0, Utf8Prefix(s, n));
}

// The real notification area; QSystemTrayIcon's activations and, where the
// icon is a widget of our own, its presses and releases become the messages
// the component's rules expect.
class TQtTrayShell : public QObject, public TTrayShell {
 public:
  explicit TQtTrayShell(QWidget* form) : FForm(form), FTray(new QSystemTrayIcon(this)) {
    FWatch.Send = [this](int message) { Send(message); };
    connect(FTray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { FWatch.Activated(reason); });
    if (qApp) qApp->installEventFilter(&FWatch);
    if (FForm) FForm->installEventFilter(this);
    if (qApp) {
      connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (OnEndSession) OnEndSession();
      });
    }
  }

  bool AddIcon(const TNotifyIconData& d) override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    Apply(d);
    FTray->show();
    return true;
  }
  bool ModifyIcon(const TNotifyIconData& d) override {
    if (!FTray->isVisible()) return false;
    Apply(d);
    return true;
  }
  bool DeleteIcon(const TNotifyIconData&) override {
    FTray->hide();
    return true;
  }
  // Qt docks its icon again by itself when a tray comes back; what we can
  // see is whether one is there.
  quintptr NotificationArea() override { return QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0; }

  QPoint CursorPos() override { return QCursor::pos(); }
  TShiftState KeyState() override {
    return ShiftStateOf(QGuiApplication::queryKeyboardModifiers(), Qt::NoButton);
  }
  void PopupMenu(QMenu* menu, const QPoint& at) override { menu->popup(at); }

  QIcon ApplicationIcon() override {
    QIcon icon = FForm ? FForm->windowIcon() : QIcon();
    if (icon.isNull()) icon = QApplication::windowIcon();
    // A program without any icon still gets a picture, never a blank slot.
    if (icon.isNull() && qApp) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    return icon;
  }
  std::string ApplicationTitle() override { return FForm ? FromQ(FForm->windowTitle()) : ""; }
  void SetApplicationTitle(const std::string& title) override {
    if (FForm) FForm->setWindowTitle(ToQ(title));
  }
  void HideApplication() override {
    Acting([this] { FForm->hide(); });
  }
  void ShowApplication() override {
    Acting([this] {
      FForm->show();
      FForm->raise();
      FForm->activateWindow();
    });
  }
  void MinimizeApplication() override {
    Acting([this] {
      if (!FForm->isMinimized()) FForm->showMinimized();
    });
  }
  void RestoreApplication() override {
    Acting([this] {
      FForm->setWindowState(FForm->windowState() & ~Qt::WindowMinimized);
      if (!FForm->isHidden()) {
        FForm->raise();
        FForm->activateWindow();
      }
    });
  }
  void MinimizeForm() override {
    Acting([this] { FForm->setWindowState(FForm->windowState() | Qt::WindowMinimized); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == FForm && e->type() == QEvent::WindowStateChange && !FActing) {
      const bool was = static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized;
      const bool now = FForm->isMinimized();
      // Reported from the event loop: hiding a window inside its own state
      // change is asking for trouble.
      if (now && !was) {
        QMetaObject::invokeMethod(
            this,
            [this] {
              if (OnApplicationMinimize) OnApplicationMinimize();
            },
            Qt::QueuedConnection);
      } else if (!now && was) {
        QMetaObject::invokeMethod(
            this,
            [this] {
              if (OnApplicationRestore) OnApplicationRestore();
            },
            Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  // Reported from the event loop, after Qt has finished delivering the
  // mouse event: a click may restore the window and so hide the icon, which
  // deletes the very widget that event is still on its way to.
  void Send(int message) {
    QMetaObject::invokeMethod(
        this,
        [this, message] {
          if (OnIconMessage) OnIconMessage(message);
        },
        Qt::QueuedConnection);
  }
  void Apply(const TNotifyIconData& d) {
    FTray->setIcon((d.Flags & NIF_ICON) ? d.Icon : QIcon());
    FTray->setToolTip((d.Flags & NIF_TIP) ? ToQ(d.Tip) : QString());
  }
  template <class F>
  void Acting(F f) {
    if (!FForm) return;
    FActing = true;
    f();
    FActing = false;
  }

  QPointer<QWidget> FForm;
  TTrayButtonWatch FWatch;
  QSystemTrayIcon* FTray;
  bool FActing = false;
};

}  // namespace

bool TTrayButtonWatch::IsTrayWidget(const QObject* o) {
  return o && o->isWidgetType() &&
         (o->inherits("QSystemTrayIconSys") || o->objectName() == "QSystemTrayIconSys");
}

bool TTrayButtonWatch::eventFilter(QObject* watched, QEvent* e) {
  const QEvent::Type t = e->type();
  if ((t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease) && IsTrayWidget(watched)) {
    const auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::LeftButton) {
      if (t == QEvent::MouseButtonPress) {
        // The icon's widget reports its click at this very press; the
        // press stands for itself, and the release decides on the click.
        FPressSeen = true;
        if (Send) Send(tmLButtonDown);
      } else if (static_cast<QWidget*>(watched)->rect().contains(me->position().toPoint())) {
        if (Send) Send(tmLButtonUp);
      }
      // A release away from the icon is no message of the icon's.
    }
  }
  return QObject::eventFilter(watched, e);
}

void TTrayButtonWatch::Activated(QSystemTrayIcon::ActivationReason reason) {
  if (!Send) return;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      // Already reported by the press and release of the icon's widget;
      // otherwise (a desktop that reports whole clicks) one click.
      if (FPressSeen) {
        FPressSeen = false;
      } else {
        Send(tmLButtonDown);
        Send(tmLButtonUp);
      }
      break;
    case QSystemTrayIcon::DoubleClick:
      Send(tmLButtonDblClk);
      break;
    case QSystemTrayIcon::Context:
      Send(tmRButtonDown);
      Send(tmRButtonUp);
      break;
    case QSystemTrayIcon::MiddleClick:
      Send(tmMButtonDown);
      Send(tmMButtonUp);
      break;
    default:
      break;
  }
}

std::unique_ptr<TTrayShell> MakeQtTrayShell(QWidget* form) {
  return std::make_unique<TQtTrayShell>(form);
}

TVela_trayicon::TVela_trayicon(QWidget* form, std::unique_ptr<TTrayShell> shell)
    : QObject(form), FShell(shell ? std::move(shell) : MakeQtTrayShell(form)) {
  FShell->OnIconMessage = [this](int m) { HandleIconMessage(m); };
  FShell->OnApplicationMinimize = [this] { Minimize(); };
  FShell->OnApplicationRestore = [this] { Restore(); };
  FShell->OnEndSession = [this] { RemoveIcon(); };
  FArea = FShell->NotificationArea();
  FPrevious = FShell->CursorPos();
  FTimer.setInterval(100);
  connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
  FTimer.start();
}

TVela_trayicon::~TVela_trayicon() {
  FTimer.stop();
  FVisible = false;
  UpdateIcon();
  FShell->OnIconMessage = nullptr;
  FShell->OnApplicationMinimize = nullptr;
  FShell->OnApplicationRestore = nullptr;
  FShell->OnEndSession = nullptr;
}

// --- properties ---

void TVela_trayicon::SetVisible(bool v) {
  if (!AssignChanged(FVisible, v)) return;
  UpdateIcon();
}

void TVela_trayicon::SetHint(const std::string& v) {
  // Clearing first makes the notification area drop a tip it is showing.
  if (!FHint.empty()) {
    FHint.clear();
    UpdateIcon();
  }
  FHint = v;
  UpdateIcon();
}

void TVela_trayicon::SetIcon(const QIcon& v) {
  FIcon = v;
  UpdateIcon();
}

void TVela_trayicon::UpdateIcon() {
  if (FVisible) {
    FData.Size = kNotifyIconDataSize;
    FData.ID = 0;
    FData.CallbackMessage = kTrayCallbackMessage;
    FData.Tip = FirstChars(FHint, kTrayTipLength);
    FData.Icon = FIcon.isNull() ? FShell->ApplicationIcon() : FIcon;
    FData.Flags = NIF_MESSAGE;
    if (!FData.Icon.isNull()) FData.Flags |= NIF_ICON;
    if (!FHint.empty()) FData.Flags |= NIF_TIP;
    if (FAdded) {
      FShell->ModifyIcon(FData);
    } else {
      FAdded = FShell->AddIcon(FData);
    }
  } else if (FAdded) {
    FAdded = !FShell->DeleteIcon(FData);
  }
}

void TVela_trayicon::RemoveIcon() {
  if (FShell->DeleteIcon(FData)) FAdded = false;
}

// --- the application ---

void TVela_trayicon::Loaded() {
  if (FMinimizeOnStartup) {
    FShell->MinimizeForm();
    if (CanHide()) {
      FShell->HideApplication();
      FHidden = true;
      FVisible = true;
    }
  }
  UpdateIcon();
}

void TVela_trayicon::HideApplication() {
  if (OnHide) OnHide(this);
  FShell->HideApplication();
  if (FAutoShowIcon) {
    FVisible = true;
    UpdateIcon();
  }
  if (FHideTitle && FSavedTitle.empty()) {
    const std::string title = FShell->ApplicationTitle();
    if (!title.empty()) {
      FSavedTitle = title;
      FShell->SetApplicationTitle("");
    }
  }
  FHidden = true;
}

void TVela_trayicon::ShowApplication() {
  if (!FSavedTitle.empty() && FShell->ApplicationTitle().empty()) {
    FShell->SetApplicationTitle(FSavedTitle);
    FSavedTitle.clear();
  }
  if (OnShow) OnShow(this);
  FShell->ShowApplication();
  if (FAutoHideIcon) {
    FVisible = false;
    UpdateIcon();
  }
  FHidden = false;
}

bool TVela_trayicon::CanHide() {
  // Hidden with nowhere to come back from, the program would seem gone:
  // without a notification area it stays on the task bar, minimised.
  return !FDoNotHide && FShell->NotificationArea() != 0;
}

void TVela_trayicon::Minimize() {
  if (OnMinimize) OnMinimize(this);
  FShell->MinimizeApplication();
  if (CanHide()) HideApplication();
}

void TVela_trayicon::Restore() {
  if (OnRestore) OnRestore(this);
  FShell->RestoreApplication();
  if (FHidden) ShowApplication();
}

// --- the icon's mouse activity ---

TShiftState TVela_trayicon::ShiftWith(TMouseButton button) {
  TShiftState s = FShell->KeyState();
  if (button == mbLeft) s |= ssLeft;
  if (button == mbRight) s |= ssRight;
  if (button == mbMiddle) s |= ssMiddle;
  return s;
}

void TVela_trayicon::HandleIconMessage(int message) {
  const QPoint p = FShell->CursorPos();
  switch (message) {
    case tmMouseMove:
      MouseMove(FShell->KeyState(), p.x(), p.y());
      break;
    case tmLButtonDown:
      MouseDown(mbLeft, ShiftWith(mbLeft), p.x(), p.y());
      FLeftDown = true;
      break;
    case tmLButtonUp:
      if (FLeftDown) {
        FLeftDown = false;
        Click();
      }
      MouseUp(mbLeft, ShiftWith(mbLeft), p.x(), p.y());
      break;
    case tmLButtonDblClk:
    case tmRButtonDblClk:
    case tmMButtonDblClk:
      DblClick();
      break;
    case tmRButtonDown:
      MouseDown(mbRight, ShiftWith(mbRight), p.x(), p.y());
      Popup();
      break;
    case tmRButtonUp:
      MouseUp(mbRight, ShiftWith(mbRight), p.x(), p.y());
      break;
    case tmMButtonDown:
      MouseDown(mbMiddle, ShiftWith(mbMiddle), p.x(), p.y());
      break;
    case tmMButtonUp:
      MouseUp(mbMiddle, ShiftWith(mbMiddle), p.x(), p.y());
      break;
    default:
      break;
  }
}

void TVela_trayicon::Popup() {
  if (FPopupMenu) FShell->PopupMenu(FPopupMenu, FShell->CursorPos());
}

void TVela_trayicon::Click() {
  if (OnClick) OnClick(this);
}

void TVela_trayicon::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TVela_trayicon::MouseMove(TShiftState shift, int x, int y) {
  FCountdown = 2;
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TVela_trayicon::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TVela_trayicon::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TVela_trayicon::Tick() {
  const QPoint p = FShell->CursorPos();
  const bool moved = p.x() != FPrevious.x() && p.y() != FPrevious.y();
  if (FCountdown == 0 && moved) {
    if (FEntered) {
      FEntered = false;
      if (OnMouseLeave) OnMouseLeave(this);
    }
  } else if (moved) {
    if (!FEntered) {
      FEntered = true;
      if (OnMouseEnter) OnMouseEnter(this);
    }
    --FCountdown;
  }

  if (FAreaTicks < 20) {
    ++FAreaTicks;
  } else {
    const quintptr area = FShell->NotificationArea();
    if (area != FArea) {
      // A new notification area has none of our icons.
      FArea = area;
      FAdded = false;
      UpdateIcon();
    }
    FAreaTicks = 0;
  }
  FPrevious = p;
}
