#pragma once

#include <QString>
#include <QStringList>

class Korvan;
class QWidget;

// Visits every screen of the window that exists, saves one PNG per screen into folder
// (created when missing) and returns the paths written; logWindow, when given, is saved
// too. File names carry the language code so that runs in both languages can share a
// folder. GUI thread.
QStringList takeScreenshots(Korvan &window, const QString &folder, const QString &languageCode,
                            QWidget *logWindow = nullptr);
