// The tray images and the placement rule.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "server/gui/place_window.h"
#include "server/gui/tray_images.h"

// Checks the tray pictures by sampling pixels, not by comparing them with stored images, and the
// placement rule at two levels. `PlacedRect` is tried as plain arithmetic on fixed rectangles,
// then `PlaceWindow` on a real widget against the screen the test runs on.
TEST(TrayImages, FourDistinctPicturesClearAtEverySize) {
  for (int size : {16, 22, 32}) {
    std::vector<QImage> images;
    for (int i = 0; i < kTrayImageCount; ++i) {
      const QImage img = DrawTrayImage(i, size);
      SCOPED_TRACE(std::to_string(i) + " at " + std::to_string(size));
      ASSERT_EQ(img.size(), QSize(size, size));
      // A round picture: transparent corners, an opaque middle and edges.
      for (QPoint corner :
           {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)})
        EXPECT_EQ(img.pixelColor(corner).alpha(), 0);
      for (QPoint inside : {QPoint(size / 2, size / 2), QPoint(size / 2, 1), QPoint(1, size / 2),
                            QPoint(size / 2, size - 2), QPoint(size - 2, size / 2)})
        EXPECT_EQ(img.pixelColor(inside).alpha(), 255);
      // The glyph stands out from the disc: the picture holds both light and
      // dark pixels.
      int light = 0, dark = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const QColor c = img.pixelColor(x, y);
          if (c.alpha() < 255) continue;
          // Half-transparent edge pixels were skipped above, and lightness from 170 to 200 counts
          // as neither, so blended shades cannot satisfy either check. The required count grows
          // with the picture: 16 pixels at size 16, 32 at size 32.
          if (c.lightness() > 200) ++light;
          if (c.lightness() < 170) ++dark;
        }
      }
      EXPECT_GE(light, size) << "glyph";
      EXPECT_GE(dark, size) << "disc";
      images.push_back(img);
    }
    // Starting `b` at `a + 1` compares each pair once and never a picture with itself.
    for (int a = 0; a < kTrayImageCount; ++a)
      for (int b = a + 1; b < kTrayImageCount; ++b) EXPECT_NE(images[a], images[b]);
  }
  // The states differ by colour at a glance: green, pale, red, blue.
  auto middle = [](int i) { return DrawTrayImage(i, 32).pixelColor(4, 16); };
  // The sampled pixel (4, 16) is at half height near the left edge of the 32-pixel picture, not at
  // its centre.
  EXPECT_GT(middle(tiRunning).green(), middle(tiRunning).red());
  EXPECT_GT(middle(tiBlink).lightness(), middle(tiRunning).lightness());
  EXPECT_GT(middle(tiStopped).red(), middle(tiStopped).green());
  EXPECT_GT(middle(tiClients).blue(), middle(tiClients).green());
  EXPECT_FALSE(TrayIcon(tiRunning).availableSizes().isEmpty());
}

// A coordinate changes only when the window's left or top edge lies outside the area. At x = 1500
// the window reaches 2307 and still stays; 1919 is the last column and stays, while 1920 moves to
// 1920 - 807 = 1113.
TEST(PlaceWindow, EdgesComeBackOntoTheScreen) {
  const QRect screen(0, 0, 1920, 1080);
  // Spans x from 1920 up to 3200, so 1900 is left of it and moves to 1920, and 4000 moves to 3200
  // - 807 = 2393.
  const QRect second(1920, 0, 1280, 1024);
  const QSize w(807, 330);
  const struct {
    QPoint at;
    QRect area;
    QPoint placed;
  } cases[] = {
      {{5000, -20}, screen, {1920 - 807, 0}},  // top -20, left 5000
      {{100, 200}, screen, {100, 200}},
      {{-5, -5}, screen, {0, 0}},
      {{1500, 900}, screen, {1500, 900}},  // partly off the screen: stays
      {{10, 1080}, screen, {10, 1080 - 330}},
      {{10, 5000}, screen, {10, 1080 - 330}},
      {{1919, 10}, screen, {1919, 10}},
      {{1920, 10}, screen, {1920 - 807, 10}},
      // A screen that does not start at the origin, with a panel on top.
      {{1900, 10}, second, {1920, 10}},
      {{4000, 2000}, second, {3200 - 807, 1024 - 330}},
      {{2000, 5}, QRect(1920, 30, 1280, 994), {2000, 30}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlacedRect(QRect(c.at, w), c.area).topLeft(), c.placed)
        << c.at.x() << "," << c.at.y();
    // The window is moved, never shrunk to fit.
    EXPECT_EQ(PlacedRect(QRect(c.at, w), c.area).size(), w);
  }
}

TEST(PlaceWindow, UsesTheScreenThatHoldsTheWindow) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // The available area leaves out panels and need not start at 0, so the positions below are
  // counted from its edges.
  const QRect area = screen->availableGeometry();
  QWidget w;
  w.resize(300, 200);
  w.move(area.left() + area.width() + 500, area.top() - 40);
  PlaceWindow(&w);
  EXPECT_EQ(w.pos(), QPoint(area.left() + area.width() - 300, area.top()));
  // A window already inside the area must not be moved at all.
  w.move(area.left() + 20, area.top() + 30);
  PlaceWindow(&w);
  EXPECT_EQ(w.pos(), QPoint(area.left() + 20, area.top() + 30));
}
