/*
 * Paints the bar in layers into FBuffer and copies the finished image to the widget. The setters
 * store a value and request a paint; PaintBuffer then asks Fraction how much is filled,
 * StepLinePositions where the lines go and DisplayText what to write. Later layers cover earlier
 * ones: gradient, background over the unfilled part, step lines, frame, text. The setters of Min,
 * Max and Position keep the three in order, which Fraction relies on.
 */
#include "widgets/Vela_progressbar.h"

#include <QFontMetrics>
#include <QPainter>
#include <cmath>

#include "platform/formatsettings.h"

namespace {

// Halves go to the even neighbour under the default rounding mode: 37.5 gives 38, 112.5 gives 112.
int RoundEven(double v) {
  return int(std::nearbyint(v));
}

}  // namespace

TVela_progressbar::TVela_progressbar(QWidget* parent) : TVela_Custom_PaintBox(parent) {
  resize(150, 22);
  FFont = DefaultFont();
  FFont.Color = clWhite;
  // The paint covers every pixel; nothing beneath needs erasing.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVela_progressbar::SetPosition(double v) {
  // Clamped against the range of this moment, so the range has to be set first: 150 under a Max of
  // 100 is stored as 100 and stays there when Max later becomes 200.
  FPosition = std::min(std::max(v, FMin), FMax);
  repaint();
}

void TVela_progressbar::SetMax(double v) {
  if (v == FMax) return;
  FMax = v;
  if (FMax < FMin) FMin = FMax;
  if (FPosition > FMax) FPosition = FMax;
  update();
}

void TVela_progressbar::SetMin(double v) {
  if (v == FMin) return;
  FMin = v;
  if (FMin > FMax) FMax = FMin;
  if (FPosition < FMin) FPosition = FMin;
  update();
}

void TVela_progressbar::SetSteps(int v) {
  if (v == FSteps) return;
  FSteps = std::max(v, 0);
  update();
}

void TVela_progressbar::SetVertical(bool v) {
  if (AssignChanged(FVertical, v)) repaint();
}
void TVela_progressbar::SetColorEnd(TColor v) {
  if (AssignChanged(FColorEnd, v)) repaint();
}
void TVela_progressbar::SetColorBack(TColor v) {
  if (AssignChanged(FColorBack, v)) update();
}
void TVela_progressbar::SetColorStart(TColor v) {
  if (AssignChanged(FColorStart, v)) update();
}
void TVela_progressbar::SetColorBorder(TColor v) {
  if (AssignChanged(FColorBorder, v)) update();
}
void TVela_progressbar::SetBorderWidth(int v) {
  if (AssignChanged(FBorderWidth, v)) update();
}
void TVela_progressbar::SetValueAsText(bool v) {
  if (AssignChanged(FValueAsText, v)) update();
}
void TVela_progressbar::SetAddToText(const std::string& v) {
  if (AssignChanged(FAddToText, v)) update();
}
void TVela_progressbar::SetAlignment(TAlignment v) {
  FAlignment = v;
  update();
}
void TVela_progressbar::SetCaption(const std::string& v) {
  FCaption = v;
  update();
}
void TVela_progressbar::SetFont(const TFont& v) {
  FFont = v;
  update();
}

double TVela_progressbar::Fraction() const {
  // An empty range would divide by zero below.
  if (FMax - FMin == 0 || FPosition <= FMin) return 0;
  double f = (FPosition - FMin) / std::fabs(FMax - FMin);
  // With 4 steps, 0.42 becomes 1.68, rounds to 2 and gives 0.5, while DisplayText still shows the
  // unsnapped position.
  if (FSteps > 0) f = std::nearbyint(f * FSteps) / FSteps;
  return f;
}

std::string TVela_progressbar::DisplayText() const {
  return FValueAsText ? FormatFloat("0.00", FPosition) + FAddToText : FCaption;
}

std::vector<int> TVela_progressbar::StepLinePositions(int length) const {
  std::vector<int> at;
  // Each place is computed from the full length, so rounding errors do not add up: 150 pixels in 4
  // steps give 38, 75 and 112.
  for (int k = 1; k < FSteps; ++k) at.push_back(RoundEven(double(length) / FSteps * k));
  return at;
}

std::vector<int> TVela_progressbar_early::StepLinePositions(int length) const {
  std::vector<int> at;
  if (Steps() <= 0) return at;
  const int s = RoundEven(double(length) / Steps());
  if (s < 1) return at;
  // Multiples of the rounded size carry its error along: 150 pixels in 4 steps give s = 38 and
  // lines at 38, 76 and 114, leaving 36 for the last step.
  for (int k = 1; k < Steps(); ++k) at.push_back(k * s);
  return at;
}

void TVela_progressbar::paintEvent(QPaintEvent*) {
  PaintBuffer();
  if (!FBuffer.isNull()) QPainter(this).drawImage(0, 0, FBuffer);
}

void TVela_progressbar::PaintBuffer() {
  const int w = width();
  const int h = height();
  const double f = Fraction();
  if (FBorderWidth < 0) FBorderWidth = 0;
  const int b = FBorderWidth;
  FitBackBuffer(FBuffer, *this);
  if (FBuffer.isNull()) return;

  QPainter p(&FBuffer);
  p.setRenderHint(QPainter::Antialiasing, false);
  // The gradient belongs to the control; the unfilled part covers it.
  if (FVertical) {
    // The colours change places because this bar fills from the bottom; at 0.25 of 200 pixels the
    // background covers the top 150.
    FillGradient(p, rect(), FColorEnd, FColorStart, gsVertical);
    p.fillRect(RectLTRB(0, 0, w, RoundEven(h * (1 - f))), ColorToQColor(FColorBack));
  } else {
    FillGradient(p, rect(), FColorStart, FColorEnd, gsHorizontal);
    p.fillRect(RectLTRB(RoundEven(f * w), 0, w, h), ColorToQColor(FColorBack));
  }

  const QColor border = ColorToQColor(FColorBorder);
  if (b > 0 && FSteps > 0) {
    // Lines b pixels wide, centred on their place, leaving the border free.
    for (int at : StepLinePositions(FVertical ? h : w)) {
      if (FVertical) {
        // For b = 3 and at = 75 the line takes rows 74 to 76.
        p.fillRect(RectLTRB(b, at - b / 2, w - b, at - b / 2 + b), border);
      } else {
        p.fillRect(RectLTRB(at - b / 2, b, at - b / 2 + b, h - b), border);
      }
    }
  }
  if (b > 0) {
    // A frame of b pixels on all four sides.
    p.fillRect(RectLTRB(0, 0, w, b), border);
    p.fillRect(RectLTRB(0, h - b, w, h), border);
    p.fillRect(RectLTRB(0, 0, b, h), border);
    p.fillRect(RectLTRB(w - b, 0, w, h), border);
  }

  const QString text = ToQ(DisplayText());
  if (text.isEmpty()) return;
  const QFontMetrics fm(FFont.Font);
  const int tw = fm.horizontalAdvance(text);
  const int th = fm.height();
  const int y = h / 2 - th / 2;
  int x = b + 2;
  if (FAlignment == taRightJustify) {
    x = w - b - 2 - tw;
  } else if (FAlignment == taCenter) {
    x = w / 2 - tw / 2;
  }
  p.setFont(FFont.Font);
  p.setPen(ColorToQColor(FFont.Color));
  // drawText takes the baseline, hence the ascent added to the text's upper edge.
  p.drawText(QPoint(x, y + fm.ascent()), text);
}
