#include "database.h"

#include "databasefile.h"
#include "databasemigrations.h"
#include "log.h"
#include "sqlitestatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

namespace {

const QString DatabaseFileName = QStringLiteral("korvan3.sqlite");

} // namespace

database::database(FolderProvider folderProvider, QObject *parent, indexprogress *progress,
                   const QString &connectionName)
    : QObject(parent), m_folder(std::move(folderProvider)), m_progress(progress), m_connection(connectionName)
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    const QString folder = calibrationFolder();
    if (!folder.isEmpty())
        openChecked(folder + u'/' + DatabaseFileName);
    // A file we cannot write (or that another program holds) keeps its schema as it is:
    // every step would only fail, or wait out the busy timeout, one after another.
    if (m_report.problem == OpenProblem::None || m_report.problem == OpenProblem::Recovered)
        ensureSchema(true);
    if (m_report.problem == OpenProblem::Recovered) {
        QSqlQuery count(connection());
        if (count.exec(QStringLiteral("SELECT count(*) FROM calibrations")) && count.next())
            m_report.indexed = count.value(0).toInt();
    }
}

database::~database()
{
    closeOpenBatch();
    dropPrepared();
    connection().close();
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase database::connection() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool database::isOpen() const
{
    return connection().isOpen();
}

QString database::databaseFile() const
{
    return connection().databaseName();
}

QString database::calibrationFolder() const
{
    const QString folder = m_folder ? m_folder() : QString();
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

QSqlQuery &database::prepared(const QString &statement)
{
    auto it = m_prepared.find(statement);
    if (it == m_prepared.end()) {
        it = m_prepared.emplace(statement, QSqlQuery(connection())).first;
        it->second.prepare(statement);
    } else if (it->second.lastError().isValid()) {
        // A statement that failed (or could not be prepared while the file was locked) is
        // prepared afresh, so that one failure does not stick to every later call.
        it->second.prepare(statement);
    }
    return it->second;
}

void database::dropPrepared()
{
    m_prepared.clear();
}

void database::open(const QString &file)
{
    dropPrepared();
    QSqlDatabase db = connection();
    db.close();
    db.setDatabaseName(file);
    // Brief contention with another program on the same file waits instead of failing.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!db.open())
        log(LogError, "database: cannot open %s: %s (SQLite code %s)", file.toUtf8().constData(),
            sqlitestatement::causeOf(db.lastError()).toUtf8().constData(),
            db.lastError().nativeErrorCode().toUtf8().constData());
}

void database::openChecked(const QString &file)
{
    m_report = OpenReport();
    m_report.file = file;
    open(file);
    QSqlError error = connection().lastError();
    int code = isOpen() ? databasefile::readCheck(connection(), error) : sqlitestatement::sqliteCode(error);

    // Only SQLite's own verdict on the bytes is damage. A file this user may not read (another
    // user's file in a shared folder, a journal left by another user) is whole for its owner:
    // setting it aside would take every user's records away from the others, in turn.
    const bool damaged =
        code == sqlitestatement::SqliteNotADatabase || code == sqlitestatement::SqliteCorrupt;

    if (damaged) {
        m_report.cause = sqlitestatement::causeOf(error);
        log(LogError, "database: %s cannot be used: %s", file.toUtf8().constData(),
            m_report.cause.toUtf8().constData());
        // Nothing may write into a damaged file: whatever it still holds stays as it is.
        dropPrepared();
        connection().close();
        if (!databasefile::setAside(file, m_report.keptFile)) {
            m_report.problem = OpenProblem::NotReplaced;
            return;
        }
        log(LogError, "database: the damaged file was kept as %s; a new database is created",
            m_report.keptFile.toUtf8().constData());
        open(file);
        error = connection().lastError();
        code = isOpen() ? databasefile::writeCheck(connection(), error) : sqlitestatement::sqliteCode(error);
        if (code != 0) {
            m_report.problem = OpenProblem::NotReplaced;
            m_report.cause = sqlitestatement::causeOf(error);
            dropPrepared();
            connection().close();
            return;
        }
        m_report.problem = OpenProblem::Recovered;
        return;
    }
    const bool readable = code == 0 && isOpen();
    if (readable)
        code = databasefile::writeCheck(connection(), error);
    if (code == 0)
        return;
    m_report.cause = sqlitestatement::causeOf(error);
    if (sqlitestatement::isBusy(code)) {
        m_report.problem = OpenProblem::Busy;
        log(LogError, "database: %s is held by another program: %s", file.toUtf8().constData(),
            m_report.cause.toUtf8().constData());
        return;
    }
    m_report.access = accessDetail(file, readable);
    const bool noAccess = !readable && (m_report.access.block == AccessBlock::File ||
                                        m_report.access.block == AccessBlock::Journal);
    m_report.problem = noAccess ? OpenProblem::NoAccess : OpenProblem::Unwritable;
    log(LogError, "database: %s %s: %s; %s%s%s%s%s, running as %s", file.toUtf8().constData(),
        noAccess ? "cannot be read" : "cannot be written", m_report.cause.toUtf8().constData(),
        m_report.access.path.isEmpty() ? "no cause in the file system"
                                       : m_report.access.path.toUtf8().constData(),
        m_report.access.owner.isEmpty() ? "" : " owned by ", m_report.access.owner.toUtf8().constData(),
        m_report.access.mode.isEmpty() ? "" : ", mode ", m_report.access.mode.toUtf8().constData(),
        m_report.access.user.toUtf8().constData());
    if (noAccess) {
        // Nothing usable: no statement may touch (or wait on) a file we cannot read.
        dropPrepared();
        connection().close();
    }
}

database::AccessDetail database::accessDetail(const QString &file, bool write)
{
    return databasefile::accessDetail(file, write);
}

void database::ensureSchema(bool allowIndex)
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return;
    // The stored "version" is read before the steps run: a file without a parameters table
    // (or without the row) is of version 0, whatever the steps then make of it.
    const bool hadParameters = db.tables().contains(QStringLiteral("parameters"));
    databasemigrations::migrate(db);
    int stored = 0;
    if (hadParameters) {
        bool ok = false;
        stored = getParameterValue(QStringLiteral("version")).toInt(&ok, 10);
        if (!ok)
            stored = 0;
    }
    // The calibration index is derived data: rebuilt whenever its version is not ours.
    databasemigrations::rebuildIndexTable(db, stored);
    if (stored != SchemaVersion && allowIndex) {
        // The version is written after the index, so an interrupted re-index runs again.
        indexDatabase();
        m_indexedAtOpen = true;
        setParameterValue(QStringLiteral("version"), QString::number(SchemaVersion));
    }
}

bool database::moveDatabase(const QString &oldFolder, const QString &newFolder, QString *error,
                            QString *inTheWay)
{
    closeOpenBatch();
    const QString oldFile = QDir::cleanPath(oldFolder) + u'/' + DatabaseFileName;
    const QString newFile = QDir::cleanPath(newFolder) + u'/' + DatabaseFileName;
    const QFileInfo oldInfo(oldFile);
    if (oldInfo.exists()) {
        const QFileInfo newInfo(newFile);
        // The same file under two spellings must never be deleted and copied onto itself.
        if (oldFolder == newFolder || oldFile == newFile ||
            (newInfo.exists() && oldInfo.canonicalFilePath() == newInfo.canonicalFilePath()))
            return true;
        // A database already there is another workstation's or an older copy of someone's
        // records, and a journal there belongs to such a file: neither is ever replaced.
        for (const char *suffix : {"", "-journal", "-wal"}) {
            const QString path = newFile + QLatin1String(suffix);
            const QFileInfo there(path);
            if (there.exists() || there.isSymLink()) {
                log(LogError, "database: not moved to %s: %s is already there",
                    newFolder.toUtf8().constData(), path.toUtf8().constData());
                if (error)
                    *error = QStringLiteral("%1 exists").arg(path);
                if (inTheWay)
                    *inTheWay = path;
                return false;
            }
        }
        dropPrepared();
        connection().close();
        // Copy beside the target first and then give it the name: the new folder never holds
        // half a database, and a failed copy leaves the old one open. The copy's own name is
        // unique, so that no file of the new folder is removed or overwritten either.
        QString part;
        {
            QTemporaryFile temporary(newFile + QStringLiteral(".XXXXXX.part"));
            temporary.setAutoRemove(false);
            if (temporary.open())
                part = temporary.fileName();
        }
        QFile source(oldFile);
        bool copied = false;
        QString why;
        if (part.isEmpty()) {
            why = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            QFile::remove(part); // QFile::copy makes its own file under this name
            copied = source.copy(part);
            why = source.errorString();
        }
        bool occupied = false;
        if (copied) {
            copied = databasefile::renameNoReplace(part, newFile);
            occupied = !copied && errno == EEXIST;
            if (!copied)
                why = QString::fromLocal8Bit(std::strerror(errno));
        }
        if (!copied) {
            if (!part.isEmpty())
                QFile::remove(part);
            log(LogError, "database: cannot copy %s to %s: %s", oldFile.toUtf8().constData(),
                newFile.toUtf8().constData(), why.toUtf8().constData());
            open(oldFile);
            if (error)
                *error = why;
            if (occupied && inTheWay)
                *inTheWay = newFile;
            return false;
        }
    }
    open(newFile);
    if (!isOpen()) {
        const QString why = connection().lastError().text();
        if (oldInfo.exists())
            open(oldFile);
        if (error)
            *error = why;
        return false;
    }
    ensureSchema(false);
    return true;
}

bool database::beginIfSupported()
{
    closeOpenBatch();
    QSqlDatabase db = connection();
    if (!db.isOpen() || !db.driver()->hasFeature(QSqlDriver::Transactions))
        return false;
    return db.transaction();
}

void database::commitIfBegun(bool begun)
{
    if (begun)
        connection().commit();
}

bool database::beginTransaction()
{
    closeOpenBatch();
    m_lastWriteFailure = WriteFailure::None;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return failedWith(db.lastError());
    if (!db.driver()->hasFeature(QSqlDriver::Transactions))
        return true;
    return db.transaction() || failedWith(db.lastError());
}

bool database::commitTransaction()
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return failedWith(db.lastError());
    if (!db.driver()->hasFeature(QSqlDriver::Transactions))
        return true;
    if (db.commit())
        return true;
    log(LogError, "database: commit: %s", sqlitestatement::causeOf(db.lastError()).toUtf8().constData());
    return failedWith(db.lastError());
}

void database::rollbackTransaction()
{
    QSqlDatabase db = connection();
    if (db.isOpen() && db.driver()->hasFeature(QSqlDriver::Transactions))
        db.rollback();
}

void database::noteWriteFailure(const QSqlError &error)
{
    m_lastWriteFailure = sqlitestatement::isBusy(sqlitestatement::sqliteCode(error))
                             ? WriteFailure::Busy
                             : WriteFailure::Unwritable;
}

bool database::inOneTransaction(const std::function<bool()> &work)
{
    // Inside a caller's transaction (begin then fails) the work simply joins it.
    const bool begun = beginIfSupported();
    if (!work()) {
        if (begun)
            connection().rollback();
        return false;
    }
    if (begun && !connection().commit()) {
        noteWriteFailure(connection().lastError());
        connection().rollback();
        return false;
    }
    return true;
}

bool database::failedWith(const QSqlError &error)
{
    noteWriteFailure(error);
    return false;
}
