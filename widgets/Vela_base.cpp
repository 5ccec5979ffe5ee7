/*
 * Supplies shared plumbing for the pack's controls: Qt key and button state turned into shift
 * flags, thin constructors, back-buffer sizing and two event filters. TVelaLink filters both the
 * follower and the linked widget; SetLinkedTo records an offset, and later moves or resizes of the
 * linked widget are answered by FFollow or, without one, by Follow. TVelaParentWatch filters the
 * control and its parent, keeps the last colour and font it saw, and calls back when a new value
 * differs.
 */
#include "widgets/Vela_base.h"

#include <QPalette>

TShiftState ShiftStateOf(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons) {
  TShiftState s = 0;
  if (keys & Qt::ShiftModifier) s |= ssShift;
  if (keys & Qt::AltModifier) s |= ssAlt;
  if (keys & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

TVela_Custom_PaintBox::TVela_Custom_PaintBox(QWidget* parent) : TVela_Hover<QWidget>(parent) {}

TVela_Custom_Panel::TVela_Custom_Panel(QWidget* parent) : TVela_Hover<QWidget>(parent) {}

void TVela_Custom_Panel::SetColor(TColor v) {
  if (AssignChanged(FColor, v)) update();
}

TVela_Custom_Edit::TVela_Custom_Edit(QWidget* parent) : TVela_Hover<QLineEdit>(parent) {}

TVela_Custom_Label::TVela_Custom_Label(QWidget* parent) : TVela_Hover<QLabel>(parent) {}

// --- TVelaLink ---

TVelaLink::TVelaLink(QWidget* follower, std::function<void(bool)> setEnabled,
                     std::function<void()> follow)
    : QObject(follower),
      FFollower(follower),
      FSetEnabled(std::move(setEnabled)),
      FFollow(std::move(follow)) {
  // The follower's own events are filtered too, because its resize is when the offset is recorded
  // anew.
  follower->installEventFilter(this);
}

TVelaLink::~TVelaLink() {
  Unlink();
}

void TVelaLink::SetLinkedTo(QWidget* w) {
  if (w == FLinked) return;
  // The old widget is let go before the new one is checked, so passing null or the follower itself
  // simply ends the link.
  Unlink();
  if (!w || w == FFollower) return;
  FLinked = w;
  w->installEventFilter(this);
  FDestroyed = connect(w, &QObject::destroyed, this, [this] { FLinked = nullptr; });
  RecordOffset();
}

void TVelaLink::Unlink() {
  if (FLinked) FLinked->removeEventFilter(this);
  QObject::disconnect(FDestroyed);
  FLinked = nullptr;
}

void TVelaLink::RecordOffset() {
  if (!FLinked) return;
  FDx = FFollower->x() - FLinked->x();
  FDy = FFollower->y() - FLinked->y();
}

void TVelaLink::Follow() {
  if (!FLinked) return;
  // With the follower at x 100 and the linked widget at x 20, FDx is 80; when the linked widget
  // moves to x 50, the follower goes to 130.
  FFollower->move(FLinked->x() + FDx, FLinked->y() + FDy);
}

bool TVelaLink::eventFilter(QObject* watched, QEvent* e) {
  if (FLinked && watched == FLinked) {
    switch (e->type()) {
      case QEvent::EnabledChange:
        if (FSetEnabled) FSetEnabled(FLinked->isEnabled());
        break;
      case QEvent::Move:
      case QEvent::Resize:
        if (FFollow) {
          FFollow();
        } else {
          Follow();
        }
        break;
      default:
        break;
    }
  } else if (watched == FFollower && e->type() == QEvent::Resize) {
    RecordOffset();
  }
  // False lets the event go on to its widget; the filter only observes.
  return false;
}

// --- TVelaParentWatch ---

namespace {

TFont ParentFontOf(const QWidget* parent) {
  TFont f;
  f.Font = parent->font();
  f.Color = QColorToColor(parent->palette().color(QPalette::WindowText));
  return f;
}

}  // namespace

TVelaParentWatch::TVelaParentWatch(QWidget* control, TColorChange onColor, TFontChange onFont)
    : QObject(control),
      FControl(control),
      FOnColor(std::move(onColor)),
      FOnFont(std::move(onFont)) {
  control->installEventFilter(this);
  Attach();
}

void TVelaParentWatch::Attach() {
  if (FParent) FParent->removeEventFilter(this);
  FParent = FControl->parentWidget();
  if (!FParent) return;
  FParent->installEventFilter(this);
  FParentColor = QColorToColor(FParent->palette().color(QPalette::Window));
  FParentFont = ParentFontOf(FParent);
}

bool TVelaParentWatch::eventFilter(QObject* watched, QEvent* e) {
  if (watched == FControl) {
    // After reparenting, the filter has to move to the new parent. Attach takes over that parent's
    // colour and font without firing the callbacks.
    if (e->type() == QEvent::ParentChange) Attach();
    return false;
  }
  if (!FParent || watched != FParent) return false;
  if (e->type() == QEvent::PaletteChange) {
    const TColor c = QColorToColor(FParent->palette().color(QPalette::Window));
    if (AssignChanged(FParentColor, c) && FOnColor) FOnColor(c);
    // The text colour is part of the pack's font.
    const TFont f = ParentFontOf(FParent);
    if (AssignChanged(FParentFont, f) && FOnFont) FOnFont(f);
  } else if (e->type() == QEvent::FontChange) {
    const TFont f = ParentFontOf(FParent);
    if (AssignChanged(FParentFont, f) && FOnFont) FOnFont(f);
  }
  return false;
}

void FitBackBuffer(QImage& buffer, const QWidget& control) {
  const qreal ratio = control.devicePixelRatioF();
  const QSize device = (QSizeF(control.size()) * ratio).toSize();
  if (buffer.size() == device && buffer.devicePixelRatio() == ratio) return;
  // A new image starts with undefined pixels, so after a refit the whole buffer has to be painted.
  // An 80 by 22 control at ratio 1.5 gets 120 by 33 pixels.
  buffer = QImage(device, QImage::Format_RGB32);
  buffer.setDevicePixelRatio(ratio);
}
