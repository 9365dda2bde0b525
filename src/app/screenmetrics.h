#pragma once

#include <QSize>

// Window and picture sizes worked out from the primary screen's available area (the work
// area without task bars). Pure functions, so the size table is tested without a screen.
struct WindowMetrics
{
    QSize windowSize;
    int fontPixelSize = 0; // 0 or less: keep the application font as it is
    bool smallScreen = false;
};

// Up to 1280 x 755 the window takes the work area less 35 pixels of height, with the font
// scaled from 20 pixels at 720; any larger area gets 1280 x 720 and 20 pixels.
WindowMetrics windowMetrics(const QSize &available);

// The main menu's icon edge: 200 pixels up to an available height of 1280, growing with it.
int menuIconSize(int availableHeight);
