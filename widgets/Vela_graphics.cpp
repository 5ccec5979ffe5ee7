/*
 * Turns 32-bit colour values into real ones and fills rectangles and window shapes with them in
 * mind. Colours with a marked high byte go through a table of palette roles first; the ramp then
 * works on plain red, green and blue. FillGradient draws with that ramp one line or ellipse at a
 * time under a clip, and RoundRectRegion builds its shape row by row. Nothing is kept between
 * calls, so a changed palette takes effect at the next one.
 */
#include "widgets/Vela_graphics.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct TSystemRole {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// The palette role closest to each system colour index.
constexpr TSystemRole kSystemRoles[] = {
    {QPalette::Active, QPalette::Button},           // clScrollBar
    {QPalette::Active, QPalette::Window},           // clBackground
    {QPalette::Active, QPalette::Highlight},        // clActiveCaption
    {QPalette::Inactive, QPalette::Window},         // clInactiveCaption
    {QPalette::Active, QPalette::Window},           // clMenu
    {QPalette::Active, QPalette::Base},             // clWindow
    {QPalette::Active, QPalette::Shadow},           // clWindowFrame
    {QPalette::Active, QPalette::WindowText},       // clMenuText
    {QPalette::Active, QPalette::Text},             // clWindowText
    {QPalette::Active, QPalette::HighlightedText},  // clCaptionText
    {QPalette::Active, QPalette::Window},           // clActiveBorder
    {QPalette::Inactive, QPalette::Window},         // clInactiveBorder
    {QPalette::Active, QPalette::Dark},             // clAppWorkSpace
    {QPalette::Active, QPalette::Highlight},        // clHighlight
    {QPalette::Active, QPalette::HighlightedText},  // clHighlightText
    {QPalette::Active, QPalette::Button},           // clBtnFace
    {QPalette::Active, QPalette::Dark},             // clBtnShadow
    {QPalette::Disabled, QPalette::Text},           // clGrayText
    {QPalette::Active, QPalette::ButtonText},       // clBtnText
    {QPalette::Disabled, QPalette::WindowText},     // clInactiveCaptionText
    {QPalette::Active, QPalette::Light},            // clBtnHighlight
    {QPalette::Active, QPalette::Shadow},           // cl3DDkShadow
    {QPalette::Active, QPalette::Midlight},         // cl3DLight
    {QPalette::Active, QPalette::ToolTipText},      // clInfoText
    {QPalette::Active, QPalette::ToolTipBase},      // clInfoBk
};

QPalette AppPalette() {
  // Without an application object there is no palette to ask for, so Qt's default-constructed one
  // serves.
  return qApp ? QApplication::palette() : QPalette();
}

// One colour of the ramp: each channel start + i * (end - start) / n, rounded
// to the nearest integer with halves to even.
class TRamp {
 public:
  TRamp(TColor start, TColor end, int n) {
    const TColor s = ColorToRGB(start);
    const TColor e = ColorToRGB(end);
    start_[0] = GetRValue(s);
    start_[1] = GetGValue(s);
    start_[2] = GetBValue(s);
    const int en[3] = {GetRValue(e), GetGValue(e), GetBValue(e)};
    // A ramp of no steps would divide by zero, so n counts as at least 1.
    for (int c = 0; c < 3; ++c) step_[c] = double(en[c] - start_[c]) / double(std::max(n, 1));
  }
  QColor At(int i) const {
    int v[3];
    for (int c = 0; c < 3; ++c) {
      // From 0 to 255 with n = 2, step 1 gives 127.5 and so 128, the even neighbour. nearbyint
      // follows the current rounding mode, which is halves to even by default.
      v[c] = std::clamp(int(std::nearbyint(start_[c] + i * step_[c])), 0, 255);
    }
    return QColor(v[0], v[1], v[2]);
  }

 private:
  int start_[3];
  double step_[3];
};

int RoundEven(double v) {
  return int(std::nearbyint(v));
}

}  // namespace

TColor ColorToRGB(TColor c, const QPalette& palette) {
  if ((c & 0xFF000000u) == 0) return c;
  // The low byte picks the row of kSystemRoles, so the rows must stay in the order of the indexes:
  // clBtnFace has index 15 and gets the active Button role.
  const TColor index = c & 0xFFu;
  if ((c & 0xFF000000u) != clSystemColor || index >= std::size(kSystemRoles)) return clBlack;
  const TSystemRole& r = kSystemRoles[index];
  return QColorToColor(palette.color(r.group, r.role));
}

TColor ColorToRGB(TColor c) {
  return ColorToRGB(c, AppPalette());
}

QColor ColorToQColor(TColor c, const QPalette& palette) {
  const TColor rgb = ColorToRGB(c, palette);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

QColor ColorToQColor(TColor c) {
  return ColorToQColor(c, AppPalette());
}

TColor QColorToColor(const QColor& c) {
  // Alpha is dropped and the high byte stays 0, so the result cannot be taken for a system colour.
  return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16);
}

TFont DefaultFont() {
  TFont f;
  if (qApp) f.Font = QApplication::font();
  f.Color = clWindowText;
  return f;
}

void FillGradient(QPainter& canvas, const QRect& rect, TColor start, TColor end,
                  TGradientStyle style) {
  const int w = rect.width();
  const int h = rect.height();
  if (w <= 0 || h <= 0) return;  // nothing of an empty rectangle can show
  const int left = rect.left();
  const int top = rect.top();
  const int right = left + w;  // exclusive
  const int bottom = top + h;

  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, false);
  // Intersecting keeps a clip the caller has set. The centred styles rely on this clip, as they
  // can step past a very narrow rectangle.
  canvas.setClipRect(rect, Qt::IntersectClip);
  canvas.fillRect(rect, ColorToQColor(start));

  switch (style) {
    case gsHorizontal: {
      // The last column is one step short of the end colour: 0 to 200 over 4 columns gives 0, 50,
      // 100 and 150.
      const TRamp ramp(start, end, w);
      for (int i = 0; i < w; ++i) canvas.fillRect(left + i, top, 1, h, ramp.At(i));
      break;
    }
    case gsVertical: {
      const TRamp ramp(start, end, h);
      for (int i = 0; i < h; ++i) canvas.fillRect(left, top + i, w, 1, ramp.At(i));
      break;
    }
    case gsEllipse: {
      const int n = std::max(1, std::min(w, h));
      const TRamp ramp(start, end, n);
      const double xs = double(w) / n / 2;
      const double ys = double(h) / n / 2;
      canvas.setPen(Qt::NoPen);
      // Each smaller ellipse covers the middle of the one before, and the corners keep the start
      // colour. For 40 x 20, n is 20; the box at i = 18 is 4 x 2, and at i = 19 its height is 0,
      // which ends the loop.
      for (int i = 0; i <= n; ++i) {
        const int dx = RoundEven(i * xs);
        const int dy = RoundEven(i * ys);
        const QRect box = RectLTRB(left + dx, top + dy, right - dx, bottom - dy);
        if (box.width() <= 0 || box.height() <= 0) break;
        canvas.setBrush(ramp.At(i));
        canvas.drawEllipse(box);
      }
      break;
    }
    case gsHorCenter: {
      // Columns are mirrored pixel for pixel: left + i and right - 1 - i, so
      // the ramp is symmetric inside the rectangle wherever it starts.
      const int n = std::max(1, w / 2);
      const TRamp ramp(start, end, n);
      // Running to n inclusive brings the end colour to the middle. With 5 columns n is 2 and both
      // sides meet on column 2; with 1 column, i = 1 lands outside and is clipped.
      for (int i = 0; i <= n; ++i) {
        canvas.fillRect(left + i, top, 1, h, ramp.At(i));
        canvas.fillRect(right - 1 - i, top, 1, h, ramp.At(i));
      }
      break;
    }
    case gsVerCenter: {
      const int n = std::max(1, h / 2);
      const TRamp ramp(start, end, n);
      for (int i = 0; i <= n; ++i) {
        canvas.fillRect(left, top + i, w, 1, ramp.At(i));
        canvas.fillRect(left, bottom - 1 - i, w, 1, ramp.At(i));
      }
      break;
    }
  }
  canvas.restore();
}

QRegion RoundRectRegion(int w, int h, int ellipseW, int ellipseH) {
  if (w <= 0 || h <= 0) return QRegion();
  // An ellipse larger than the rectangle is cut to its size, and a negative one leaves square
  // corners.
  const double rx = std::clamp(ellipseW / 2.0, 0.0, w / 2.0);
  const double ry = std::clamp(ellipseH / 2.0, 0.0, h / 2.0);
  std::vector<QRect> rows;
  rows.reserve(size_t(h));
  for (int y = 0; y < h; ++y) {
    const double cy = y + 0.5;
    double dy = 0;
    if (cy < ry) {
      dy = ry - cy;
    } else if (cy > h - ry) {
      dy = cy - (h - ry);
    }
    double inset = 0;
    if (dy > 0 && ry > 0) inset = rx - rx * std::sqrt(std::max(0.0, 1 - (dy * dy) / (ry * ry)));
    // The half pixel tests centres. For 10 x 10 with a 4 x 4 ellipse, row 0 has an inset of about
    // 0.68 and covers columns 1 to 8; row 1 has about 0.06 and covers all 10.
    const int x0 = int(std::ceil(inset - 0.5));
    const int x1 = int(std::floor(w - inset - 0.5));
    if (x1 >= x0) rows.emplace_back(x0, y, x1 - x0 + 1, 1);
  }
  QRegion r;
  // setRects needs sorted rectangles that do not overlap; one per row, from the top down, meets
  // that.
  r.setRects(rows.data(), int(rows.size()));
  return r;
}
