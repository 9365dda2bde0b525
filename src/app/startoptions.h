#pragma once

#include <QString>
#include <QStringList>

// The command line of the korvan executable. An argument that is none of these (an unknown
// option, or a word where no option value is expected) is kept in unknown; the program then
// refuses to start. Qt's own options (-platform, -style, ...) are taken out by QApplication
// before the parse.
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
    QStringList unknown;  // arguments that are no option of the program
};

StartOptions parseStartOptions(const QStringList &arguments); // arguments without the program name

// The options as "korvan --help" prints them, one per line.
const char *startOptionsHelp();
