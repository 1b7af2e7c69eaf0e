/*
 * Turns the indicator's pixel array for a state and animation tick into an opaque square QImage
 * kIndicatorSize pixels wide.
 */
#include "shell/qt/indicator.h"

namespace drvvzt {

QImage DrawIndicator(bool up, int tick) {
  const IndicatorPixels pixels = IndicatorPicture(up, tick);
  QImage image(kIndicatorSize, kIndicatorSize, QImage::Format_RGB32);
  for (int y = 0; y < kIndicatorSize; ++y) {
    // The pixels are row-major, with row y starting at index y * kIndicatorSize; the top byte is
    // forced to 0xFF, as RGB32 expects.
    for (int x = 0; x < kIndicatorSize; ++x) image.setPixel(x, y, 0xFF000000u | pixels[y * kIndicatorSize + x]);
  }
  return image;
}

}  // namespace drvvzt
