// korvanctl: Korvan's command-line face over the same libraries, without widgets.
#include "command.h"

#include <QCoreApplication>
#include <QTextStream>

#include <map>
#include <string>

namespace {

struct Command
{
    std::string usage;
    CommandFunction function;
};

std::map<std::string, Command> &registry()
{
    static std::map<std::string, Command> commands;
    return commands;
}

int usage()
{
    QTextStream err(stderr);
    err << "usage: korvanctl VERB [ARGS...]\n";
    for (const auto &[verb, command] : registry())
        err << "  korvanctl " << QString::fromStdString(command.usage) << "\n";
    return 2;
}

} // namespace

CommandRegistration::CommandRegistration(const char *verb, const char *usage, CommandFunction function)
{
    registry()[verb] = Command{usage, function};
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvan"));
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString verb = args.takeFirst();
    const auto it = registry().find(verb.toStdString());
    if (it == registry().end())
        return usage();
    return it->second.function(args);
}
