/*
 * Checks whether the effective user may read and write a serial device node. When a permission
 * refusal is the reason it may not, the code gathers the node's owner, group and mode, and
 * portAccessHint turns these into a language key with its arguments.
 */
#include "portaccess.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

PortAccess serialPortAccess(const QString &path)
{
    PortAccess access;
    const QByteArray native = QFile::encodeName(path);
    // Success, or a failure other than EACCES such as a missing node, is reported as not denied;
    // only a permission refusal is examined further.
    if (::faccessat(AT_FDCWD, native.constData(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES)
        return access;
    access.denied = true;
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) == 0) {
        // One buffer serves both lookups in turn; each name is copied into a QString before the
        // next lookup reuses the buffer.
        char buffer[4096];
        group groupEntry{};
        group *groupFound = nullptr;
        if (::getgrgid_r(info.st_gid, &groupEntry, buffer, sizeof buffer, &groupFound) == 0 && groupFound)
            access.group = QString::fromLocal8Bit(groupFound->gr_name);
        else
            access.group = QString::number(info.st_gid);
        passwd userEntry{};
        passwd *userFound = nullptr;
        if (::getpwuid_r(info.st_uid, &userEntry, buffer, sizeof buffer, &userFound) == 0 && userFound)
            access.owner = QString::fromLocal8Bit(userFound->pw_name);
        else
            access.owner = QString::number(info.st_uid);
        // 07777 keeps the permission bits plus the set-user-ID, set-group-ID and sticky bits, and
        // drops the file type.
        access.mode = unsigned(info.st_mode & 07777);
        // Both group bits are required, because joining a group that may only read would still
        // fail an open for reading and writing.
        access.groupMayOpen = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    }
    return access;
}

PortHint portAccessHint(const QString &path, const PortAccess &access)
{
    if (access.groupMayOpen)
        return {QStringLiteral("$TEXT_ERROR_PORT_PERMISSION"), {path, access.group}};
    // The mode is formatted as four zero-padded octal digits: mode 384 is shown as "0600".
    return {QStringLiteral("$TEXT_ERROR_PORT_OWNER_ONLY"),
            {path, access.owner, QStringLiteral("%1").arg(access.mode, 4, 8, QLatin1Char('0'))}};
}
