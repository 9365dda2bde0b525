#pragma once

#include <QString>

// Whether this user may open a serial device node, and if not, which group owns it: on
// Linux a new user is usually not in "dialout" (or "uucp"), and the port then fails to open
// for every attempt without the user learning why.
struct PortAccess
{
    bool denied = false; // the node exists, but this user may not read and write it
    QString group;       // the group owning the node (its number when it has no name)
};

// Checks with the effective user and groups, as open() would; no side effect on the port.
// Any thread.
PortAccess serialPortAccess(const QString &path);
