#pragma once

#include <QString>
#include <QStringList>

// Whether this user may open a serial device node, and if not, what would help: on Linux a
// new user is usually not in "dialout" (or "uucp"), and the port then fails to open for every
// attempt without the user learning why. Joining the owning group helps only when that group
// may read and write the node; a node only its owner may open (mode 0600) needs a udev rule.
struct PortAccess
{
    bool denied = false;       // the node exists, but this user may not read and write it
    QString group;             // the group owning the node (its number when it has no name)
    bool groupMayOpen = false; // the group may read and write the node
    QString owner;             // the user owning the node (its number when it has no name)
    unsigned mode = 0;         // the node's permission bits
};

// Checks with the effective user and groups, as open() would; no side effect on the port.
// Any thread.
PortAccess serialPortAccess(const QString &path);

// The hint for a denied port: a language key and its arguments %1, %2... (the port first).
// Joining the group when the group may open the node; otherwise the owner and the mode, with
// the package's udev rule as the remedy.
struct PortHint
{
    QString key;
    QStringList arguments;
};
PortHint portAccessHint(const QString &path, const PortAccess &access);
