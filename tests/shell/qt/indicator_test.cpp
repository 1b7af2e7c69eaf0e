// The indicator as a Qt image is the picture core decides, pixel for pixel
// (the pixels themselves: tests/core/window_presentation_test.cpp).
#include "shell/qt/indicator.h"

#include <gtest/gtest.h>

namespace drvvzt {
namespace {

TEST(Indicator, TheImageIsThePictureCoreDecides) {
  for (bool up : {true, false}) {
    for (int tick : {0, 7, 13, 16}) {
      const QImage image = DrawIndicator(up, tick);
      ASSERT_EQ(image.size(), QSize(kIndicatorSize, kIndicatorSize));
      const IndicatorPixels pixels = IndicatorPicture(up, tick);
      for (int y = 0; y < kIndicatorSize; ++y) {
        for (int x = 0; x < kIndicatorSize; ++x) {
          EXPECT_EQ(image.pixel(x, y) & 0xFFFFFFu, pixels[y * kIndicatorSize + x])
              << "tick " << tick << (up ? " green" : " red") << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace drvvzt
