#pragma once

#include <QStringList>

// korvanctl verbs register themselves from their own source file:
//   static const CommandRegistration reg("clb", "clb show FILE | clb from-json JSON OUT", runClb);
// The function gets the arguments after the verb and returns the process exit status.
using CommandFunction = int (*)(const QStringList &args);

struct CommandRegistration
{
    CommandRegistration(const char *verb, const char *usage, CommandFunction function);
};
