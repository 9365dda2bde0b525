#include "databasefile.h"

#include "log.h"
#include "sqlitestatement.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString userName(uid_t uid)
{
    if (const passwd *entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(uid);
}

// "rw-r----- (0640)": the permission bits as ls shows them, then in octal.
QString modeText(mode_t mode)
{
    const char *letters = "rwxrwxrwx";
    QString text;
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return text + QStringLiteral(" (%1)").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// Whether this process may do what mode asks of path, as the kernel decides it (effective
// user and groups, ACLs, read-only mounts).
bool allowed(const QString &path, int mode)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0;
}

bool onReadOnlyMedium(const QString &path)
{
    struct statvfs info;
    return ::statvfs(QFile::encodeName(path).constData(), &info) == 0 && (info.f_flag & ST_RDONLY);
}

} // namespace

// Opens a write transaction and changes the schema inside it, then rolls back: the file is
// left as it was, but SQLite has had to lock it for writing and create its journal beside
// it, which is what a read-only file or folder or a full disk refuses. 0 when writable.
int databasefile::writeCheck(const QSqlDatabase &db, QSqlError &error)
{
    QSqlQuery begin(db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        error = begin.lastError();
        return sqlitestatement::sqliteCode(error);
    }
    int code = 0;
    {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("CREATE TABLE korvan_write_check (x INTEGER)"))) {
            error = probe.lastError();
            code = sqlitestatement::sqliteCode(error);
        }
    }
    QSqlQuery rollback(db);
    rollback.exec(QStringLiteral("ROLLBACK"));
    return code;
}

// Reads every page of the file; 0 when SQLite finds nothing wrong. A file that is not a
// database fails the statement itself, a damaged one answers with what it found.
int databasefile::readCheck(const QSqlDatabase &db, QSqlError &error)
{
    QSqlQuery check(db);
    check.setForwardOnly(true);
    if (!check.exec(QStringLiteral("PRAGMA quick_check"))) {
        error = check.lastError();
        return sqlitestatement::sqliteCode(error);
    }
    if (check.next() && check.value(0).toString() == u"ok")
        return 0;
    const QString found =
        check.isValid() ? check.value(0).toString() : QStringLiteral("no answer to a check");
    error = QSqlError(QStringLiteral("database disk image is malformed"), found, QSqlError::StatementError,
                      QString::number(sqlitestatement::SqliteCorrupt));
    return sqlitestatement::SqliteCorrupt;
}

database::AccessDetail databasefile::accessDetail(const QString &file, bool write)
{
    database::AccessDetail detail;
    detail.user = userName(::geteuid());
    auto name = [&detail](database::AccessBlock block, const QString &path) {
        detail.block = block;
        detail.path = path;
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
            detail.owner = userName(info.st_uid);
            detail.mode = modeText(info.st_mode);
        }
        return detail;
    };
    const QString folder = QFileInfo(file).absolutePath();
    const int fileNeeds = write ? R_OK | W_OK : R_OK;
    if (QFileInfo::exists(file) && !allowed(file, fileNeeds)) {
        if (allowed(file, R_OK) && onReadOnlyMedium(file))
            return name(database::AccessBlock::ReadOnlyMedium, folder);
        return name(database::AccessBlock::File, file);
    }
    // A journal left behind must be read (and removed) before the file may be read at all.
    const QString journal = file + QStringLiteral("-journal");
    if (QFileInfo::exists(journal) && !allowed(journal, R_OK | W_OK))
        return name(database::AccessBlock::Journal, journal);
    if (!allowed(folder, X_OK) || ((write || !QFileInfo::exists(file)) && !allowed(folder, W_OK | X_OK)))
        return name(onReadOnlyMedium(folder) ? database::AccessBlock::ReadOnlyMedium
                                             : database::AccessBlock::Folder,
                    folder);
    return detail;
}

bool databasefile::setAside(const QString &file, QString &keptFile)
{
    const QFileInfo info(file);
    const QString base = info.path() + QStringLiteral("/korvan3-damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString target = base + QStringLiteral(".sqlite");
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + u'-' + QString::number(n) + QStringLiteral(".sqlite");
    // A journal belongs to its file: left beside the fresh database, SQLite would play the
    // damaged file's pages into it.
    QStringList moved;
    auto undo = [&] {
        for (const QString &from : moved)
            std::rename(QFile::encodeName(target + from.mid(file.size())).constData(),
                        QFile::encodeName(from).constData());
    };
    for (const QString &from : {file, file + QStringLiteral("-journal"), file + QStringLiteral("-wal"),
                                file + QStringLiteral("-shm")}) {
        if (from != file && !QFileInfo::exists(from))
            continue;
        const QString to = target + from.mid(file.size());
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            log(LogError, "database: cannot rename %s to %s: %s", from.toUtf8().constData(),
                to.toUtf8().constData(), std::strerror(errno));
            undo();
            return false;
        }
        moved << from;
    }
    keptFile = target;
    return true;
}

// Gives part the name target unless a file (or a dangling link) of that name exists: in one
// step where the file system can, so that a file appearing meanwhile is never replaced.
// False with errno EEXIST when target exists.
bool databasefile::renameNoReplace(const QString &part, const QString &target)
{
    const QByteArray from = QFile::encodeName(part);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without it: a hard link fails on an existing name as well.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    // Neither (a FAT medium): the check just made is all there is.
    struct stat existing;
    if (::lstat(to.constData(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.constData(), to.constData()) == 0;
}
