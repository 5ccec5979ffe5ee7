#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QtTest/QTest>

#include "widget_test_util.h"
#include "widgets/Vela_grbutton.h"

namespace {

// A button on a plain white face, so that only caption, LED and border show.
void MakePlain(TVela_grbutton& b) {
  b.SetColor(clWhite);
  b.SetGradientEnd(clWhite);
  b.SetColorBorder(clWhite);
  b.SetFont(TestFont());
  b.SetFontMouseOver(TestFont());
}

QSize TextSize(const TFont& font, const std::string& text) {
  const QFontMetrics fm(font.Font);
  return QSize(fm.horizontalAdvance(ToQ(text)), fm.height());
}

// Where the caption's ink lies when the text box is placed at (x, y).
QRect ReferenceInk(const TFont& font, const std::string& text, int w, int h, int x, int y) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  const QSize m = TextSize(font, text);
  {
    QPainter p(&img);
    p.setFont(font.Font);
    p.setPen(ColorToQColor(font.Color));
    p.drawText(QRect(x, y, m.width(), m.height()),
               Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, ToQ(text));
  }
  // The border row and column cover whatever reaches them.
  return InkBounds(img, clWhite, QRect(1, 1, w - 2, h - 2));
}

}  // namespace

TEST(GrButton, StartsWithTheDesignValues) {
  TVela_grbutton b;
  EXPECT_EQ(b.size(), QSize(80, 22));
  EXPECT_EQ(b.Alignment(), taCenter);
  EXPECT_EQ(b.BorderWidth(), 1);
  EXPECT_EQ(b.Color(), clBtnFace);
  EXPECT_TRUE(b.Enabled());
  EXPECT_EQ(b.VerticalAlignment(), taVerticalCenter);
  EXPECT_EQ(b.LedStyle(), lsEllipse);
  EXPECT_EQ(b.LedPosition(), lpRight);
  EXPECT_EQ(b.LedColorOn(), clGreen);
  EXPECT_EQ(b.LedColorOff(), clRed);
  EXPECT_EQ(b.LedHeight(), 8);
  EXPECT_EQ(b.ColorOver(), clSilver);
  EXPECT_EQ(b.ColorDown(), clGray);
  EXPECT_EQ(b.ColorDisabled(), clGray);
  EXPECT_EQ(b.GradientEnd(), clWhite);
  EXPECT_EQ(b.GradientStyle(), gsVertical);
  EXPECT_EQ(b.ColorBorder(), clWhite);
  EXPECT_EQ(b.CornerRadius(), 5);
  EXPECT_TRUE(b.ShowCaption());
  EXPECT_EQ(b.BorderStyle(), bsNone);
  EXPECT_EQ(b.FontMouseOver(), b.Font());
}

TEST(GrButton, CaptionPlacement) {
  const std::string text = "Hg";
  const TFont font = TestFont();
  const int w = 80, h = 22;
  const QSize t = TextSize(font, text);
  struct Case {
    TAlignment a;
    TVerticalAlignment v;
    int x, y;  // the text box's top-left corner
  } cases[] = {
      // Border 1: the text area is (1, 1, 79, 21).
      {taLeftJustify, taVerticalCenter, 2, 1 + (20 - t.height()) / 2},
      {taRightJustify, taVerticalCenter, w - 1 - t.width(), 1 + (20 - t.height()) / 2},
      {taCenter, taVerticalCenter, 1 + (78 - t.width()) / 2, 1 + (20 - t.height()) / 2},
      {taCenter, taAlignTop, 1 + (78 - t.width()) / 2, 2},
      {taCenter, taAlignBottom, 1 + (78 - t.width()) / 2, 1 + 21 - t.height()},
  };
  for (const Case& c : cases) {
    TVela_grbutton b;
    MakePlain(b);
    b.SetCaption(text);
    b.SetAlignment(c.a);
    b.SetVerticalAlignment(c.v);
    const QRect ink = InkBounds(Render(&b), clWhite, QRect(1, 1, w - 2, h - 2));
    EXPECT_EQ(ink, ReferenceInk(font, text, w, h, c.x, c.y)) << c.a << " " << c.v;
    EXPECT_TRUE(b.PaintError().empty());
  }
}

TEST(GrButton, LeftTextStartsAtTwoAndRightTextEndsAtWMinusOne) {
  // A glyph whose ink nearly fills its box shows where the box lies.
  TFont font = TestFont(12);
  const std::string text = "\u2588";  // full block
  const int tw = TextSize(font, text).width();
  // The ink's place inside a box at x = 10.
  const QRect ref = ReferenceInk(font, text, 80, 22, 10, 1);
  for (TAlignment a : {taLeftJustify, taRightJustify}) {
    TVela_grbutton b;
    MakePlain(b);
    b.SetFont(font);
    b.SetCaption(text);
    b.SetAlignment(a);
    const QRect ink = InkBounds(Render(&b), clWhite, QRect(1, 1, 78, 20));
    if (a == taLeftJustify) {
      EXPECT_EQ(ink.left(), 2 + ref.left() - 10);
    } else {
      EXPECT_EQ(ink.right(), 80 - 1 - tw + ref.right() - 10);
      EXPECT_LE(ink.right(), 80 - 2);
    }
  }
}

TEST(GrButton, StateColours) {
  struct Case {
    bool enabled, hovered, pressed;
    TColor expected;
  } cases[] = {
      {true, false, false, clNavy},   {true, true, false, clSilver},
      {true, true, true, clGray},     {false, false, false, clPurple},
      {false, true, false, clPurple}, {false, true, true, clPurple},
  };
  for (const Case& c : cases) {
    TVela_grbutton b;
    b.SetColor(clNavy);
    b.SetColorDown(clGray);
    b.SetColorDisabled(clPurple);
    b.SetEnabled(c.enabled);
    if (c.hovered) Enter(&b);
    if (c.pressed) Press(&b, QPoint(40, 11));
    // The vertical gradient starts with the state colour on its first row.
    EXPECT_EQ(PixelAt(Render(&b), 40, 1), c.expected) << c.enabled << c.hovered << c.pressed;
  }
}

TEST(GrButton, DisabledUsesFontEvenWhileHoveredAndStillClicks) {
  TVela_grbutton b;
  MakePlain(b);
  b.SetColorDisabled(clWhite);
  b.SetCaption("Disabled");
  b.SetFontMouseOver(TestFont(9, clRed));
  b.SetEnabled(false);
  int clicks = 0;
  b.OnClick = [&](QObject* s) {
    EXPECT_EQ(s, &b);
    ++clicks;
  };
  Enter(&b);
  const QImage img = Render(&b);
  EXPECT_FALSE(HasColor(img, clRed, img.rect()));
  EXPECT_TRUE(HasColor(img, clBlack, img.rect()));
  Press(&b, QPoint(40, 11));
  Release(&b, QPoint(40, 11));
  EXPECT_EQ(clicks, 1);

  b.SetEnabled(true);
  EXPECT_TRUE(HasColor(Render(&b), clRed, img.rect()));
}

TEST(GrButton, PressLeaveAndReleaseGivesNoClick) {
  TVela_grbutton b;
  b.SetColor(clNavy);
  int clicks = 0, leaves = 0;
  b.OnClick = [&](QObject*) { ++clicks; };
  b.OnMouseLeave = [&](QObject*) { ++leaves; };
  Enter(&b);
  Press(&b, QPoint(10, 10));
  EXPECT_EQ(PixelAt(Render(&b), 40, 1), clGray);  // pressed while hovered
  MoveHeld(&b, QPoint(200, 10));
  EXPECT_EQ(PixelAt(Render(&b), 40, 1), clNavy);  // the pointer left: normal
  EXPECT_EQ(leaves, 1);
  MoveHeld(&b, QPoint(20, 10));
  EXPECT_EQ(PixelAt(Render(&b), 40, 1), clGray);  // back over it: pressed again
  MoveHeld(&b, QPoint(20, 100));
  Release(&b, QPoint(20, 100));
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(PixelAt(Render(&b), 40, 1), clNavy);
  Leave(&b);  // the leave that follows the release does not fire twice
  EXPECT_EQ(leaves, 2);

  Enter(&b);
  Press(&b, QPoint(10, 10));
  Release(&b, QPoint(11, 10));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(PixelAt(Render(&b), 40, 1), clSilver);  // hovered, no longer pressed
}

TEST(GrButton, RoundedCornersTakeNoClick) {
  QWidget window;
  window.resize(200, 100);
  auto* b = new TVela_grbutton(&window);
  b->move(50, 30);
  b->SetElliptic(true);
  b->SetCornerRadius(10);
  int clicks = 0;
  b->OnClick = [&](QObject*) { ++clicks; };
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_FALSE(b->mask().isEmpty());

  QWindow* win = window.windowHandle();
  const QPoint origin(50, 30);
  for (const QPoint& corner :
       {QPoint(0, 0), QPoint(1, 0), QPoint(79, 0), QPoint(0, 21), QPoint(79, 21)}) {
    QTest::mouseClick(win, Qt::LeftButton, {}, origin + corner);
    EXPECT_EQ(clicks, 0) << corner.x() << "," << corner.y();
    // Delivered straight to the button, the press is refused as well.
    Press(b, corner);
    Release(b, corner);
    EXPECT_EQ(clicks, 0) << corner.x() << "," << corner.y();
  }
  QTest::mouseClick(win, Qt::LeftButton, {}, origin + QPoint(40, 11));
  EXPECT_EQ(clicks, 1);
  QTest::mouseClick(win, Qt::LeftButton, {}, origin + QPoint(1, 1));
  EXPECT_EQ(clicks, 2);

  b->SetElliptic(false);
  EXPECT_TRUE(b->mask().isEmpty());
  QTest::mouseClick(win, Qt::LeftButton, {}, origin);
  EXPECT_EQ(clicks, 3);
}

TEST(GrButton, ShapeFollowsResize) {
  TVela_grbutton b;
  b.SetElliptic(true);
  b.SetCornerRadius(10);
  b.resize(120, 40);
  Render(&b);
  EXPECT_TRUE(b.mask().contains(QPoint(110, 20)));
  EXPECT_FALSE(b.mask().contains(QPoint(119, 39)));
  EXPECT_TRUE(b.mask().contains(QPoint(114, 34)));
}

TEST(GrButton, LedStyles) {
  // 80 x 22, border 1, LED height 8: the LED box is columns 67..74 and rows
  // 7..14 on the right, columns 5..12 on the left.
  const TColor on = clLime, off = clRed;
  struct Case {
    TLedStyle style;
    bool state;
    TColor centre;   // at (71, 11), or (9, 11) on the left
    TColor corner;   // at the box's top-left pixel
    TColor topEdge;  // at the middle of the box's top row
  } cases[] = {
      {lsSquare, true, on, on, on},       {lsSquare, false, off, off, off},
      {lsEllipse, true, on, clWhite, on}, {lsBox, true, clWhite, on, on},
      {lsBox, false, clWhite, off, off},  {lsCheck, false, clWhite, off, off},
      {lsCheckBox, true, on, on, off},    {lsCheckBox, false, clWhite, off, off},
      {lsCross, true, on, on, clWhite},   {lsCross, false, off, off, clWhite},
  };
  for (TLedPosition pos : {lpRight, lpLeft}) {
    const int left = pos == lpRight ? 67 : 5;
    for (const Case& c : cases) {
      TVela_grbutton b;
      MakePlain(b);
      b.SetShowCaption(false);
      b.SetLedExists(true);
      b.SetLedColorOn(on);
      b.SetLedColorOff(off);
      b.SetLedStyle(c.style);
      b.SetLedState(c.state);
      b.SetLedPosition(pos);
      const QImage img = Render(&b);
      const std::string what = std::to_string(c.style) + (c.state ? " on" : " off");
      EXPECT_EQ(PixelAt(img, left + 4, 11), c.centre) << what;
      EXPECT_EQ(PixelAt(img, left, 7), c.corner) << what;
      EXPECT_EQ(PixelAt(img, left + 3, 7), c.topEdge) << what;
      // Nothing of the LED leaves its box.
      EXPECT_TRUE(QRect(left, 7, 8, 8).contains(InkBounds(img, clWhite, QRect(1, 1, 78, 20))))
          << what;
    }
  }
}

TEST(GrButton, CheckedLedShowsTickAndShrunkOutline) {
  TVela_grbutton b;
  MakePlain(b);
  b.SetShowCaption(false);
  b.SetLedExists(true);
  b.SetLedColorOn(clLime);
  b.SetLedColorOff(clRed);
  b.SetLedStyle(lsCheck);
  b.SetLedState(true);
  const QImage img = Render(&b);
  const QRect box(67, 7, 8, 8);
  EXPECT_TRUE(HasColor(img, clLime, box));
  EXPECT_TRUE(HasColor(img, clRed, box));
  // The outline is shrunk by LedHeight div 3 at the top and left.
  EXPECT_FALSE(HasColor(img, clRed, QRect(67, 7, 2, 8)));
  EXPECT_FALSE(HasColor(img, clRed, QRect(67, 7, 8, 2)));
}

TEST(GrButton, LedTogglesOnClickOnlyWhenEnabled) {
  TVela_grbutton b;
  b.SetLedExists(true);
  b.SetLedChangeOnClick(true);
  Press(&b, QPoint(5, 5));
  Release(&b, QPoint(5, 5));
  EXPECT_TRUE(b.LedState());
  b.SetEnabled(false);
  Press(&b, QPoint(5, 5));
  Release(&b, QPoint(5, 5));
  EXPECT_TRUE(b.LedState());
}

TEST(GrButton, InvalidAlignmentStopsPainting) {
  {
    TVela_grbutton b;
    b.SetCaption("x");
    b.SetAlignment(static_cast<TAlignment>(7));
    Render(&b);
    EXPECT_EQ(b.PaintError(), "Invalid Alignment property");
    b.SetAlignment(taCenter);
    Render(&b);
    EXPECT_EQ(b.PaintError(), "");
  }
  {
    TVela_grbutton b;
    b.SetCaption("x");
    b.SetVerticalAlignment(static_cast<TVerticalAlignment>(9));
    Render(&b);
    EXPECT_EQ(b.PaintError(), "Invalid VerticalAlignment property");
  }
  {
    // Without a caption to place nothing is wrong.
    TVela_grbutton b;
    b.SetShowCaption(false);
    b.SetAlignment(static_cast<TAlignment>(7));
    Render(&b);
    EXPECT_EQ(b.PaintError(), "");
  }
}

TEST(GrButton, BorderIsDrawnInColorBorder) {
  TVela_grbutton b;
  MakePlain(b);
  b.SetColorBorder(clNavy);
  b.SetShowCaption(false);
  const QImage img = Render(&b);
  for (const QPoint& p : {QPoint(0, 0), QPoint(79, 0), QPoint(0, 21), QPoint(79, 21), QPoint(40, 0),
                          QPoint(40, 21), QPoint(0, 11), QPoint(79, 11)}) {
    EXPECT_EQ(PixelAt(img, p.x(), p.y()), clNavy) << p.x() << "," << p.y();
  }
  EXPECT_EQ(PixelAt(img, 1, 1), clWhite);
  b.SetBorderWidth(0);
  EXPECT_EQ(PixelAt(Render(&b), 0, 0), clWhite);
}

TEST(GrButton, FollowsTheLinkedControl) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  edit->setGeometry(10, 10, 100, 22);
  auto* b = new TVela_grbutton(&window);
  b->move(115, 10);
  window.show();  // moves of hidden widgets are reported only once shown
  b->SetLinkedTo(edit);
  edit->move(30, 50);
  EXPECT_EQ(b->pos(), QPoint(135, 50));
  edit->setEnabled(false);
  EXPECT_FALSE(b->Enabled());
  edit->setEnabled(true);
  EXPECT_TRUE(b->Enabled());
  // A resize of the button records the offset anew.
  b->move(140, 40);
  b->resize(90, 22);
  edit->move(0, 0);
  EXPECT_EQ(b->pos(), QPoint(110, -10));
  delete edit;
  EXPECT_EQ(b->LinkedTo(), nullptr);
}

TEST(GrButton, CaptionBecomesTheNameWhenPlacedWithoutOne) {
  QWidget window;
  TVela_grbutton named;
  named.setObjectName("AddHeaderButton");
  named.setParent(&window);
  EXPECT_EQ(named.Caption(), "AddHeaderButton");
  named.SetCaption("Start");
  EXPECT_EQ(named.Caption(), "Start");
  named.setParent(nullptr);
}

// --- the earlier form ---

TEST(GrButtonEarly, DiffersWhereItShows) {
  TVela_grbutton_early b;
  EXPECT_EQ(b.ColorBorder(), clBlack);
  b.SetColor(clNavy);
  b.SetShowCaption(false);
  EXPECT_EQ(PixelAt(Render(&b), 0, 0), clBlack);
  EXPECT_EQ(PixelAt(Render(&b), 79, 21), clBlack);
  // No shape.
  b.SetElliptic(true);
  b.SetCornerRadius(10);
  EXPECT_TRUE(b.mask().isEmpty());
  // Only the first three gradient styles and four LED styles exist.
  b.SetGradientStyle(gsHorCenter);
  EXPECT_EQ(b.GradientStyle(), gsVertical);
  b.SetLedStyle(lsCross);
  EXPECT_EQ(b.LedStyle(), lsEllipse);
}

TEST(GrButtonEarly, DisabledKeepsTheNormalLook) {
  TVela_grbutton_early b;
  b.SetColor(clNavy);
  const QImage enabled = Render(&b);
  b.SetEnabled(false);
  EXPECT_EQ(Render(&b), enabled);
}

TEST(GrButtonEarly, GradientStartsAtTheEdge) {
  TVela_grbutton_early early;
  TVela_grbutton current;
  for (TVela_grbutton* b : {static_cast<TVela_grbutton*>(&early), &current}) {
    b->SetColor(clBlack);
    b->SetGradientEnd(clWhite);
    b->SetBorderWidth(3);
    b->SetShowCaption(false);
    b->SetColorBorder(clRed);
  }
  // Early: the gradient runs from row 0, so row 3 is three steps in; the
  // current form starts it at row 3.
  EXPECT_EQ(PixelAt(Render(&current), 40, 3), clBlack);
  EXPECT_NE(PixelAt(Render(&early), 40, 3), clBlack);
}

TEST(GrButtonEarly, LedIsEightPixelsAndCheckIsACross) {
  TVela_grbutton_early b;
  b.SetColor(clWhite);
  b.SetGradientEnd(clWhite);
  b.SetColorBorder(clWhite);
  b.SetShowCaption(false);
  b.SetLedExists(true);
  b.SetLedStyle(lsSquare);
  b.SetLedState(true);
  b.SetLedColorOn(clLime);
  b.SetLedHeight(20);  // has no effect on the early form
  // Columns W - b - 12 ... W - b - 4, rows round(11 - 4) ... round(11 + 4).
  EXPECT_EQ(InkBounds(Render(&b), clWhite), QRect(67, 7, 8, 8));
  b.SetLedPosition(lpLeft);
  EXPECT_EQ(InkBounds(Render(&b), clWhite), QRect(5, 7, 8, 8));
  b.SetLedStyle(lsCheck);
  const QImage img = Render(&b);
  EXPECT_EQ(PixelAt(img, 9, 11), clLime);  // the diagonals cross in the middle
  EXPECT_EQ(PixelAt(img, 8, 7), clWhite);  // no outline
}

TEST(GrButtonEarly, GlyphKeepsItsSizeWithItsCornerColourTransparent) {
  QImage glyph(10, 6, QImage::Format_RGB32);
  glyph.fill(Qt::magenta);
  for (int x = 3; x < 7; ++x) glyph.setPixelColor(x, 3, Qt::blue);
  TVela_grbutton_early b;
  b.SetColor(clWhite);
  b.SetGradientEnd(clWhite);
  b.SetColorBorder(clWhite);
  b.SetShowCaption(false);
  b.SetGlyph(glyph);
  // Top-left corner at (W div 2 - 5 + 1, H div 2 - 3 + 1) = (36, 9).
  EXPECT_EQ(InkBounds(Render(&b), clWhite), QRect(36 + 3, 9 + 3, 4, 1));

  TVela_grbutton stretched;
  stretched.SetGlyph(glyph);
  stretched.SetShowCaption(false);
  stretched.SetBorderWidth(0);
  const QImage img = Render(&stretched);
  EXPECT_EQ(PixelAt(img, 0, 0), QColorToColor(QColor(Qt::magenta)));
  EXPECT_EQ(PixelAt(img, 79, 21), QColorToColor(QColor(Qt::magenta)));
}

TEST(GrButtonEarly, InvalidAlignmentShiftsByZero) {
  const TFont font = TestFont();
  TVela_grbutton_early b;
  b.SetColor(clWhite);
  b.SetGradientEnd(clWhite);
  b.SetColorBorder(clWhite);
  b.SetFont(font);
  b.SetFontMouseOver(font);
  b.SetCaption("Hg");
  b.SetAlignment(static_cast<TAlignment>(7));
  b.SetVerticalAlignment(taAlignTop);
  const QRect ink = InkBounds(Render(&b), clWhite, QRect(1, 1, 78, 20));
  EXPECT_EQ(b.PaintError(), "");
  // The box stays where it was measured: at the text area's corner (1, 1),
  // then shifted down by the area's top for taAlignTop.
  EXPECT_EQ(ink, ReferenceInk(font, "Hg", 80, 22, 1, 2));
}
