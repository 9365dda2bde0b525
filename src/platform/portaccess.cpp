#include "portaccess.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

PortAccess serialPortAccess(const QString &path)
{
    PortAccess access;
    const QByteArray native = QFile::encodeName(path);
    if (::faccessat(AT_FDCWD, native.constData(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES)
        return access;
    access.denied = true;
    struct stat info{};
    if (::stat(native.constData(), &info) == 0) {
        group entry{};
        group *owner = nullptr;
        char buffer[4096];
        if (::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &owner) == 0 && owner)
            access.group = QString::fromLocal8Bit(owner->gr_name);
        else
            access.group = QString::number(info.st_gid);
    }
    return access;
}
