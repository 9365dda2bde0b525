#pragma once

#include <QString>
#include <QStringList>

// The command line of the korvan executable. Unknown arguments are ignored.
//   --log, -l            open the log window
//   --lang en|ru         texts of this language for this run (not stored)
//   --training           emulated tachograph for this run
//   --screenshots DIR    save a picture of every screen into DIR and exit
struct StartOptions
{
    bool log = false;
    QString language;
    bool training = false;
    QString screenshotDir;
    QStringList warnings; // arguments that were given but could not be used
};

StartOptions parseStartOptions(const QStringList &arguments); // arguments without the program name
