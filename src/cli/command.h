#pragma once

#include <QStringList>

#include <memory>

class QCoreApplication;

// korvanctl verbs register themselves from their own source file:
//   static const CommandRegistration reg("clb", "clb show FILE | clb from-json JSON OUT", runClb);
// The function gets the arguments after the verb and returns the process exit status.
using CommandFunction = int (*)(const QStringList &args);

struct CommandRegistration
{
    CommandRegistration(const char *verb, const char *usage, CommandFunction function);
};

// A verb that needs more than a QCoreApplication (painting with fonts needs a
// QGuiApplication) registers the factory of its application object; main() creates that
// object instead of the QCoreApplication for this verb only, so the other verbs never load a
// GUI platform. argc and argv must outlive the object.
using ApplicationFactory = std::unique_ptr<QCoreApplication> (*)(int &argc, char **argv);

struct ApplicationRegistration
{
    ApplicationRegistration(const char *verb, ApplicationFactory factory);
};
