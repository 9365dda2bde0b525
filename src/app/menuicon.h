#pragma once

#include <QFont>
#include <QImage>
#include <QString>

// Draws a main-menu picture: a transparent image twice the icon's size with the icon in the
// middle and the caption under it, in font (the application font) at a pixel size of 0.18
// of the icon's width. A null icon gives a null picture. GUI thread (uses fonts).
QImage renderMenuIcon(const QImage &icon, const QString &caption, const QFont &font);
