/*
 * Points the home and XDG variables of the process into a temporary folder, and drops root for
 * tests of file permissions.
 */
#include "temporaryhome.h"

#include <QByteArray>

#include <cstdio>

#include <grp.h>
#include <unistd.h>

TemporaryHome::TemporaryHome(const QString &pattern)
    : m_dir(pattern.isEmpty() ? QTemporaryDir() : QTemporaryDir(pattern))
{
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("xdg-config")).toUtf8());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg-data")).toUtf8());
}

bool giveUpRoot()
{
    if (::geteuid() != 0)
        return true;
    // The order matters: once setuid leaves root, setgroups and setgid are no longer permitted.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        std::perror("cannot give up root");
        return false;
    }
    return true;
}
