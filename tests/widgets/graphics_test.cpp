/*
 * Checks gradient fills, colour conversion, the rounded region and the gradient panel by reading
 * back single pixels. The helper Gradient paints one fill onto a red Canvas, and the tests compare
 * pixels inside and outside the target rectangle. Red marks untouched pixels because no ramp used
 * here passes through it. The panel is rendered and compared with the same fill painted directly.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPalette>

#include "widget_test_util.h"
#include "widgets/Vela_gradient.h"
#include "widgets/Vela_graphics.h"

namespace {

QImage Canvas(int w, int h, TColor fill = clRed) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(ColorToQColor(fill));
  return img;
}

QImage Gradient(int w, int h, const QRect& r, TColor a, TColor b, TGradientStyle s) {
  QImage img = Canvas(w, h);
  QPainter p(&img);
  FillGradient(p, r, a, b, s);
  return img;
}

// Puts the same value in all three channels, so Grey(100) is 0x646464. v must stay within 0 to
// 255, or its high bits spill into the next channel.
TColor Grey(int v) {
  return TColor(v) | TColor(v) << 8 | TColor(v) << 16;
}

}  // namespace

TEST(Colors, LowByteIsRed) {
  const QColor c = ColorToQColor(clRed);
  EXPECT_EQ(c, QColor(255, 0, 0));
  EXPECT_EQ(ColorToQColor(clNavy), QColor(0, 0, 128));
  EXPECT_EQ(QColorToColor(QColor(1, 2, 3)), 0x030201u);
}

TEST(Colors, SystemColorsResolveThroughThePalette) {
  const QPalette pal = QApplication::palette();
  EXPECT_EQ(ColorToRGB(clBtnFace), QColorToColor(pal.color(QPalette::Active, QPalette::Button)));
  EXPECT_EQ(ColorToRGB(clWindow), QColorToColor(pal.color(QPalette::Active, QPalette::Base)));
  EXPECT_EQ(ColorToRGB(clSystemColor | 200), clBlack);  // unknown index
  EXPECT_EQ(ColorToRGB(clPurple), clPurple);
}

// A range of 255 spread over 255 columns gives a step of exactly 1, so column x is Grey(x). The
// last column is 254: white itself is not reached.
TEST(FillGradient, HorizontalBlackToWhiteGivesGreyIOnLineI) {
  const QImage img = Gradient(255, 4, QRect(0, 0, 255, 4), clBlack, clWhite, gsHorizontal);
  for (int x = 0; x < 255; ++x) {
    ASSERT_EQ(PixelAt(img, x, 0), Grey(x)) << "x=" << x;
    ASSERT_EQ(PixelAt(img, x, 3), Grey(x)) << "x=" << x;
  }
}

TEST(FillGradient, VerticalRunsTopToBottomOneStepShortOfTheEnd) {
  // 100 over 10 rows is a step of 10, so row 5 holds 50 and row 9 holds 90.
  const QImage img = Gradient(3, 10, QRect(0, 0, 3, 10), clBlack, Grey(100), gsVertical);
  EXPECT_EQ(PixelAt(img, 1, 0), clBlack);
  EXPECT_EQ(PixelAt(img, 1, 5), Grey(50));
  EXPECT_EQ(PixelAt(img, 1, 9), Grey(90));
}

TEST(FillGradient, HalfStepsRoundToEven) {
  // Steps of 0.5: 0, 0.5 -> 0, 1, 1.5 -> 2, 2, 2.5 -> 2, 3, 3.5 -> 4.
  const QImage img = Gradient(8, 1, QRect(0, 0, 8, 1), clBlack, Grey(4), gsHorizontal);
  // Rounding halves up would give 1 at column 1 and 3 at column 5.
  const int expected[] = {0, 0, 1, 2, 2, 2, 3, 4};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(img, x, 0), Grey(expected[x])) << x;
}

TEST(FillGradient, HorCenterIsSymmetricInsideAnOffsetRectangle) {
  // With 20 columns the two middle ones mirror each other, with 21 there is a single middle
  // column. Offset w / 2 is 10 in both cases and must show the full end colour, unlike the last
  // line of the one-way ramps.
  for (int w : {20, 21}) {
    const QRect r(37, 5, w, 6);
    const QImage img = Gradient(80, 16, r, clBlack, clWhite, gsHorCenter);
    for (int i = 0; i < w; ++i) {
      ASSERT_EQ(PixelAt(img, r.left() + i, 7), PixelAt(img, r.right() - i, 7))
          << "w=" << w << " i=" << i;
    }
    EXPECT_EQ(PixelAt(img, r.left(), 7), clBlack);
    EXPECT_EQ(PixelAt(img, r.left() + w / 2, 7), clWhite);
    // Nothing outside the rectangle is touched.
    EXPECT_EQ(PixelAt(img, r.left() - 1, 7), clRed);
    EXPECT_EQ(PixelAt(img, r.right() + 1, 7), clRed);
  }
}

TEST(FillGradient, VerCenterIsSymmetricInsideAnOffsetRectangle) {
  // Covers rows 9 to 25, so the single middle row is top + 8 = 17.
  const QRect r(2, 9, 5, 17);
  const QImage img = Gradient(10, 30, r, clNavy, clYellow, gsVerCenter);
  for (int i = 0; i < r.height(); ++i) {
    ASSERT_EQ(PixelAt(img, 4, r.top() + i), PixelAt(img, 4, r.bottom() - i)) << i;
  }
  EXPECT_EQ(PixelAt(img, 4, r.top()), clNavy);
  EXPECT_EQ(PixelAt(img, 4, r.top() + 8), clYellow);
  EXPECT_EQ(PixelAt(img, 4, r.top() - 1), clRed);
  EXPECT_EQ(PixelAt(img, 4, r.bottom() + 1), clRed);
}

TEST(FillGradient, EllipseLeavesTheCornersInTheStartColour) {
  const QRect r(10, 10, 60, 40);
  const QImage img = Gradient(80, 60, r, clBlue, clWhite, gsEllipse);
  for (const QPoint& c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
    EXPECT_EQ(PixelAt(img, c.x(), c.y()), clBlue) << c.x() << "," << c.y();
  }
  // The middle is near the end colour, and the ramp rises towards it.
  const TColor mid = PixelAt(img, r.center().x(), r.center().y());
  // Blue to white keeps the blue channel at 255, so red alone shows how far the ramp has come. The
  // centre only has to come near white, hence a bound instead of an exact colour.
  EXPECT_GE(GetRValue(mid), 224);
  EXPECT_LT(GetRValue(PixelAt(img, r.left() + 5, r.center().y())), GetRValue(mid));
  EXPECT_EQ(PixelAt(img, r.left() - 1, r.center().y()), clRed);
}

TEST(FillGradient, EmptyRectanglesPaintNothing) {
  for (TGradientStyle s : {gsHorizontal, gsVertical, gsEllipse, gsHorCenter, gsVerCenter}) {
    for (const QRect& r : {RectLTRB(5, 5, 5, 9), RectLTRB(5, 5, 9, 5), RectLTRB(8, 8, 3, 3)}) {
      const QImage img = Gradient(12, 12, r, clBlack, clWhite, s);
      EXPECT_TRUE(InkBounds(img, clRed).isEmpty()) << s;
    }
  }
}

// At the top left, (0, 0), (1, 0) and (0, 1) are cut while (1, 1) stays in.
TEST(RoundRectRegion, CutsTheCornersOfTheEllipse) {
  const QRegion r = RoundRectRegion(80, 22, 10, 10);
  for (const QPoint& out : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(79, 0), QPoint(79, 21),
                            QPoint(0, 21), QPoint(78, 21)}) {
    EXPECT_FALSE(r.contains(out)) << out.x() << "," << out.y();
  }
  for (const QPoint& in :
       {QPoint(1, 1), QPoint(5, 0), QPoint(0, 5), QPoint(40, 11), QPoint(78, 20), QPoint(79, 11)}) {
    EXPECT_TRUE(r.contains(in)) << in.x() << "," << in.y();
  }
  // Width and height are exclusive bounds: column 79 is in and column 80 is out.
  EXPECT_FALSE(r.contains(QPoint(80, 11)));
  EXPECT_FALSE(r.contains(QPoint(40, 22)));
}

TEST(GradientPanel, PaintsItsGradientAndTakesColorStartAsColor) {
  TVela_gradient panel;
  panel.resize(100, 30);
  EXPECT_EQ(panel.ColorStart(), clBlack);
  EXPECT_EQ(panel.ColorEnd(), clGray);
  EXPECT_EQ(panel.GradientStyle(), gsHorizontal);
  EXPECT_EQ(panel.NumberofColors(), 255);
  panel.SetColorStart(clNavy);
  EXPECT_EQ(panel.Color(), clNavy);
  panel.SetColorEnd(clWhite);
  const QImage img = Render(&panel);
  EXPECT_EQ(PixelAt(img, 0, 15), clNavy);
  QImage ref = Canvas(100, 30);
  {
    QPainter p(&ref);
    FillGradient(p, ref.rect(), clNavy, clWhite, gsHorizontal);
  }
  EXPECT_EQ(img, ref);

  panel.SetGradientStyle(gsVertical);
  const QImage vert = Render(&panel);
  // The far end of row 0 tells the styles apart: a horizontal ramp would be almost white there.
  EXPECT_EQ(PixelAt(vert, 99, 0), clNavy);
  EXPECT_NE(PixelAt(vert, 0, 29), clNavy);
}

TEST(GradientPanel, VersionIsReadOnly) {
  TVela_gradient panel;
  const std::string v = panel.Version();
  EXPECT_FALSE(v.empty());
  panel.SetVersion("9.9");
  EXPECT_EQ(panel.Version(), v);
}

TEST(GradientPanel, AutoHideShowsThePanelOnlyWhileThePointerIsStrictlyInside) {
  QWidget window;
  window.resize(300, 200);
  auto* panel = new TVela_gradient(&window);
  panel->setGeometry(50, 40, 100, 60);
  window.show();
  panel->SetAutoHide(true);
  panel->Loaded();
  EXPECT_TRUE(panel->isHidden());

  const QPoint tl = panel->mapToGlobal(QPoint(0, 0));
  panel->CheckAutoHide(tl + QPoint(10, 10));
  EXPECT_FALSE(panel->isHidden());
  // The last pixel of the 100 x 60 panel still counts as inside.
  panel->CheckAutoHide(tl + QPoint(99, 59));
  EXPECT_FALSE(panel->isHidden());
  panel->CheckAutoHide(tl);  // the edge itself is outside
  EXPECT_TRUE(panel->isHidden());
  // The panel is already hidden here, so this checks that a point just past the right edge does
  // not bring it back.
  panel->CheckAutoHide(tl + QPoint(100, 30));
  EXPECT_TRUE(panel->isHidden());
}
