// The bases of the pack's controls: each adds the read-only Version text and
// the OnMouseEnter / OnMouseLeave events to a Qt widget. The non-visual base
// lives with the pack utilities (pack/Vela_component.h) so that it needs no Qt.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QEnterEvent>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "pack/Vela_component.h"
#include "widgets/Vela_graphics.h"

// An event that only names its sender.
using TNotifyEvent = std::function<void(QObject* Sender)>;

// Keys and buttons held during a mouse event.
enum TShiftFlag : unsigned {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64
};
using TShiftState = unsigned;
enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TMouseEvent =
    std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject* Sender, TShiftState Shift, int X, int Y)>;

TShiftState ShiftStateOf(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons);

// Fits a control's back buffer to the control: its size in device pixels at
// the control's device pixel ratio, so that what is painted into it in the
// control's own coordinates comes out as sharp as painting on the screen
// (a buffer at the logical size would be scaled up, blurred, on a HiDPI
// screen). Leaves a buffer that fits as it is.
void FitBackBuffer(QImage& buffer, const QWidget& control);

// Assigns v to field and tells whether it changed; setters repaint on true.
template <class T>
bool AssignChanged(T& field, const T& v) {
  if (field == v) return false;
  field = v;
  return true;
}

// Adds Version and the enter/leave events to a Qt widget class. MouseEnter
// and MouseLeave are the hooks the controls override to change their look
// before the event fires.
template <class Base>
class TVela_Hover : public Base {
 public:
  using Base::Base;

  std::string Version() const { return kVelaVersion; }
  void SetVersion(const std::string&) {}  // read-only

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

 protected:
  void enterEvent(QEnterEvent* e) override {
    Base::enterEvent(e);
    MouseEnter();
  }
  void leaveEvent(QEvent* e) override {
    Base::leaveEvent(e);
    MouseLeave();
  }
  virtual void MouseEnter() { FireMouseEnter(); }
  virtual void MouseLeave() { FireMouseLeave(); }
  void FireMouseEnter() {
    if (OnMouseEnter) OnMouseEnter(this);
  }
  void FireMouseLeave() {
    if (OnMouseLeave) OnMouseLeave(this);
  }
};

// A windowless painted control.
class TVela_Custom_PaintBox : public TVela_Hover<QWidget> {
 public:
  explicit TVela_Custom_PaintBox(QWidget* parent = nullptr);
};

// A panel: a plain widget with a background colour of the pack.
class TVela_Custom_Panel : public TVela_Hover<QWidget> {
 public:
  explicit TVela_Custom_Panel(QWidget* parent = nullptr);

  TColor Color() const { return FColor; }
  virtual void SetColor(TColor v);

 protected:
  TColor FColor = clBtnFace;
};

// A single-line edit.
class TVela_Custom_Edit : public TVela_Hover<QLineEdit> {
 public:
  explicit TVela_Custom_Edit(QWidget* parent = nullptr);
};

// A label.
class TVela_Custom_Label : public TVela_Hover<QLabel> {
 public:
  explicit TVela_Custom_Label(QWidget* parent = nullptr);
};

// Makes a control follow another one: it watches the linked widget's events,
// keeps the control at a fixed offset from it when the linked widget moves or
// is resized, passes on its enabled state, and forgets it when it is
// destroyed. Both widgets share a parent, so positions compare directly.
class TVelaLink : public QObject {
 public:
  // follow, when given, replaces Follow as the reaction to moves and resizes
  // of the linked widget (a control's own FollowLinkedTo).
  TVelaLink(QWidget* follower, std::function<void(bool)> setEnabled,
            std::function<void()> follow = {});
  ~TVelaLink() override;

  QWidget* LinkedTo() const { return FLinked; }
  void SetLinkedTo(QWidget* w);
  // Records the follower's offset from the linked widget anew.
  void RecordOffset();
  // Moves the follower to the linked widget's position plus the offset.
  void Follow();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Unlink();

  QWidget* FFollower;
  std::function<void(bool)> FSetEnabled;
  std::function<void()> FFollow;
  QPointer<QWidget> FLinked;
  QMetaObject::Connection FDestroyed;
  int FDx = 0;
  int FDy = 0;
};

// Tells a control when its parent's colour (the palette's window colour) or
// font (with the palette's window text colour) changes, with the new value.
class TVelaParentWatch : public QObject {
 public:
  using TColorChange = std::function<void(TColor after)>;
  using TFontChange = std::function<void(const TFont& after)>;

  TVelaParentWatch(QWidget* control, TColorChange onColor, TFontChange onFont);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Attach();

  QWidget* FControl;
  TColorChange FOnColor;
  TFontChange FOnFont;
  QPointer<QWidget> FParent;
  TColor FParentColor = clBlack;
  TFont FParentFont;
};
