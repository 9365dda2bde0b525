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
            QString code;
            if (argument.startsWith(QLatin1String("--lang=")))
                code = argument.mid(7);
            else if (i + 1 < arguments.size())
                code = arguments.at(++i);
            if (code == QLatin1String("en") || code == QLatin1String("ru"))
                options.language = code;
            else
                options.warnings << QStringLiteral("--lang takes \"en\" or \"ru\", not \"%1\"").arg(code);
        } else if (argument == QLatin1String("--version")) {
            options.version = true;
        } else if (argument == QLatin1String("--port") || argument.startsWith(QLatin1String("--port="))) {
            QString path;
            if (argument.startsWith(QLatin1String("--port=")))
                path = argument.mid(7);
            else if (i + 1 < arguments.size())
                path = arguments.at(++i);
            if (!path.isEmpty())
                options.ports << path;
            else
                options.warnings << QStringLiteral("--port needs a device path");
        } else if (argument == QLatin1String("--screenshots")) {
            if (i + 1 < arguments.size())
                options.screenshotDir = arguments.at(++i);
            else
                options.warnings << QStringLiteral("--screenshots needs a folder");
        }
    }
    return options;
}
