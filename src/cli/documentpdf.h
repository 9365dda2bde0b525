#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <memory>

#include "appsettings.h"

class calibrationfile;

// The printed documents of a calibration file as PDF files, painted by the same code that the
// documents screen prints with ("render", "apply").

// Painting needs fonts, and fonts need a QGuiApplication; the offscreen platform needs no
// display.
std::unique_ptr<QCoreApplication> makeGuiApplication(int &argc, char **argv);

// The settings of the current user, read without touching anything: no derived defaults
// (they would create the calibration folder), no token.
AppSettings currentSettings();

// The certificate (or the sticker) of file, as the documents form would print it at now, as a
// one-page PDF written atomically to path. False when it could not be written.
bool writeDocumentPdf(const calibrationfile &file, bool sticker, const QString &path,
                      const AppSettings &settings, const QDateTime &now);
