/*
 * Changes how tab labels are drawn and measured. For the side tabs of a mode, each label is drawn
 * with the matching top or bottom shape so that its text runs across, and the tab size is
 * transposed to fit. Tab heights are then raised, less on a small screen.
 */
#include "tabstyle.h"

#include <QStyleOptionTab>

#include <atomic>

namespace {

// Set and read through static functions, so every TabStyle shares it.
std::atomic<bool> small_screen{false};

// Mode 1 turns West and East into North and South; mode 2 turns North, South and East into West;
// other modes and shapes pass unchanged.
QTabBar::Shape mappedShape(QTabBar::Shape shape, int orientation)
{
    if (orientation == 1) {
        switch (shape) {
        case QTabBar::RoundedWest:
            return QTabBar::RoundedNorth;
        case QTabBar::RoundedEast:
            return QTabBar::RoundedSouth;
        case QTabBar::TriangularWest:
            return QTabBar::TriangularNorth;
        case QTabBar::TriangularEast:
            return QTabBar::TriangularSouth;
        default:
            return shape;
        }
    }
    if (orientation == 2) {
        switch (shape) {
        case QTabBar::RoundedNorth:
        case QTabBar::RoundedSouth:
        case QTabBar::RoundedEast:
            return QTabBar::RoundedWest;
        case QTabBar::TriangularNorth:
        case QTabBar::TriangularSouth:
        case QTabBar::TriangularEast:
            return QTabBar::TriangularWest;
        default:
            return shape;
        }
    }
    return shape;
}

// In mode 1, side shapes swap width and height; in mode 2, all other shapes do; any other mode
// never does.
bool swapsSize(QTabBar::Shape shape, int orientation)
{
    const bool side = shape == QTabBar::RoundedWest || shape == QTabBar::RoundedEast ||
                      shape == QTabBar::TriangularWest || shape == QTabBar::TriangularEast;
    if (orientation == 1)
        return side;
    if (orientation == 2)
        return !side;
    return false;
}

} // namespace

TabStyle::TabStyle(int orientation) : orientation(orientation) {}

void TabStyle::setSmallScreen(bool small)
{
    small_screen = small;
}

bool TabStyle::smallScreen()
{
    return small_screen;
}

void TabStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                           const QWidget *widget) const
{
    if (element == CE_TabBarTabLabel) {
        if (const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option)) {
            // The option is const, so the changed shape goes into a copy, used for the label
            // alone.
            QStyleOptionTab copy(*tab);
            copy.shape = mappedShape(tab->shape, orientation);
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize TabStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                 const QWidget *widget) const
{
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_TabBarTab) {
        if (const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option)) {
            if (swapsSize(tab->shape, orientation))
                s.transpose();
        }
        // The height is scaled after any transpose: a 28-pixel tab becomes 34 on a small screen
        // (28*17/14) and 40 otherwise (28*10/7).
        s.setHeight(small_screen ? s.height() * 17 / 14 : s.height() * 10 / 7);
    }
    return s;
}
