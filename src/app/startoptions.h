#pragma once

#include <QString>
#include <QStringList>

// The command line of the korvan executable. Unknown arguments are ignored.
//   --log, -l            open the log window
//   --lang en|ru         texts of this language for this run (not stored)
//   --training           emulated tachograph for this run
//   --screenshots DIR    save a picture of every screen into DIR and exit
//   --port PATH          try PATH as an adapter port even when the port scan does not list
//                        it (other USB serial converters, the simulator's pseudo-terminal);
//                        may be given more than once
//   --version            print the version text and exit
//   --help, -h           print these options and exit
struct StartOptions
{
    bool version = false;
    QStringList ports;
    bool log = false;
    QString language;
    bool training = false;
    QString screenshotDir;
    QStringList warnings; // arguments that were given but could not be used
};

StartOptions parseStartOptions(const QStringList &arguments); // arguments without the program name

// The options as "korvan --help" prints them, one per line.
const char *startOptionsHelp();
