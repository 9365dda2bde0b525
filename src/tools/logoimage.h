#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The tachograph printer's logo: a bottom-up, 1 bit per pixel Windows bitmap 384 pixels wide
// (48 bytes a row), colour 0 black and colour 1 white, bit 7 of a byte the leftmost pixel.
// Pure functions on images and bytes; any thread.
inline constexpr int LogoWidth = 384;
inline constexpr int LogoRowBytes = LogoWidth / 8;
inline constexpr int LogoHeaderSize = 62;

struct LogoConversion
{
    QByteArray bytes;        // the whole bitmap file image; empty when the picture was null/empty
    int height = 0;          // rows in bytes
    int darkCount = 0;       // pixels that became black
    bool mostlyDark = false; // more than two thirds of the logo area is black
};

// Turns a picture into the logo bitmap: pictures above 384 pixels on a side are scaled
// (fast, aspect not kept exactly) to 384 on the longer side, each pixel is black when its
// red + green + blue is below the picture's mean, and the picture is centred horizontally
// on a white row.
LogoConversion convertLogo(const QImage &picture);

// The built-in 208 x 168 monochrome picture used until the user chooses one.
QImage defaultLogoPicture();

// Loads a picture file. A file that cannot be read or is not a picture gives a null image
// and the reason in error.
QImage loadLogoPicture(const QString &path, QString *error = nullptr);
