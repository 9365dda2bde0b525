// korvanctl: Korvan's command-line face over the same libraries, without widgets.
#include "command.h"
#include "version.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// Pairs a verb's usage line, printed by usage(), with the function that runs it.
struct Command
{
    std::string usage;
    CommandFunction function;
};

// Function-local statics exist by their first use, so registrations from other files' static
// initialisers work in any initialisation order.
std::map<std::string, Command> &registry()
{
    static std::map<std::string, Command> commands;
    return commands;
}

std::map<std::string, ApplicationFactory> &applicationFactories()
{
    static std::map<std::string, ApplicationFactory> factories;
    return factories;
}

// argv[1] is checked before Qt sees the arguments. A verb that registered a factory, such as
// render, gets its own application type; all others get a plain QCoreApplication.
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv)
{
    if (argc > 1) {
        const auto it = applicationFactories().find(argv[1]);
        if (it != applicationFactories().end())
            return it->second(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Asked for (--help): the verbs on standard output, exit 0; a wrong call: on standard error, exit 2.
int usage(bool asked = false)
{
    QTextStream out(asked ? stdout : stderr);
    out << "usage: korvanctl VERB [ARGS...] | korvanctl --version | korvanctl --help\n";
    // std::map keeps verbs sorted, so they print in alphabetical order.
    for (const auto &[verb, command] : registry())
        out << "  korvanctl " << QString::fromStdString(command.usage) << "\n";
    out << "exit status: 0 done, 1 a file could not be read or written, 2 usage, a refused value or\n"
           "  template (nothing sent), 5 apply: the VU holds another value than the one written,\n"
           "  a device error code (1 to 7, or the VU's negative response code), 10 no such port,\n"
           "  11 the port may not be opened\n";
    return asked ? 0 : 2;
}

} // namespace

CommandRegistration::CommandRegistration(const char *verb, const char *usage, CommandFunction function)
{
    // Registering the same verb again replaces the earlier entry.
    registry()[verb] = Command{usage, function};
}

ApplicationRegistration::ApplicationRegistration(const char *verb, ApplicationFactory factory)
{
    applicationFactories()[verb] = factory;
}

int main(int argc, char *argv[])
{
    // --version is answered before any Qt application exists, and only when it is the sole
    // argument.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("korvanctl %s\n", qPrintable(korvanVersionText()));
        return 0;
    }
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvan"));
    // Drops the program name, so the first remaining argument is the verb.
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))
        return usage(true);
    const QString verb = args.takeFirst();
    const auto it = registry().find(verb.toStdString());
    if (it == registry().end())
        return usage();
    // The verb gets the remaining arguments, and its return value becomes the exit status.
    return it->second.function(args);
}
