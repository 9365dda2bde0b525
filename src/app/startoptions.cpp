/*
 * Parses the program's arguments in one left-to-right pass into StartOptions, collecting usable
 * values, warnings for options whose value is missing or invalid, and words that are no option. It
 * also holds the help text printed for --help.
 */
#include "startoptions.h"

StartOptions parseStartOptions(const QStringList &arguments)
{
    StartOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--log") || argument == QLatin1String("-l")) {
            options.log = true;
        } else if (argument == QLatin1String("--training")) {
            options.training = true;
        } else if (argument == QLatin1String("--lang") || argument.startsWith(QLatin1String("--lang="))) {
            // Both "--lang ru" and "--lang=ru" are taken. The spaced form consumes the next
            // argument whatever it is: "--lang --log" warns about "--log" and does not switch the
            // log on.
            QString code;
            if (argument.startsWith(QLatin1String("--lang=")))
                code = argument.mid(7);
            else if (i + 1 < arguments.size())
                code = arguments.at(++i);
            // A repeated valid --lang keeps the last one. A trailing --lang leaves code empty, so
            // the warning quotes an empty value.
            if (code == QLatin1String("en") || code == QLatin1String("ru"))
                options.language = code;
            else
                options.warnings << QStringLiteral("--lang takes \"en\" or \"ru\", not \"%1\"").arg(code);
        } else if (argument == QLatin1String("--version")) {
            options.version = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            // answered before the parse
        } else if (argument == QLatin1String("--port") || argument.startsWith(QLatin1String("--port="))) {
            QString path;
            if (argument.startsWith(QLatin1String("--port=")))
                path = argument.mid(7);
            else if (i + 1 < arguments.size())
                path = arguments.at(++i);
            // Repeated ports accumulate in order. "--port=" or a trailing --port with nothing
            // after it only adds a warning.
            if (!path.isEmpty())
                options.ports << path;
            else
                options.warnings << QStringLiteral("--port needs a device path");
        } else if (argument == QLatin1String("--screenshots")) {
            // Only the spaced form exists here, so "--screenshots=DIR" falls through to unknown.
            if (i + 1 < arguments.size())
                options.screenshotDir = arguments.at(++i);
            else
                options.warnings << QStringLiteral("--screenshots needs a folder");
        } else {
            // Stray values land here too, such as a second word after "--port PATH".
            options.unknown << argument;
        }
    }
    return options;
}

const char *startOptionsHelp()
{
    // Printed for --help; the flags it lists match the branches of parseStartOptions.
    return "usage: korvan [OPTIONS]\n"
           "  --training           an emulated tachograph for this run (no adapter needed)\n"
           "  --port PATH          try PATH as an adapter port even when the port scan does not\n"
           "                       list it (another USB serial converter, the simulator's\n"
           "                       pseudo-terminal); may be given more than once\n"
           "  --lang en|ru         the texts of this language for this run (not stored)\n"
           "  --log, -l            open the log window\n"
           "  --screenshots DIR    save a picture of every screen into DIR and exit\n"
           "  --version            print the version and exit\n"
           "  --help, -h           print these options and exit\n"
           "environment:\n"
           "  KORVAN_CONFIG_DIR    the settings folder (default ~/.local/share/korvan)\n"
           "  KORVAN_DATA_DIR      the data folder (scripts, code pages, korvan.conf)\n";
}
