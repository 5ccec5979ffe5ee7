// Colours, fonts and the gradient fill shared by every painted control of the
// pack.
//
// A colour is a 32-bit value: low byte red, then green, then blue. A value
// with the high byte set names a system colour (clBtnFace, clWindow, ...) and
// is resolved through the application palette before any arithmetic.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <string>

class QPainter;
class QPalette;

using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clGreen = 0x008000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clPurple = 0x800080;

// System colours: the high byte marks them, the low byte is the index.
constexpr TColor clSystemColor = 0xFF000000;
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

// Red, green and blue of a colour; system colours through the palette (an
// unknown system colour is black).
TColor ColorToRGB(TColor c);
TColor ColorToRGB(TColor c, const QPalette& palette);
QColor ColorToQColor(TColor c);
QColor ColorToQColor(TColor c, const QPalette& palette);
TColor QColorToColor(const QColor& c);
inline int GetRValue(TColor c) {
  return c & 0xFF;
}
inline int GetGValue(TColor c) {
  return (c >> 8) & 0xFF;
}
inline int GetBValue(TColor c) {
  return (c >> 16) & 0xFF;
}

// A font of the pack: typeface, size and style, plus the colour the text is
// drawn in. Controls keep their own copies.
struct TFont {
  QFont Font;
  TColor Color = clWindowText;

  bool operator==(const TFont& o) const { return Color == o.Color && Font == o.Font; }
};
// The application's font in clWindowText.
TFont DefaultFont();

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };

enum TGradientStyle { gsHorizontal, gsVertical, gsEllipse, gsHorCenter, gsVerCenter };

// (left, top, right, bottom) with right and bottom exclusive; the size may be
// zero or negative.
inline QRect RectLTRB(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

// Paints rect as a two-colour gradient from start to end. Colour steps are
// rounded to the nearest integer with halves to even. The rectangle is never
// painted outside of.
void FillGradient(QPainter& canvas, const QRect& rect, TColor start, TColor end,
                  TGradientStyle style);

// The pixels of a w x h rectangle with rounded corners, each corner a quarter
// of an ellipseW x ellipseH ellipse; a pixel belongs to it when its centre
// does. Used as a window shape: outside it nothing shows or takes a click.
QRegion RoundRectRegion(int w, int h, int ellipseW, int ellipseH);

inline QString ToQ(const std::string& s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
inline std::string FromQ(const QString& s) {
  return s.toStdString();
}
