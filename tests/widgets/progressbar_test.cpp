/*
 * Checks a progress bar by setting its properties and reading them back, or by rendering it to an
 * image and looking at single pixels. Expected pixels come from fixed colours or from Ramp, which
 * paints the gradient over the full size of the bar, so a part-filled bar must match a part of it.
 * The fixture sets the decimal point before each test, because the value text depends on global
 * format settings.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>

#include "platform/formatsettings.h"
#include "tests/support/format_settings_guard.h"
#include "widget_test_util.h"
#include "widgets/Vela_progressbar.h"

namespace {

// The bar's gradient alone, to compare the filled part against.
QImage Ramp(int w, int h, TColor a, TColor b, TGradientStyle s) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  FillGradient(p, img.rect(), a, b, s);
  return img;
}

class BarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TFormatSettings f = formats_.Saved();
    f.DecimalSeparator = '.';
    SetFormatSettings(f);
  }

  testutil::FormatSettingsGuard formats_;
};

}  // namespace

TEST_F(BarTest, StartsWithTheDesignValues) {
  TVela_progressbar bar;
  EXPECT_EQ(bar.size(), QSize(150, 22));
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_EQ(bar.ColorBack(), clBlack);
  EXPECT_EQ(bar.ColorStart(), clLime);
  EXPECT_EQ(bar.ColorEnd(), clRed);
  EXPECT_EQ(bar.AddToText(), "%");
  EXPECT_EQ(bar.BorderWidth(), 1);
  EXPECT_EQ(bar.ColorBorder(), clGray);
  EXPECT_EQ(bar.Alignment(), taCenter);
  EXPECT_EQ(bar.Steps(), 0);
  EXPECT_EQ(bar.Font().Color, clWhite);
}

// 50 % of 574 pixels is 287, so columns 0 to 286 are filled. They must equal the ramp of the whole
// bar: the gradient is cut off at the position, not squeezed into the filled part.
TEST_F(BarTest, HalfOfA574PixelBarEndsTheGradientAt286) {
  TVela_progressbar bar;
  bar.resize(574, 22);
  bar.SetBorderWidth(0);
  bar.SetPosition(50);
  const QImage img = Render(&bar);
  const QImage ramp = Ramp(574, 22, clLime, clRed, gsHorizontal);
  for (int x = 0; x <= 286; ++x) ASSERT_EQ(img.pixel(x, 11), ramp.pixel(x, 11)) << x;
  for (int x = 287; x < 574; ++x) ASSERT_EQ(PixelAt(img, x, 11), clBlack) << x;
}

// A bound set past the other one takes it along, and the position is pulled into the new range:
// from 0..100, SetMax(-10) makes the range -10..-10.
TEST_F(BarTest, PositionsClampAndBoundsDragEachOther) {
  TVela_progressbar bar;
  bar.SetPosition(150);
  EXPECT_EQ(bar.Position(), 100);
  bar.SetPosition(-5);
  EXPECT_EQ(bar.Position(), 0);

  bar.SetMax(-10);
  EXPECT_EQ(bar.Max(), -10);
  EXPECT_EQ(bar.Min(), -10);
  EXPECT_EQ(bar.Position(), -10);

  bar.SetMin(20);
  EXPECT_EQ(bar.Max(), 20);
  EXPECT_EQ(bar.Position(), 20);
  EXPECT_EQ(bar.Fraction(), 0);  // an empty range paints an empty bar

  bar.SetMax(40);
  bar.SetPosition(30);
  EXPECT_DOUBLE_EQ(bar.Fraction(), 0.5);
}

// With 4 steps, 30 % is 1.2 steps and snaps to one, a quarter. On 200 pixels that puts the end of
// the fill and the first line both at x = 50.
TEST_F(BarTest, StepsSnapToQuartersWithLinesAtTheQuarters) {
  TVela_progressbar bar;
  bar.resize(200, 22);
  bar.SetColorBorder(clBlue);
  bar.SetSteps(4);
  bar.SetPosition(30);
  EXPECT_DOUBLE_EQ(bar.Fraction(), 0.25);
  const QImage img = Render(&bar);
  // The fill ends at a quarter: x = 50 is already ColorBack.
  EXPECT_NE(PixelAt(img, 49, 5), clBlack);
  // Column 50 itself is covered by a step line, so the bare background first shows at 51.
  EXPECT_EQ(PixelAt(img, 51, 5), clBlack);
  for (int x : {50, 100, 150}) {
    EXPECT_EQ(PixelAt(img, x, 5), clBlue) << x;
    EXPECT_EQ(PixelAt(img, x, 20), clBlue) << x;
  }
  for (int x : {49, 51, 99, 101, 149, 151}) {
    EXPECT_NE(PixelAt(img, x, 5), clBlue) << x;
  }
  // And the border all round.
  for (const QPoint& p : {QPoint(0, 0), QPoint(199, 21), QPoint(120, 0), QPoint(120, 21),
                          QPoint(0, 11), QPoint(199, 11)}) {
    EXPECT_EQ(PixelAt(img, p.x(), p.y()), clBlue) << p.x() << "," << p.y();
  }
  bar.SetSteps(-2);
  EXPECT_EQ(bar.Steps(), 0);
}

TEST_F(BarTest, ValueText) {
  TVela_progressbar bar;
  bar.SetValueAsText(true);
  bar.SetPosition(42);
  EXPECT_EQ(bar.DisplayText(), "42.00%");
  bar.SetAddToText("");
  EXPECT_EQ(bar.DisplayText(), "42.00");
  bar.SetValueAsText(false);
  bar.SetCaption("Downloading");
  EXPECT_EQ(bar.DisplayText(), "Downloading");

  TFormatSettings f = GetFormatSettings();
  f.DecimalSeparator = ',';
  SetFormatSettings(f);
  bar.SetValueAsText(true);
  bar.SetAddToText("%");
  EXPECT_EQ(bar.DisplayText(), "42,00%");
}

// Text at a side keeps 2 pixels plus the border width: border 3 on the right gives 150 - 2 - 3 -
// tw. Centred text ignores the border and starts half its width left of the middle, 75.
TEST_F(BarTest, TextPlacement) {
  const TFont font = TestFont(9, clWhite);
  const std::string text = "Hg";
  const QFontMetrics fm(font.Font);
  const int tw = fm.horizontalAdvance(ToQ(text));
  const int th = fm.height();
  struct Case {
    int border;
    TAlignment a;
    int x;
  } cases[] = {
      {0, taLeftJustify, 2},
      {1, taLeftJustify, 3},
      {0, taRightJustify, 150 - 2 - tw},
      {3, taRightJustify, 150 - 5 - tw},
      {1, taCenter, 75 - tw / 2},
  };
  for (const Case& c : cases) {
    TVela_progressbar bar;
    bar.SetFont(font);
    bar.SetBorderWidth(c.border);
    bar.SetAlignment(c.a);
    bar.SetCaption(text);
    const QImage img = Render(&bar);
    // The same text drawn at the expected place over the same background.
    TVela_progressbar plain;
    plain.SetBorderWidth(c.border);
    QImage ref = Render(&plain);
    {
      QPainter p(&ref);
      p.setFont(font.Font);
      p.setPen(Qt::white);
      // drawText takes the baseline, so the ascent is added to the top of a text centred on row
      // 11, half of the bar's height of 22.
      p.drawText(QPoint(c.x, 11 - th / 2 + fm.ascent()), ToQ(text));
    }
    EXPECT_EQ(img, ref) << c.border << " " << c.a;
  }
}

TEST_F(BarTest, VerticalBarFillsFromTheBottom) {
  TVela_progressbar bar;
  bar.resize(22, 100);
  bar.SetBorderWidth(0);
  bar.SetVertical(true);
  bar.SetPosition(25);
  const QImage img = Render(&bar);
  // The colours are swapped against the horizontal ramp because the bar grows upwards. A quarter
  // of 100 rows fills rows 75 to 99.
  const QImage ramp = Ramp(22, 100, clRed, clLime, gsVertical);
  for (int y = 0; y < 75; ++y) ASSERT_EQ(PixelAt(img, 11, y), clBlack) << y;
  for (int y = 75; y < 100; ++y) ASSERT_EQ(img.pixel(11, y), ramp.pixel(11, y)) << y;
  EXPECT_EQ(PixelAt(img, 11, 99), QColorToColor(ramp.pixelColor(11, 99)));
}

TEST_F(BarTest, VerticalStepLinesRunAcross) {
  TVela_progressbar bar;
  bar.resize(22, 100);
  bar.SetVertical(true);
  bar.SetColorBorder(clBlue);
  bar.SetSteps(4);
  const QImage img = Render(&bar);
  for (int y : {25, 50, 75}) EXPECT_EQ(PixelAt(img, 11, y), clBlue) << y;
  EXPECT_NE(PixelAt(img, 11, 60), clBlue);
}

TEST_F(BarTest, EarlyFormUsesOneRoundedStepSize) {
  // Halves in the current form go to the even number: 37.5 gives 38 but 112.5 gives 112. The early
  // form multiplies the rounded step, 38, 76, 114, so its error grows from line to line.
  struct Case {
    int width, steps;
    std::vector<int> current, early;
  } cases[] = {
      // 150 / 4 = 37.5: the current form rounds each line, the early one the step.
      {150, 4, {38, 75, 112}, {38, 76, 114}},
      {100, 3, {33, 67}, {33, 66}},
      // A step under a pixel draws no lines in the early form.
      {3, 7, {0, 1, 1, 2, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    for (bool early : {false, true}) {
      std::unique_ptr<TVela_progressbar> bar;
      if (early) {
        bar = std::make_unique<TVela_progressbar_early>();
      } else {
        bar = std::make_unique<TVela_progressbar>();
      }
      bar->resize(c.width, 22);
      bar->SetColorBorder(clBlue);
      bar->SetSteps(c.steps);
      const QImage img = Render(bar.get());
      std::vector<int> lines;
      // The first and last columns are border in the same blue and would pass for lines.
      for (int x = 1; x < c.width - 1; ++x) {
        if (PixelAt(img, x, 11) == clBlue) lines.push_back(x);
      }
      // In a 3-pixel bar the border covers most lines; count what shows.
      const std::vector<int>& want = early ? c.early : c.current;
      std::vector<int> visible;
      for (int x : want) {
        // Equal neighbours collapse because the list ascends: {0, 1, 1, 2, 2, 3} in a 3-pixel bar
        // leaves just 1.
        if (x >= 1 && x < c.width - 1 && (visible.empty() || visible.back() != x)) {
          visible.push_back(x);
        }
      }
      EXPECT_EQ(lines, visible) << c.width << "/" << c.steps << (early ? " early" : "");
    }
  }
}
