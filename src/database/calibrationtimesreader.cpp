#include "calibrationtimesreader.h"

#include "base64values.h"
#include "database.h"
#include "sqlitestatement.h"

#include <QFile>

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <thread>

namespace {

const char *const TimesStatement =
    "SELECT filename, modified FROM calibrations ORDER BY OrderDate DESC, rowid";

// The stored name as getCalibrationTimes gives it (the driver's text made Latin-1): the
// Base64 a row holds is ASCII and passes as it is, without a copy; anything else takes the
// same detour as there.
void giveRow(sqlite3_stmt *statement, const calibrationtimesreader::RowFunction &row)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    const int size = sqlite3_column_bytes(statement, 0);
    const qint32 modified = sqlitestatement::int32Column(statement, 1);
    if (!text) {
        row(QByteArrayView(), modified);
        return;
    }
    for (int i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            row(QString::fromUtf8(text, size).toLatin1(), modified);
            return;
        }
    }
    row(QByteArrayView(text, size), modified);
}

// The file a path names now, as (device, inode); false when there is none.
bool identityOf(const QString &path, quint64 &device, quint64 &inode)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    device = quint64(info.st_dev);
    inode = quint64(info.st_ino);
    return true;
}

QString describe(sqlite3 *db, int result)
{
    return QStringLiteral("%1 (SQLite code %2)")
        .arg(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(result)))
        .arg(result);
}

} // namespace

QString calibrationtimesreader::decodedName(QByteArrayView stored)
{
    // Characters outside the alphabet are passed over, as QByteArray::fromBase64 does.
    char buffer[512];
    QByteArray large;
    char *out = buffer;
    if (stored.size() > qsizetype(sizeof buffer)) {
        large.resize(stored.size());
        out = large.data();
    }
    qsizetype length = 0;
    unsigned int bits = 0;
    int count = 0;
    for (const char c : stored) {
        const int value = Base64Values[static_cast<unsigned char>(c)];
        if (value < 0)
            continue;
        bits = (bits << 6) | unsigned(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out[length++] = char(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    return QString::fromUtf8(out, length);
}

calibrationtimesreader::calibrationtimesreader(const QString &databaseFile) : m_file(databaseFile) {}

calibrationtimesreader::~calibrationtimesreader()
{
    close();
}

bool calibrationtimesreader::open(QString *error)
{
    // The identity first: should the path be given another file between this and the open,
    // the next check sees a difference and reads again.
    if (!identityOf(m_file, m_device, m_inode))
        m_device = m_inode = 0;
    // Read-only and without creating anything: this connection never changes the file. No
    // mutex of SQLite's own: one thread at a time uses the connection.
    const int result = sqlite3_open_v2(QFile::encodeName(m_file).constData(), &m_db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        if (error)
            *error = describe(m_db, result);
        close();
        return false;
    }
    sqlite3_busy_handler(m_db, &calibrationtimesreader::waitWhileBusy, this);
    return true;
}

int calibrationtimesreader::waitWhileBusy(void *self, int count)
{
    auto *reader = static_cast<calibrationtimesreader *>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        reader->m_busySince = now;
    if ((reader->m_cancel && reader->m_cancel->load()) ||
        now - reader->m_busySince >= std::chrono::milliseconds(database::BusyTimeoutMs))
        return 0; // SQLITE_BUSY for the statement
    std::this_thread::sleep_for(std::chrono::milliseconds(count < 4 ? 1 : 5));
    return 1;
}

void calibrationtimesreader::close()
{
    sqlite3_close(m_db);
    m_db = nullptr;
    m_readOk = false;
}

bool calibrationtimesreader::namesOpenedFile() const
{
    quint64 device = 0, inode = 0;
    return identityOf(m_file, device, inode) && device == m_device && inode == m_inode;
}

bool calibrationtimesreader::dataVersion(qint64 &version)
{
    sqlite3_stmt *statement = nullptr;
    bool ok = sqlite3_prepare_v2(m_db, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
              sqlite3_step(statement) == SQLITE_ROW;
    if (ok)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return ok;
}

bool calibrationtimesreader::read(const RowFunction &row, QString *error, const std::atomic_bool *cancel)
{
    m_readOk = false;
    if (cancel && cancel->load()) {
        if (error)
            *error = QStringLiteral("cancelled");
        return false;
    }
    if (m_db && !namesOpenedFile())
        close(); // the path names another file now: read that one
    if (!m_db && !open(error))
        return false;
    m_cancel = cancel; // for waitWhileBusy
    // The version before the rows: a commit between the two makes a later check see a change
    // (and read again) rather than miss one.
    qint64 version = 0;
    int result = SQLITE_OK;
    sqlite3_stmt *statement = nullptr;
    if (!dataVersion(version)) {
        result = sqlite3_errcode(m_db);
        if (result == SQLITE_OK)
            result = SQLITE_ERROR;
    } else {
        result = sqlite3_prepare_v2(m_db, TimesStatement, -1, &statement, nullptr);
    }
    bool cancelled = false;
    if (result == SQLITE_OK) {
        for (int n = 1; (result = sqlite3_step(statement)) == SQLITE_ROW; ++n) {
            giveRow(statement, row);
            if ((n & 1023) == 0 && cancel && cancel->load(std::memory_order_relaxed)) {
                cancelled = true;
                break;
            }
        }
        if (result == SQLITE_DONE || cancelled)
            result = SQLITE_OK;
    }
    if (result != SQLITE_OK && error)
        *error = describe(m_db, result);
    else if (cancelled && error)
        *error = QStringLiteral("cancelled");
    sqlite3_finalize(statement); // ends the read: no lock is held between reads
    m_cancel = nullptr;
    m_version = version;
    m_readOk = result == SQLITE_OK && !cancelled;
    return m_readOk;
}

bool calibrationtimesreader::changedSinceRead(const std::atomic_bool *cancel)
{
    if (!m_db || !m_readOk || !namesOpenedFile())
        return true;
    m_cancel = cancel;
    qint64 version = 0;
    const bool same = dataVersion(version) && version == m_version;
    m_cancel = nullptr;
    return !same;
}

bool calibrationtimesreader::read(const QString &databaseFile,
                                  std::vector<std::pair<QByteArray, qint32>> &rows, QString *error)
{
    rows.clear();
    calibrationtimesreader reader(databaseFile);
    const bool ok = reader.read(
        [&rows](QByteArrayView name, qint32 modified) { rows.emplace_back(name.toByteArray(), modified); },
        error);
    if (!ok)
        rows.clear();
    return ok;
}
