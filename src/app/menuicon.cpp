/*
 * Renders a main-menu picture by painting the icon centred on a transparent canvas twice its size,
 * with the caption wrapped beneath it.
 */
#include "menuicon.h"

#include <QPainter>

QImage renderMenuIcon(const QImage &icon, const QString &caption, const QFont &font)
{
    if (icon.isNull())
        return {};
    const int w = icon.width();
    const int h = icon.height();
    QImage picture(2 * w, 2 * h, QImage::Format_ARGB32);
    picture.fill(0);

    QPainter painter(&picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    QFont captionFont = font;
    painter.drawImage((2 * w - w) / 2, (2 * h - h) / 2, icon);

    // For a 200-pixel icon the picture is 400 by 400, the icon sits at (100, 100), and the caption
    // is 36 pixels high, starting at y 300, the icon's bottom edge.
    const int pixelSize = int((2 * w - w) * 0.18);
    // Icons under 6 pixels wide give 0 here, so the font keeps its own size.
    if (pixelSize > 0)
        captionFont.setPixelSize(pixelSize);
    painter.setFont(captionFont);
    painter.setPen(QColor(58, 63, 68));
    // Long captions wrap instead of running off the picture.
    painter.drawText(QRect(0, (2 * h + h) / 2, 2 * w, 100),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, caption);
    return picture;
}
