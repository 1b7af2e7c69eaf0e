// The two link indicators of the status page as Qt images: the picture is
// decided pixel by pixel in core (window_presentation.h), which the Win32
// window draws as well; here it only becomes a QImage.
//
// Pure functions of their arguments; safe from any thread (QImage is not a
// widget), though the window only calls them on its own thread.
#pragma once

#include <QImage>

#include "core/window_presentation.h"

namespace drvvzt {

// The indicator picture for a tick of 0..16, green when `up`, red otherwise.
QImage DrawIndicator(bool up, int tick);

}  // namespace drvvzt
