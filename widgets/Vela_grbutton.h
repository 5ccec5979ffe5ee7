// The push button of every window: a gradient with hover and pressed colours,
// optional rounded corners, glyph, LED indicator and caption.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QImage>
#include <QRegion>
#include <string>

#include "widgets/Vela_base.h"

enum TLedStyle { lsSquare, lsEllipse, lsBox, lsCheck, lsCheckBox, lsCross };
enum TLedPosition { lpLeft, lpRight };
enum TBorderStyle { bsNone, bsSingle };

class TVela_grbutton : public TVela_Custom_Panel {
 public:
  explicit TVela_grbutton(QWidget* parent = nullptr);
  ~TVela_grbutton() override;

  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int v);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);
  void SetColor(TColor v) override;
  // Look only: a button that is not Enabled still reports clicks.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& v);
  TVerticalAlignment VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(TVerticalAlignment v);
  QWidget* LinkedTo() const { return FLink->LinkedTo(); }
  void SetLinkedTo(QWidget* w) { FLink->SetLinkedTo(w); }
  const QImage& Glyph() const { return FGlyph; }
  void SetGlyph(const QImage& v);
  const TFont& FontMouseOver() const { return FFontMouseOver; }
  void SetFontMouseOver(const TFont& v);
  bool LedExists() const { return FLedExists; }
  void SetLedExists(bool v);
  bool LedState() const { return FLedState; }
  void SetLedState(bool v);
  bool LedChangeOnClick() const { return FLedChangeOnClick; }
  void SetLedChangeOnClick(bool v) { FLedChangeOnClick = v; }
  TLedStyle LedStyle() const { return FLedStyle; }
  void SetLedStyle(TLedStyle v);
  TLedPosition LedPosition() const { return FLedPosition; }
  void SetLedPosition(TLedPosition v);
  TColor LedColorOn() const { return FLedColorOn; }
  void SetLedColorOn(TColor v);
  TColor LedColorOff() const { return FLedColorOff; }
  void SetLedColorOff(TColor v);
  int LedHeight() const { return FLedHeight; }
  void SetLedHeight(int v) { FLedHeight = v; }
  TColor ColorOver() const { return FColorOver; }
  void SetColorOver(TColor v) { FColorOver = v; }
  TColor ColorDown() const { return FColorDown; }
  void SetColorDown(TColor v) { FColorDown = v; }
  TColor ColorDisabled() const { return FColorDisabled; }
  void SetColorDisabled(TColor v) { FColorDisabled = v; }
  TColor GradientEnd() const { return FGradientEnd; }
  void SetGradientEnd(TColor v);
  TGradientStyle GradientStyle() const { return FGradientStyle; }
  void SetGradientStyle(TGradientStyle v);
  // Swaps the two ends of the gradient.
  bool GradinetFlip() const { return FGradinetFlip; }
  void SetGradinetFlip(bool v) { FGradinetFlip = v; }
  TColor ColorBorder() const { return FColorBorder; }
  void SetColorBorder(TColor v);
  bool Elliptic() const { return FElliptic; }
  void SetElliptic(bool v);
  int CornerRadius() const { return FCornerRadius; }
  void SetCornerRadius(int v);
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool v);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool v);
  TBorderStyle BorderStyle() const { return bsNone; }

  // Moves the button to the linked control's position plus the recorded
  // offset, keeping its own size.
  virtual void FollowLinkedTo();

  // The message of the last paint that stopped with an error ("Invalid
  // Alignment property", "Invalid VerticalAlignment property"); empty after
  // a complete paint.
  const std::string& PaintError() const { return FPaintError; }

  TNotifyEvent OnClick;
  TMouseMoveEvent OnMouseMove;

 protected:
  virtual void Click();

  // The looks that the earlier form (TVela_grbutton_early) draws its own
  // way; each hook draws or measures one of them.
  // The window shape: rounded corners when Elliptic; empty for the whole
  // rectangle.
  virtual QRegion Shape() const;
  // Whether a button that is not Enabled shows the disabled colour.
  virtual bool ShowsDisabled() const { return true; }
  // The rectangle the gradient fills.
  virtual QRect GradientArea() const;
  virtual void PaintGlyph(QPainter& p);
  // The rectangle the caption is placed in, and the extra indent of a
  // left-justified caption.
  virtual QRect CaptionArea() const;
  virtual int CaptionIndent() const;
  // Whether an alignment outside its range still paints (shifted by zero)
  // rather than stopping the paint with an error.
  virtual bool PaintsInvalidAlignment() const { return false; }
  virtual QRect LedBox() const;
  // The lsCheck style of the LED in its box.
  virtual void PaintCheckLed(QPainter& p, const QRect& box, const QColor& on, const QColor& off,
                             const QColor& shown);
  virtual void PaintBorder(QPainter& p);
  // The press state changed: the button shows it at once.
  virtual void PressedChanged() { Repaint(); }
  // The LED and gradient styles this form offers; others are ignored.
  virtual bool OffersLedStyle(TLedStyle) const { return true; }
  virtual bool OffersGradientStyle(TGradientStyle) const { return true; }

  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void MouseEnter() override;
  void MouseLeave() override;

 private:
  void Init();
  // Paints the whole button into the back buffer; false when painting
  // stopped with an error.
  bool PaintBuffer();
  bool PaintCaption(QPainter& p, const TFont& font);
  void PaintLed(QPainter& p);
  void EnsureShape();
  void DiscardShape();
  // Whether a point of the button's own coordinates lies on its shape.
  bool HitTest(const QPoint& pos) const;

 protected:
  void Repaint() { update(); }

 private:
  TAlignment FAlignment = taCenter;
  int FBorderWidth = 1;
  std::string FCaption;
  bool FEnabled = true;
  TFont FFont;
  TVerticalAlignment FVerticalAlignment = taVerticalCenter;
  TVelaLink* FLink = nullptr;
  QImage FGlyph;
  TFont FFontMouseOver;
  bool FLedExists = false;
  bool FLedState = false;
  bool FLedChangeOnClick = false;
  TLedStyle FLedStyle = lsEllipse;
  TLedPosition FLedPosition = lpRight;
  TColor FLedColorOn = clGreen;
  TColor FLedColorOff = clRed;
  int FLedHeight = 8;
  TColor FColorOver = clSilver;
  TColor FColorDown = clGray;
  TColor FColorDisabled = clGray;
  TColor FGradientEnd = clWhite;
  TGradientStyle FGradientStyle = gsVertical;
  bool FGradinetFlip = false;
  TColor FColorBorder = clWhite;
  bool FElliptic = false;
  int FCornerRadius = 5;
  bool FShowCaption = true;
  bool FWordWrap = false;

  bool FHovered = false;
  bool FPressed = false;
  bool FShapeBuilt = false;
  QSize FShapeSize;
  QRegion FShape;  // empty: the whole rectangle
  QImage FBuffer;
  std::string FPaintError;
};

// The earlier form used by the test client and the updater: no rounded
// corners, no disabled look and a fixed 8-pixel LED; the gradient covers the
// whole button, the glyph keeps its size with its top-left pixel's colour
// transparent, the border starts black, and pressing changes the look only
// at the next repaint.
class TVela_grbutton_early : public TVela_grbutton {
 public:
  explicit TVela_grbutton_early(QWidget* parent = nullptr);

 protected:
  QRegion Shape() const override { return QRegion(); }
  bool ShowsDisabled() const override { return false; }
  QRect GradientArea() const override { return rect(); }
  void PaintGlyph(QPainter& p) override;
  QRect CaptionArea() const override;
  int CaptionIndent() const override { return 0; }
  bool PaintsInvalidAlignment() const override { return true; }
  QRect LedBox() const override;
  void PaintCheckLed(QPainter& p, const QRect& box, const QColor& on, const QColor& off,
                     const QColor& shown) override;
  void PaintBorder(QPainter& p) override;
  void PressedChanged() override {}
  bool OffersLedStyle(TLedStyle v) const override { return v != lsCheckBox && v != lsCross; }
  bool OffersGradientStyle(TGradientStyle v) const override {
    return v != gsHorCenter && v != gsVerCenter;
  }
};
