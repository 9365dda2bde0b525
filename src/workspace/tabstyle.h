#pragma once

#include <QProxyStyle>

// Draws the tab bar of the calibration pages: tabs on the left (West) with horizontal labels.
// Mode 1 writes side tabs as if they were top tabs; mode 2 is the mirror image. GUI thread.
class TabStyle : public QProxyStyle
{
    Q_OBJECT

  public:
    explicit TabStyle(int orientation = 1);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;

    // Set once at start-up by the main window when the work area is at most 1280 x 755:
    // tabs are then a little lower.
    static void setSmallScreen(bool small);
    static bool smallScreen();

  private:
    const int orientation;
};
