/*
 * Computes the window size, the font size and the menu icon edge from the screen's available area.
 */
#include "screenmetrics.h"

#include <algorithm>

WindowMetrics windowMetrics(const QSize &available)
{
    const int w = available.width();
    const int h = available.height();
    WindowMetrics metrics;
    if (h > 755 || w > 1280) {
        metrics.windowSize = QSize(1280, 720);
        metrics.fontPixelSize = 20;
    } else {
        // For example, 1280 x 720 gives a 1280 x 685 window and a 19-pixel font (685 * 20 / 720,
        // truncated).
        metrics.windowSize = QSize(w, h - 35);
        metrics.fontPixelSize = (h - 35) * 20 / 720;
        metrics.smallScreen = true;
    }
    return metrics;
}

int menuIconSize(int availableHeight)
{
    return std::max(availableHeight, 1280) * 200 / 1280;
}
