// Buffered controls drawn at a device pixel ratio of 2 keep every device
// pixel: a caption painted into a back buffer of the logical size and then
// scaled up would come out in 2 x 2 blocks (or blended between them).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <functional>
#include <memory>

#include "widgets/Vela_grbutton.h"
#include "widgets/Vela_progressbar.h"

namespace {

TFont Caption() {
  TFont f;
  f.Font = QFont("DejaVu Sans", 10);
  f.Font.setBold(true);
  f.Color = clBlack;
  return f;
}

// The 2 x 2 blocks of device pixels that hold both a dark and a light
// pixel: a hard edge that falls between logical pixels. An image scaled up
// from the logical size has none.
int SplitBlocks(const QImage& image) {
  const auto dark = [](QRgb c) { return qGray(c) < 64; };
  const auto light = [](QRgb c) { return qGray(c) > 192; };
  int split = 0;
  for (int y = 0; y + 1 < image.height(); y += 2) {
    for (int x = 0; x + 1 < image.width(); x += 2) {
      const QRgb px[] = {image.pixel(x, y), image.pixel(x + 1, y), image.pixel(x, y + 1),
                         image.pixel(x + 1, y + 1)};
      bool anyDark = false, anyLight = false;
      for (QRgb c : px) {
        anyDark = anyDark || dark(c);
        anyLight = anyLight || light(c);
      }
      if (anyDark && anyLight) ++split;
    }
  }
  return split;
}

}  // namespace

TEST(HiDpi, BufferedControlsPaintEveryDevicePixel) {
  ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "QT_SCALE_FACTOR=2 did not take";
  const struct {
    const char* what;
    std::function<std::unique_ptr<QWidget>()> make;
  } cases[] = {
      {"gradient button",
       [] {
         auto b = std::make_unique<TVela_grbutton>();
         b->SetColor(clWhite);
         b->SetGradientEnd(clWhite);
         b->SetFont(Caption());
         b->SetFontMouseOver(Caption());
         b->SetCaption("Home Page");
         return std::unique_ptr<QWidget>(std::move(b));
       }},
      {"progress bar",
       [] {
         auto p = std::make_unique<TVela_progressbar>();
         p->SetColorBack(clWhite);
         p->SetBorderWidth(0);
         p->SetSteps(0);
         p->SetFont(Caption());
         p->SetAlignment(taCenter);
         p->SetCaption("Downloading");
         return std::unique_ptr<QWidget>(std::move(p));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<QWidget> w = c.make();
    w->resize(120, 28);
    w->show();
    QApplication::processEvents();
    const QImage shot = w->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(240, 56)) << "grabbed at the device pixel ratio";
    EXPECT_GT(SplitBlocks(shot), 10) << "the caption was drawn at the logical size";
  }
}
