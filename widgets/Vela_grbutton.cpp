/*
 * Draws a push button with gradient, picture, LED, caption and border into a back buffer, and
 * turns mouse events into hover, press and click. Most setters store a value and ask for a repaint
 * only if it changed; the paint then picks colour and font from the enabled, hovered and pressed
 * flags. The rounded shape is cached with the size it was built for and serves as both window mask
 * and hit test, so whatever alters it must discard it first. The early form replaces single
 * painting steps and areas and keeps the rest of the sequence.
 */
#include "widgets/Vela_grbutton.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtGlobal>
#include <cmath>

namespace {

// A pen of width b drawn GDI-style along the rectangle (left, top, right,
// bottom): the outline runs through the columns left and right - 1 and the
// rows top and bottom - 1, and the pen covers b pixels around each, starting
// b div 2 before it.
void FrameRectGdi(QPainter& p, int left, int top, int right, int bottom, int b, const QColor& c) {
  if (b <= 0) return;
  const int o = b / 2;
  const int x0 = left - o;
  const int x1 = right - 1 - o + b;  // exclusive
  const int y0 = top - o;
  const int y1 = bottom - 1 - o + b;
  p.fillRect(RectLTRB(x0, y0, x1, top - o + b), c);     // top
  p.fillRect(RectLTRB(x0, bottom - 1 - o, x1, y1), c);  // bottom
  p.fillRect(RectLTRB(x0, y0, left - o + b, y1), c);    // left
  p.fillRect(RectLTRB(right - 1 - o, y0, x1, y1), c);   // right
}

// A band of b pixels just inside the rectangle.
void FrameBand(QPainter& p, const QRect& r, int b, const QColor& c) {
  if (b <= 0) return;
  p.fillRect(r.left(), r.top(), r.width(), b, c);
  // QRect's bottom() is the last row itself, hence the + 1: at height 22 and b = 2 the band starts
  // at row 20 and fills 20 and 21.
  p.fillRect(r.left(), r.bottom() - b + 1, r.width(), b, c);
  p.fillRect(r.left(), r.top(), b, r.height(), c);
  p.fillRect(r.right() - b + 1, r.top(), b, r.height(), c);
}

void Diagonals(QPainter& p, const QRect& box, const QColor& c) {
  // The pen is 2 pixels wide and spills over the corners, so the caller has to clip to the box, as
  // PaintLed does.
  p.setPen(QPen(c, 2));
  const int l = box.left(), t = box.top(), r = box.left() + box.width() - 1,
            b = box.top() + box.height() - 1;
  p.drawLine(l, t, r, b);
  p.drawLine(r, t, l, b);
}

void Outline(QPainter& p, const QRect& box, const QColor& c) {
  p.setPen(QPen(c, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(box.adjusted(0, 0, -1, -1));  // a 1-pixel pen covers width + 1 columns
}

}  // namespace

TVela_grbutton::TVela_grbutton(QWidget* parent) : TVela_Custom_Panel(parent) {
  Init();
}

TVela_grbutton::~TVela_grbutton() = default;

void TVela_grbutton::Init() {
  FColor = clBtnFace;
  FFont = DefaultFont();
  FFontMouseOver = FFont;
  resize(80, 22);
  setMouseTracking(true);  // OnMouseMove without a button held
  // The paint covers every pixel from the back buffer.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FLink = new TVelaLink(
      this, [this](bool on) { SetEnabled(on); }, [this] { FollowLinkedTo(); });
}

// --- properties ---

void TVela_grbutton::SetAlignment(TAlignment v) {
  if (AssignChanged(FAlignment, v)) Repaint();
}
void TVela_grbutton::SetBorderWidth(int v) {
  // Clamped before the comparison, so the painting code can count on a width of 0 or more.
  if (AssignChanged(FBorderWidth, std::max(0, v))) Repaint();
}
void TVela_grbutton::SetCaption(const std::string& v) {
  if (AssignChanged(FCaption, v)) Repaint();
}
void TVela_grbutton::SetColor(TColor v) {
  if (AssignChanged(FColor, v)) Repaint();
}
void TVela_grbutton::SetEnabled(bool v) {
  if (AssignChanged(FEnabled, v)) Repaint();
}
void TVela_grbutton::SetFont(const TFont& v) {
  if (AssignChanged(FFont, v)) Repaint();
}
void TVela_grbutton::SetVerticalAlignment(TVerticalAlignment v) {
  if (AssignChanged(FVerticalAlignment, v)) Repaint();
}
void TVela_grbutton::SetGlyph(const QImage& v) {
  // Our own opaque copy: the owner may change or free its picture.
  FGlyph = v.isNull() ? QImage() : v.convertToFormat(QImage::Format_RGB32);
  Repaint();
}
void TVela_grbutton::SetFontMouseOver(const TFont& v) {
  FFontMouseOver = v;
  Repaint();
}
void TVela_grbutton::SetLedExists(bool v) {
  if (AssignChanged(FLedExists, v)) Repaint();
}
void TVela_grbutton::SetLedState(bool v) {
  if (AssignChanged(FLedState, v)) Repaint();
}
void TVela_grbutton::SetLedStyle(TLedStyle v) {
  // A style this form does not offer is ignored and the current one stays.
  if (!OffersLedStyle(v)) return;
  if (AssignChanged(FLedStyle, v)) Repaint();
}
void TVela_grbutton::SetLedPosition(TLedPosition v) {
  if (AssignChanged(FLedPosition, v)) Repaint();
}
void TVela_grbutton::SetLedColorOn(TColor v) {
  if (AssignChanged(FLedColorOn, v)) Repaint();
}
void TVela_grbutton::SetLedColorOff(TColor v) {
  if (AssignChanged(FLedColorOff, v)) Repaint();
}
void TVela_grbutton::SetGradientEnd(TColor v) {
  if (AssignChanged(FGradientEnd, v)) Repaint();
}
void TVela_grbutton::SetGradientStyle(TGradientStyle v) {
  if (!OffersGradientStyle(v)) return;
  if (AssignChanged(FGradientStyle, v)) Repaint();
}
void TVela_grbutton::SetColorBorder(TColor v) {
  if (AssignChanged(FColorBorder, v)) Repaint();
}
void TVela_grbutton::SetElliptic(bool v) {
  if (FElliptic == v) return;
  // The order matters: EnsureShape returns at once while a shape for the current size is marked as
  // built, so without the discard the old mask would stay.
  DiscardShape();
  FElliptic = v;
  EnsureShape();
  Repaint();
}
void TVela_grbutton::SetCornerRadius(int v) {
  if (FCornerRadius == v) return;
  DiscardShape();
  FCornerRadius = v;
  EnsureShape();
  Repaint();
}
void TVela_grbutton::SetShowCaption(bool v) {
  if (AssignChanged(FShowCaption, v)) Repaint();
}
void TVela_grbutton::SetWordWrap(bool v) {
  if (AssignChanged(FWordWrap, v)) Repaint();
}

void TVela_grbutton::FollowLinkedTo() {
  FLink->Follow();
}

// --- shape ---

void TVela_grbutton::DiscardShape() {
  FShapeBuilt = false;
  FShape = QRegion();
}

void TVela_grbutton::EnsureShape() {
  // A hidden widget hears of its resizes only when it is shown; the size
  // the shape was built for tells as well.
  if (FShapeBuilt && FShapeSize == size()) return;
  FShapeBuilt = true;
  FShapeSize = size();
  FShape = Shape();
  // An empty region stands for the plain rectangle, here and in HitTest, so the mask is removed
  // rather than set to nothing.
  if (FShape.isEmpty())
    clearMask();
  else
    setMask(FShape);
}

QRegion TVela_grbutton::Shape() const {
  if (!FElliptic) return QRegion();
  // FCornerRadius is passed as the full width and height of the corner ellipse, so a value of 10
  // rounds each corner by 5 pixels. PaintBorder halves it to match.
  return RoundRectRegion(width(), height(), FCornerRadius, FCornerRadius);
}

bool TVela_grbutton::HitTest(const QPoint& pos) const {
  if (!rect().contains(pos)) return false;
  return FShape.isEmpty() || FShape.contains(pos);
}

void TVela_grbutton::resizeEvent(QResizeEvent* e) {
  TVela_Custom_Panel::resizeEvent(e);
  DiscardShape();
  EnsureShape();
}

// --- painting ---

void TVela_grbutton::paintEvent(QPaintEvent*) {
  if (!PaintBuffer()) {
    qWarning("TVela_grbutton: %s", FPaintError.c_str());
    return;
  }
  QPainter(this).drawImage(0, 0, FBuffer);
}

bool TVela_grbutton::PaintBuffer() {
  EnsureShape();
  FitBackBuffer(FBuffer, *this);
  // Nothing to paint is not a failure: returning true keeps paintEvent from logging a warning.
  if (FBuffer.isNull()) return true;

  TColor state = FColor;
  const TFont* font = &FFont;
  // The disabled look wins over hovering. The pressed colour needs FHovered as well, so dragging
  // off the button with the key held brings back the resting look until the pointer returns.
  if (!FEnabled && ShowsDisabled()) {
    state = FColorDisabled;
  } else if (FHovered) {
    font = &FFontMouseOver;
    state = FPressed ? FColorDown : FColorOver;
  }

  QPainter p(&FBuffer);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(rect(), ColorToQColor(state));
  // The state colour is one end of the gradient and FGradientEnd the other, so hovering or
  // pressing changes only one end; the flip swaps them.
  const TColor from = FGradinetFlip ? FGradientEnd : state;
  const TColor to = FGradinetFlip ? state : FGradientEnd;
  FillGradient(p, GradientArea(), from, to, FGradientStyle);
  if (!FGlyph.isNull()) PaintGlyph(p);

  if (FLedExists) PaintLed(p);
  // A refused alignment ends the paint before the border and leaves the reason in FPaintError for
  // paintEvent, which then does not show the buffer.
  if (FShowCaption && !PaintCaption(p, *font)) return false;
  PaintBorder(p);
  FPaintError.clear();
  return true;
}

QRect TVela_grbutton::GradientArea() const {
  const int b = FBorderWidth;
  return RectLTRB(b, b, width() - b, height() - b);
}

void TVela_grbutton::PaintGlyph(QPainter& p) {
  // The picture is stretched to this area and, being opaque, hides the gradient there. Half the
  // border width is enough of an inset, because the border is painted later over the picture's
  // rim.
  const int a = FBorderWidth / 2;
  p.drawImage(RectLTRB(a, a, width() - a, height() - a), FGlyph);
}

QRect TVela_grbutton::CaptionArea() const {
  const int w = width();
  const int h = height();
  const int b = FBorderWidth;
  if (!FLedExists) return RectLTRB(b, b, w - b, h - b);
  // At 80 x 22 with a border of 2 and FLedHeight 12, the area runs from 4 to 64 across and from 4
  // to 18 down.
  if (FLedPosition == lpRight) return RectLTRB(b + 2, b + 2, w - (b + 2) - FLedHeight, h - (b + 2));
  return RectLTRB(b + 2 + FLedHeight, b + 2, w - (b + 2), h - (b + 2));
}

int TVela_grbutton::CaptionIndent() const {
  return FLedExists && FLedPosition == lpLeft ? FBorderWidth : 0;
}

bool TVela_grbutton::PaintCaption(QPainter& p, const TFont& font) {
  const int b = FBorderWidth;
  const QRect r = CaptionArea();  // the text area
  const int rRight = r.left() + r.width();
  const int rBottom = r.top() + r.height();

  // Measured with the area's left and top kept, then shifted into place.
  const QString text = ToQ(FCaption);
  const int wrap = FWordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
  const QFontMetrics fm(font.Font);
  int tw = fm.horizontalAdvance(text);
  int th = fm.height();
  if (FWordWrap) {
    // Measured at the origin: the rounding of a box must not depend on where
    // it is measured.
    const QRect m = fm.boundingRect(QRect(0, 0, std::max(r.width(), 0), std::max(r.height(), 0)),
                                    wrap | Qt::AlignLeft | Qt::AlignTop, text);
    tw = m.width();
    th = m.height();
  }
  const bool ledRight = FLedExists && FLedPosition == lpRight;

  int dx = 0;
  int hflag = Qt::AlignLeft;
  switch (FAlignment) {
    case taLeftJustify:
      dx = r.left() + CaptionIndent();
      break;
    case taRightJustify:
      // dx counts from the area's left edge, which is added again for the box. With an area from 2
      // to 78 and a text 30 wide, dx is 46 and the text runs from 48 to 78; a LED at the right
      // moves it left by b.
      dx = rRight - (r.left() + tw) - (ledRight ? b : 0);
      hflag = Qt::AlignRight;
      break;
    case taCenter:
      dx = (r.width() - tw) / 2;
      hflag = Qt::AlignHCenter;
      break;
    default:
      // Reached only by a value outside the enumeration. A form that paints such values keeps a
      // shift of 0 and left alignment.
      if (!PaintsInvalidAlignment()) {
        FPaintError = "Invalid Alignment property";
        return false;
      }
  }
  int dy = 0;
  switch (FVerticalAlignment) {
    case taVerticalCenter:
      dy = (r.height() - th) / 2;
      break;
    case taAlignTop:
      dy = r.top();
      break;
    case taAlignBottom:
      dy = rBottom - th;
      break;
    default:
      if (!PaintsInvalidAlignment()) {
        FPaintError = "Invalid VerticalAlignment property";
        return false;
      }
  }

  const QRect box(r.left() + dx, r.top() + dy, tw, th);
  // A single line fills its box exactly; Qt's own right or centre placement
  // of it would count the glyphs' overhang and move it by a pixel.
  if (!FWordWrap) hflag = Qt::AlignLeft;
  p.setFont(font.Font);
  p.setPen(ColorToQColor(font.Color));
  p.setBrush(Qt::NoBrush);
  // A caption too large for its box is not cut off here; the border, painted afterwards, covers
  // what runs into it.
  p.drawText(box, wrap | hflag | Qt::AlignTop | Qt::TextDontClip, text);
  return true;
}

QRect TVela_grbutton::LedBox() const {
  const int w = width();
  const int b = FBorderWidth;
  // The box is twice this half on each side, so an odd FLedHeight loses a pixel: 13 gives 12. At
  // the right of an 80 x 22 button with a border of 2, it spans columns 60 to 71 and rows 5 to 16.
  const int h2 = FLedHeight / 2;
  const int top = height() / 2 - h2;
  const int bottom = height() / 2 + h2;
  return FLedPosition == lpRight ? RectLTRB(w - 3 * h2 - b, top, w - h2 - b, bottom)
                                 : RectLTRB(b + h2, top, b + 3 * h2, bottom);
}

void TVela_grbutton::PaintCheckLed(QPainter& p, const QRect& box, const QColor& on,
                                   const QColor& off, const QColor& shown) {
  if (!FLedState) {
    Outline(p, box, shown);
    return;
  }
  // The outline gives up a third at the left and top so that the tick can stick out. In a 12-pixel
  // box k is 4: the outline is 8 x 8, and the tick goes from (0, 0) to (8, 11) and up to (8, 0).
  const int k = FLedHeight / 3;
  const int right = box.left() + box.width();
  const int bottom = box.top() + box.height();
  Outline(p, RectLTRB(box.left() + k, box.top() + k, right, bottom), off);
  p.setPen(QPen(on, 2));
  const QPoint tick[] = {box.topLeft(), QPoint(right - k, bottom - 1),
                         QPoint(right - k, box.top())};
  p.drawPolyline(tick, 3);
}

void TVela_grbutton::PaintLed(QPainter& p) {
  const QColor on = ColorToQColor(FLedColorOn);
  const QColor off = ColorToQColor(FLedColorOff);
  const QColor c = FLedState ? on : off;
  const QRect box = LedBox();
  if (box.width() <= 0 || box.height() <= 0) return;

  // Saved because the caption and border use the same painter next and must not inherit the LED's
  // clip.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setClipRect(box);  // the 2-pixel lines would reach past the box's corners
  switch (FLedStyle) {
    case lsSquare:
      p.fillRect(box, c);
      break;
    case lsEllipse:
      // Outlined in its own colour, one pixel wide.
      p.setPen(QPen(c, 1));
      p.setBrush(c);
      // The 1-pixel outline adds a column and a row, so the ellipse is made one smaller to stay
      // within the clip.
      p.drawEllipse(box.adjusted(0, 0, -1, -1));
      break;
    case lsBox:
      FrameBand(p, box, 2, c);
      break;
    case lsCheck:
      PaintCheckLed(p, box, on, off, c);
      break;
    case lsCheckBox:
      if (FLedState) {
        Outline(p, box, off);
        Diagonals(p, box, on);
      } else {
        Outline(p, box, c);
      }
      break;
    case lsCross:
      Diagonals(p, box, c);
      break;
  }
  p.restore();
}

void TVela_grbutton::PaintBorder(QPainter& p) {
  const int b = FBorderWidth;
  if (b <= 0) return;
  const int w = width();
  const int h = height();
  const QColor c = ColorToQColor(FColorBorder);
  if (FElliptic) {
    p.save();
    p.setPen(QPen(c, b));
    p.setBrush(Qt::NoBrush);
    const double r = FCornerRadius / 2.0;
    // The pen is centred on its path, so a path b / 2 inside the edge makes the stroke cover
    // exactly the outer b pixels.
    p.drawRoundedRect(QRectF(b / 2.0, b / 2.0, w - b, h - b), r, r);
    p.restore();
  } else {
    FrameBand(p, rect(), b, c);
  }
}

// --- input ---

bool TVela_grbutton::event(QEvent* e) {
  // A button placed without a caption of its own shows its name.
  if (e->type() == QEvent::ParentChange && parentWidget() && FCaption.empty()) {
    // The name is read at this moment only; one given after the button has its parent does not
    // reach the caption.
    SetCaption(FromQ(objectName()));
  }
  return TVela_Custom_Panel::event(e);
}

void TVela_grbutton::MouseEnter() {
  // mouseMoveEvent calls this for every move with the button held, so the guard keeps the event to
  // one per change. The flag is set before the event fires, so the handler meets the new state.
  if (FHovered) return;
  FHovered = true;
  FireMouseEnter();
  Repaint();
}

void TVela_grbutton::MouseLeave() {
  if (!FHovered) return;
  FHovered = false;
  FireMouseLeave();
  Repaint();
}

void TVela_grbutton::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (!HitTest(pos)) {
    e->ignore();  // outside the shape: not ours
    return;
  }
  if (e->button() == Qt::LeftButton) {
    FPressed = true;
    PressedChanged();
  }
}

void TVela_grbutton::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  // While the button is held the pointer is ours wherever it goes, so the
  // hover state follows it here rather than through enter and leave.
  if (FPressed) {
    if (HitTest(pos)) {
      // A held pointer can cross the edge repeatedly, and the button's look then switches with
      // each crossing.
      MouseEnter();
    } else {
      MouseLeave();
    }
  }
  if (OnMouseMove) OnMouseMove(this, ShiftStateOf(e->modifiers(), e->buttons()), pos.x(), pos.y());
}

void TVela_grbutton::mouseReleaseEvent(QMouseEvent* e) {
  // Kept because FPressed is cleared before Click, so a click handler finds the button already up.
  // A release outside the shape clears the press without a click.
  const bool wasPressed = FPressed;
  if (FPressed) {
    FPressed = false;
    PressedChanged();
  }
  if (e->button() == Qt::LeftButton && wasPressed && HitTest(e->position().toPoint())) Click();
}

void TVela_grbutton::Click() {
  // The handler runs before the LED flips, so it still sees the old state, and a state it sets
  // itself is flipped afterwards.
  if (OnClick) OnClick(this);
  if (FEnabled && FLedChangeOnClick) FLedState = !FLedState;
}

// --- the earlier form ---

TVela_grbutton_early::TVela_grbutton_early(QWidget* parent) : TVela_grbutton(parent) {
  SetColorBorder(clBlack);
}

void TVela_grbutton_early::PaintGlyph(QPainter& p) {
  // Own size, centred, the colour of the top-left pixel see-through.
  QImage g = Glyph().convertToFormat(QImage::Format_ARGB32);
  // SetGlyph stored the picture without transparency, so comparing whole pixels compares colours.
  // Matching pixels inside the picture turn see-through too, not just the background around it.
  const QRgb key = g.pixel(0, 0);
  for (int y = 0; y < g.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(g.scanLine(y));
    for (int x = 0; x < g.width(); ++x) {
      if (line[x] == key) line[x] = 0;
    }
  }
  // A 16 x 16 picture on an 80 x 22 button lands at (33, 4).
  p.drawImage(width() / 2 - g.width() / 2 + 1, height() / 2 - g.height() / 2 + 1, g);
}

// The LED is 8 pixels wide wherever it stands; the caption keeps clear of it.
QRect TVela_grbutton_early::CaptionArea() const {
  const int w = width();
  const int h = height();
  const int b = BorderWidth();
  if (!LedExists()) return RectLTRB(b, b, w - b, h - b);
  if (LedPosition() == lpRight) return RectLTRB(b, b, w - b - 8, h - b);
  return RectLTRB(b + 8, b, w - b, h - b);
}

QRect TVela_grbutton_early::LedBox() const {
  const int w = width();
  const int b = BorderWidth();
  // Top and bottom differ by 8 and round the same way, so the box keeps its 8 rows: height 21
  // gives 6.5 and 14.5, rounded to 6 and 14.
  const int top = int(std::nearbyint(height() / 2.0 - 4));
  const int bottom = int(std::nearbyint(height() / 2.0 + 4));
  return LedPosition() == lpRight ? RectLTRB(w - b - 12, top, w - b - 4, bottom)
                                  : RectLTRB(b + 4, top, b + 12, bottom);
}

void TVela_grbutton_early::PaintCheckLed(QPainter& p, const QRect& box, const QColor&,
                                         const QColor&, const QColor& shown) {
  // The cross is drawn in both states, and only the colour passed as shown tells on from off.
  Diagonals(p, box, shown);
}

void TVela_grbutton_early::PaintBorder(QPainter& p) {
  const int b = BorderWidth();
  if (b <= 0) return;
  // Starting at b / 2 puts the pen's outer edge on pixel 0: with b = 2 and a width of 80, the
  // sides take columns 0 and 1, and 78 and 79.
  FrameRectGdi(p, b / 2, b / 2, width(), height(), b, ColorToQColor(ColorBorder()));
}
