#include "database.h"

#include "calibrationfile.h"
#include "calibrationindex.h"
#include "databasecolumns.h"
#include "indexprogress.h"
#include "log.h"
#include "sqlitestatement.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QtEndian>

#include <sqlite3.h>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// The calibration index: the names of calibration files inside the calibration folder, the
// index row of one file, re-indexing the folder and the cheap read of the whole index.

bool database::isSafeRelativeName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\'))
        return false;
    if (name.size() >= 2 && name.at(1) == u':') // a drive letter
        return false;
    // Either separator ends a part: a\..\b leaves the folder where the backslash separates.
    // One pass, each part's length and whether it is all dots so far: every name of a
    // service's list comes here.
    qsizetype part = 0;
    bool dots = true;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\') {
            if (dots && (part == 1 || part == 2))
                return false;
            part = 0;
            dots = true;
            continue;
        }
        if (c.isNull())
            return false;
        ++part;
        dots = dots && c == u'.';
    }
    return !(dots && (part == 1 || part == 2));
}

QString database::normaliseRelativeName(const QString &name)
{
    // Empty and "." parts name no folder: "a//b" and "a/./b" are the file "a/b", and one file
    // must have one index row. ".." is left for isSafeRelativeName to refuse.
    //
    // Nearly every name is normal already and is given back as it is, without a copy: a list
    // of the service names tens of thousands of them.
    QStringView rest(name);
    if (rest.startsWith(u'/'))
        rest = rest.sliced(1);
    // Normal: no part empty or "." (a name that is "/" alone or empty stays as it is).
    bool normal = true;
    if (!rest.isEmpty()) {
        qsizetype part = 0; // length of the part so far
        for (qsizetype i = 0; normal && i < rest.size(); ++i) {
            if (rest[i] != u'/') {
                ++part;
                continue;
            }
            normal = part > 1 || (part == 1 && rest[i - 1] != u'.');
            part = 0;
        }
        normal = normal && (part > 1 || (part == 1 && rest.back() != u'.'));
    }
    if (normal)
        return name;
    const QStringList parts = name.split(u'/');
    QStringList kept;
    for (const QString &part : parts)
        if (!part.isEmpty() && part != u".")
            kept << part;
    // An absolute name stays absolute, for isSafeRelativeName to refuse.
    return (name.startsWith(u'/') ? QStringLiteral("/") : QString()) + kept.join(u'/');
}

bool database::insideFolderByRealPath(const QString &folder, const QString &relativeName)
{
    // The folders on the way may be symbolic links: the real path of the file's folder (as
    // far as it exists) must lie inside the real calibration folder.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    QString dir = QFileInfo(folder + u'/' + relativeName).path();
    QString real;
    while ((real = QFileInfo(dir).canonicalFilePath()).isEmpty()) {
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            return false;
        dir = parent;
    }
    return real == root || real.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

QString database::calibrationFilePath(const QString &relativeName) const
{
    const QString folder = calibrationFolder();
    if (folder.isEmpty() || !isSafeRelativeName(relativeName))
        return {};
    return folder + u'/' + relativeName;
}

bool database::normaliseFileName(calibrationrecord &record, bool relative) const
{
    if (!relative) {
        const QString folder = calibrationFolder();
        if (folder.isEmpty() || record.filename.isEmpty())
            return false;
        // A path inside the folder starts with the folder and a separator once both are
        // cleaned: "/cal/../etc/x" or "/calendar/x" are not inside "/cal".
        const QString path = QDir::cleanPath(record.filename);
        const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
        if (!path.startsWith(prefix))
            return false;
        record.filename = path.mid(prefix.size());
    }
    record.filename = normaliseRelativeName(record.filename);
    return isSafeRelativeName(record.filename);
}

namespace {

const char *const CalibrationIndexStatement =
    "SELECT OrderDate, NextCalibrationDate, iscalibration, OrderNo, CustomerName, VehicleRegistrationNumber, "
    "OrderMaster, filename FROM calibrations ORDER BY OrderDate DESC, rowid";

QByteArrayView textColumn(sqlite3_stmt *statement, int column)
{
    // Text, blob or number alike: SQLite's UTF-8 form. Base64 decoding skips every byte
    // outside its alphabet, so this decodes to what the driver's UTF-16 form decodes to.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? QByteArrayView(text, sqlite3_column_bytes(statement, column)) : QByteArrayView();
}

} // namespace

void database::getCalibrationIndex(calibrationindex &index) const
{
    index.clear();
    const QSqlDatabase db = connection();
    if (!db.isOpen())
        return;
    const QVariant handle = db.driver()->handle();
    sqlite3 *sqlite = nullptr;
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        sqlite = *static_cast<sqlite3 *const *>(handle.constData());

    if (!sqlite) {
        // Not SQLite's own handle: the same rows through the driver.
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QLatin1String(CalibrationIndexStatement));
        if (!sqlitestatement::run(q))
            return;
        while (q.next()) {
            QByteArray texts[calibrationindex::TextCount];
            for (int i = 0; i < calibrationindex::TextCount; ++i)
                texts[i] = q.value(3 + i).toString().toLatin1();
            index.append(dbcolumns::int32Of(q.value(0)), dbcolumns::int32Of(q.value(1)),
                         dbcolumns::int32Of(q.value(2)), {texts[0], texts[1], texts[2], texts[3], texts[4]});
        }
        return;
    }

    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(sqlite, CalibrationIndexStatement, -1, &statement, nullptr) != SQLITE_OK) {
        log(LogError, "database: %s: %s", CalibrationIndexStatement, sqlite3_errmsg(sqlite));
        sqlite3_finalize(statement);
        return;
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        index.append(sqlitestatement::int32Column(statement, 0), sqlitestatement::int32Column(statement, 1),
                     sqlitestatement::int32Column(statement, 2),
                     {textColumn(statement, 3), textColumn(statement, 4), textColumn(statement, 5),
                      textColumn(statement, 6), textColumn(statement, 7)});
    }
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        log(LogError, "database: %s: %s (SQLite code %d)", CalibrationIndexStatement, sqlite3_errmsg(sqlite),
            result);
    sqlite3_finalize(statement);
}

namespace {

// The few entries of a calibration file the index takes, read straight from its bytes:
// calibrationfile::parse builds a map of every entry (some seventy, each a key, a text and
// a value record), and re-indexing a folder would spend most of its reading time on that.
// Read record by record exactly as parse() reads, with the same outcome for a key that
// appears twice (the last text; the last integer other than -1) and for a damaged file
// (the complete records before the damage).
class indexfields
{
  public:
    enum Field
    {
        OrderNo,
        CustomerName,
        VehicleRegistrationNumber,
        OrderMaster,
        TextFields, // the fields above are texts, the ones below integers
        Modified = TextFields,
        IsCalibration,
        OrderDate,
        CurrentDateTime,
        NextCalibrationDate,
        FieldCount
    };

    // True when the end marker was reached, as parse() gives it.
    bool read(QByteArrayView bytes)
    {
        const char *data = bytes.data();
        const qsizetype size = bytes.size();
        qsizetype pos = 0;
        while (pos < size) {
            const void *zero = std::memchr(data + pos, 0, size_t(size - pos));
            if (!zero)
                return false;
            const qsizetype keyEnd = static_cast<const char *>(zero) - data;
            if (keyEnd == pos)
                return true;
            const QByteArrayView key(data + pos, keyEnd - pos);
            pos = keyEnd + 1;
            if (size - pos < 12)
                return false;
            const qint64 value = qFromLittleEndian<qint64>(data + pos);
            const quint32 units = qFromLittleEndian<quint32>(data + pos + 8);
            pos += 12;
            if (quint64(units) * 2 > quint64(size - pos))
                return false;
            const int field = fieldOf(key);
            if (field >= 0) {
                m_present[field] = true;
                if (field < TextFields) {
                    QString &text = m_texts[field];
                    text.resize(qsizetype(units));
                    qFromLittleEndian<quint16>(data + pos, qsizetype(units), text.data());
                }
                if (value != -1)
                    m_values[field] = value;
            }
            pos += 2 * qsizetype(units);
        }
        return false;
    }

    bool contains(Field field) const { return m_present[field]; }
    const QString &text(Field field) const { return m_texts[field]; }
    qint64 integer(Field field) const { return m_values[field]; }

  private:
    static int fieldOf(QByteArrayView key)
    {
        static constexpr QByteArrayView keys[FieldCount] = {
            "OrderNo",       "CustomerName", "VehicleRegistrationNumber", "OrderMaster",        "modified",
            "iscalibration", "OrderDate",    "CurrentDateTime",           "NextCalibrationDate"};
        for (int i = 0; i < FieldCount; ++i)
            if (key.size() == keys[i].size() &&
                std::memcmp(key.data(), keys[i].data(), size_t(key.size())) == 0)
                return i;
        return -1;
    }

    QString m_texts[TextFields];
    qint64 m_values[FieldCount] = {};
    bool m_present[FieldCount] = {};
};

} // namespace

bool database::calibrationRecordOfFile(const QString &path, calibrationrecord &record, bool requireVehicle)
{
    QByteArray original;
    if (!calibrationfile::readBytes(path, original))
        return false;
    indexfields fields;
    const bool complete = fields.read(original);
    if (requireVehicle && !fields.contains(indexfields::VehicleRegistrationNumber))
        return false;

    record = calibrationrecord();
    record.OrderNo = fields.text(indexfields::OrderNo);
    record.CustomerName = fields.text(indexfields::CustomerName);
    record.VehicleRegistrationNumber = fields.text(indexfields::VehicleRegistrationNumber);
    record.OrderMaster = fields.text(indexfields::OrderMaster);
    const qint64 modified = fields.integer(indexfields::Modified);
    record.modified = qint32(quint32(quint64(modified)));
    record.iscalibration = fields.contains(indexfields::IsCalibration)
                               ? qint32(quint32(quint64(fields.integer(indexfields::IsCalibration))))
                               : 1;
    const qint64 storedOrderDate = fields.integer(indexfields::OrderDate);
    const qint64 orderDate =
        storedOrderDate != 0 ? storedOrderDate : fields.integer(indexfields::CurrentDateTime);
    record.OrderDate = qint32(quint32(quint64(orderDate)));
    record.NextCalibrationDate = qint32(quint32(quint64(fields.integer(indexfields::NextCalibrationDate))));

    // A file without its change time or order date is written again in full form (the
    // order date taken from the current one). A damaged file is not rewritten (its
    // unreadable tail would be lost), and a rewrite that would not change a byte is not done.
    if ((modified == 0 || storedOrderDate == 0) && complete) {
        calibrationfile file;
        file.parse(original);
        if (storedOrderDate == 0)
            file.setValue(QByteArrayLiteral("OrderDate"), file.getText(QByteArrayLiteral("CurrentDateTime")),
                          orderDate);
        const QByteArray bytes = file.toBytes();
        if (bytes != original)
            file.save(path);
    }
    return true;
}

calibrationrecord database::autoSaveRecord(const calibrationfile &file, const QString &absolutePath,
                                           int iscalibration)
{
    calibrationrecord record;
    record.VehicleRegistrationNumber = file.getText(QByteArrayLiteral("VehicleRegistrationNumber"));
    record.OrderDate = qint32(quint32(quint64(file.getInteger(QByteArrayLiteral("CurrentDateTime")))));
    record.modified = record.OrderDate;
    record.NextCalibrationDate =
        qint32(quint32(quint64(file.getInteger(QByteArrayLiteral("NextCalibrationDate")))));
    record.iscalibration = iscalibration;
    record.filename = absolutePath;
    return record;
}

namespace {

// The rows of a re-index written through SQLite's own handle: one statement prepared once and
// reset per row, the values bound as the Qt driver binds them (texts as the UTF-8 of their
// Base64 form, integers as integers), without a value object per column.
class indexwriter
{
  public:
    explicit indexwriter(const QSqlDatabase &db)
    {
        const QVariant handle = db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_sqlite = *static_cast<sqlite3 *const *>(handle.constData());
        if (!m_sqlite)
            return;
        const QByteArray statement = QStringLiteral("INSERT INTO calibrations (%1) VALUES (%2)")
                                         .arg(dbcolumns::names<calibrationrecord>(CalibrationColumns),
                                              dbcolumns::placeholders(CalibrationColumns.size()))
                                         .toLatin1();
        if (sqlite3_prepare_v2(m_sqlite, statement.constData(), -1, &m_statement, nullptr) != SQLITE_OK) {
            log(LogError, "database: %s: %s\n", statement.constData(), sqlite3_errmsg(m_sqlite));
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
    }
    ~indexwriter() { sqlite3_finalize(m_statement); }
    Q_DISABLE_COPY_MOVE(indexwriter)

    bool usable() const { return m_statement != nullptr; }

    // The texts of a row as they are bound (the UTF-8 of their Base64 form), by column; made
    // on any thread, so that the thread that writes only binds them.
    using Texts = std::array<QByteArray, CalibrationColumns.size()>;
    static void encode(const calibrationrecord &record, Texts &texts)
    {
        for (size_t i = 0; i < CalibrationColumns.size(); ++i)
            if (const dbcolumn<calibrationrecord> &c = CalibrationColumns[i]; c.text)
                texts[i] = (record.*c.text).toUtf8().toBase64();
    }

    // SQLite's result code: SQLITE_DONE when the row was written.
    int insert(const calibrationrecord &record, const Texts &texts)
    {
        int column = 0;
        for (const dbcolumn<calibrationrecord> &c : CalibrationColumns) {
            const QByteArray &text = texts[size_t(column)];
            ++column;
            if (c.int32)
                sqlite3_bind_int(m_statement, column, record.*c.int32);
            else
                sqlite3_bind_text(m_statement, column, text.constData(), int(text.size()), SQLITE_STATIC);
        }
        const int result = sqlite3_step(m_statement);
        sqlite3_reset(m_statement);
        if (result != SQLITE_DONE)
            log(LogError, "database: indexing: %s (SQLite code %d)\n", sqlite3_errmsg(m_sqlite), result);
        return result;
    }

  private:
    sqlite3 *m_sqlite = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

// Every column of the index is a text or a 32-bit integer: what indexwriter binds.
constexpr bool plainColumns()
{
    for (const dbcolumn<calibrationrecord> &c : CalibrationColumns)
        if (!c.text && !c.int32)
            return false;
    return true;
}
static_assert(plainColumns());

} // namespace

namespace {

// Reads the files of a re-index on worker threads, ahead of the one thread that lists them
// and writes their rows, and hands the records over in the order the files were added. At
// most Window files are read ahead of the writer, so that memory stays small and a write
// failure stops the reading soon (a file read is a file the index may rewrite). The writer
// reads too while the record it needs next is not ready, so that every core reads.
class indexreader
{
  public:
    struct File
    {
        QString path;
        QString relativeName;
    };

    indexreader()
    {
        const int workers = std::clamp(QThread::idealThreadCount() - 1, 1, 3);
        for (int i = 0; i < workers; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~indexreader()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_space.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }
    Q_DISABLE_COPY_MOVE(indexreader)

    // Files to read, in the order of their rows.
    void add(std::vector<File> &&files)
    {
        {
            const std::lock_guard lock(m_mutex);
            for (File &file : files)
                m_files.push_back(std::move(file));
        }
        files.clear();
        m_space.notify_all();
    }

    // The number of files added so far.
    size_t size() const
    {
        const std::lock_guard lock(m_mutex);
        return m_taken + m_files.size();
    }

    // The record of file i (the next after the last one taken), its filename the name it
    // was added with, and its texts as they are bound; false when the file gave none.
    // readingNs gains the time this thread spent reading or waiting for the readers.
    bool take(size_t i, calibrationrecord &record, indexwriter::Texts &texts, qint64 &readingNs)
    {
        QElapsedTimer timer;
        timer.start();
        std::unique_lock lock(m_mutex);
        Slot &slot = m_slots[i % Window];
        while (slot.state == Pending) {
            if (claimable()) {
                readOne(lock);
                continue;
            }
            m_ready.wait(lock);
        }
        const bool read = slot.state == Read;
        m_files.pop_front(); // file i: the files kept are those not yet taken
        record = std::move(slot.record);
        texts = std::move(slot.texts);
        slot.record = calibrationrecord();
        slot.state = Pending;
        m_taken = i + 1;
        lock.unlock();
        m_space.notify_one();
        readingNs += timer.nsecsElapsed();
        return read;
    }

    // Time spent reading files, summed over every thread that read.
    qint64 workNs() const
    {
        const std::lock_guard lock(m_mutex);
        return m_workNs;
    }

  private:
    static constexpr size_t Window = 64;
    enum State
    {
        Pending,
        Read,
        Unread
    };
    struct Slot
    {
        calibrationrecord record;
        indexwriter::Texts texts;
        State state = Pending;
    };

    bool claimable() const { return m_next < m_taken + m_files.size() && m_next < m_taken + Window; }

    // Reads the next unclaimed file, the lock released meanwhile.
    void readOne(std::unique_lock<std::mutex> &lock)
    {
        const size_t i = m_next++;
        const QString path = m_files[i - m_taken].path;
        const QString relativeName = m_files[i - m_taken].relativeName;
        lock.unlock();
        QElapsedTimer timer;
        timer.start();
        calibrationrecord record;
        indexwriter::Texts texts;
        const bool read = database::calibrationRecordOfFile(path, record, true);
        if (read) {
            record.filename = relativeName;
            indexwriter::encode(record, texts);
        }
        const qint64 ns = timer.nsecsElapsed();
        lock.lock();
        m_workNs += ns;
        Slot &slot = m_slots[i % Window];
        slot.record = std::move(record);
        slot.texts = std::move(texts);
        slot.state = read ? Read : Unread;
        if (i == m_taken)
            m_ready.notify_one();
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_space.wait(lock, [this] { return m_stop || claimable(); });
            if (m_stop)
                return;
            readOne(lock);
        }
    }

    std::deque<File> m_files; // the files added and not yet taken, from file m_taken on
    mutable std::mutex m_mutex;
    std::condition_variable m_ready; // the writer waits for the slot it takes next
    std::condition_variable m_space; // readers wait for the writer to free a slot
    std::array<Slot, Window> m_slots;
    size_t m_next = 0;  // the first file no thread has claimed
    size_t m_taken = 0; // the first file the writer has not taken
    bool m_stop = false;
    qint64 m_workNs = 0;
    std::vector<std::thread> m_threads;
};

} // namespace

namespace {

// The names of the calibration files in one folder, in the order the folder lists them:
// regular files named *.clb in any case (hidden ones too), and links to regular files, which
// are marked. What QDir::entryInfoList(QDir::Files | QDir::Hidden) gives for the pattern,
// from the folder's own entry types, so that a file that is not a link costs no look of its
// own: listing was most of the indexing thread's work once reading moved to the readers.
struct listedfile
{
    QString name;
    bool link = false;
};

void listCalibrationFiles(const QString &dirPath, std::vector<listedfile> &out)
{
    const QByteArray dirName = QFile::encodeName(dirPath);
    DIR *dir = ::opendir(dirName.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length < 4 || ::strcasecmp(entry->d_name + length - 4, ".clb") != 0)
            continue;
        unsigned char type = entry->d_type;
        bool link = false;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            const QByteArray path = dirName + '/' + entry->d_name;
            struct stat info;
            if (type == DT_UNKNOWN) {
                if (::lstat(path.constData(), &info) != 0)
                    continue;
                type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_LNK) {
                // A link counts as what it leads to: a regular file, or nothing.
                if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
                    continue;
                link = true;
                type = DT_REG;
            }
        }
        if (type != DT_REG)
            continue;
        out.push_back({QFile::decodeName(entry->d_name), link});
    }
    ::closedir(dir);
}

} // namespace

int database::indexDatabase()
{
    m_indexTimes = IndexTimes();
    QElapsedTimer total, step;
    total.start();
    const QString folder = calibrationFolder();
    if (m_progress)
        m_progress->indexingStarted(QStringLiteral("$DB_INDEXING"));
    // The whole new index (some 30 MiB for 100,000 rows) is kept in memory until the commit: a
    // smaller page cache spills pages to the file mid-transaction, each spill with a journal
    // sync of its own.
    step.start();
    sqlitestatement::runStatement(connection(), QStringLiteral("PRAGMA cache_size = -65536"));
    const bool begun = beginIfSupported();
    // A file that cannot be written (or that another program holds) would make every row
    // below fail in turn, each after the busy timeout: stop at the first failure instead.
    bool writable = sqlitestatement::runStatement(connection(), QStringLiteral("DELETE FROM calibrations"));
    m_indexTimes.writingNs += step.nsecsElapsed();
    int indexed = 0;
    if (writable && !folder.isEmpty()) {
        const QDir::Filters dirs = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;
        const QDir root(folder);
        // Symbolic links may point anywhere, and indexing rewrites files it completes: only
        // files that really lie inside the calibration folder are read. The real path is
        // looked up once per folder, and for a file only when the file itself is a link.
        const QString realRoot = QFileInfo(folder).canonicalFilePath() + u'/';
        const auto inside = [&realRoot](const QString &path) {
            return QFileInfo(path).canonicalFilePath().startsWith(realRoot);
        };
        // The files of each folder are read on worker threads while the rows of the folder
        // before are written here, in the order of the listing.
        indexwriter writer(connection());
        indexreader reader;
        size_t taken = 0;
        const auto writeRows = [&](size_t upTo) {
            for (; taken < upTo && writable; ++taken) {
                calibrationrecord record;
                indexwriter::Texts texts;
                if (reader.take(taken, record, texts, m_indexTimes.readingNs)) {
                    // The table was emptied above and every name is listed once: no row of
                    // this name can exist, so none is looked up.
                    step.start();
                    m_lastWriteFailure = WriteFailure::None;
                    if (!writer.usable()) {
                        writable = insertCalibrationRow(record);
                    } else if (const int result = writer.insert(record, texts); result != SQLITE_DONE) {
                        m_lastWriteFailure = sqlitestatement::isBusy(result & 0xff)
                                                 ? WriteFailure::Busy
                                                 : WriteFailure::Unwritable;
                        writable = false;
                    }
                    if (writable)
                        ++indexed;
                    m_indexTimes.writingNs += step.nsecsElapsed();
                }
                if (m_progress)
                    m_progress->fileIndexed();
            }
        };
        std::vector<indexreader::File> files;
        std::vector<listedfile> listed;
        step.start();
        const QStringList firstLevel = root.entryList(dirs, QDir::NoSort);
        m_indexTimes.listingNs += step.nsecsElapsed();
        for (const QString &first : firstLevel) {
            if (!writable)
                break;
            const QDir level1(root.filePath(first));
            step.start();
            const QStringList secondLevel = level1.entryList(dirs, QDir::NoSort);
            m_indexTimes.listingNs += step.nsecsElapsed();
            for (const QString &second : secondLevel) {
                if (!writable)
                    break;
                const QString dirPath = level1.filePath(second);
                step.start();
                const bool dirInside = inside(dirPath);
                m_indexTimes.checksNs += step.nsecsElapsed();
                if (!dirInside) {
                    log(LogInfo, "database: %s/%s leads out of the calibration folder, not indexed\n",
                        qUtf8Printable(first), qUtf8Printable(second));
                    continue;
                }
                step.start();
                // Regular files only: a FIFO or device named *.clb is not read.
                listed.clear();
                listCalibrationFiles(dirPath, listed);
                m_indexTimes.listingNs += step.nsecsElapsed();
                const QString prefix = first + u'/' + second + u'/';
                for (const listedfile &file : listed) {
                    QString relativeName = prefix + file.name;
                    if (relativeName.contains(u':') || relativeName.contains(u'"') ||
                        relativeName.contains(u',') || !isSafeRelativeName(relativeName))
                        continue;
                    const QString path = dirPath + u'/' + file.name;
                    step.start();
                    const bool fileInside = !file.link || inside(path);
                    m_indexTimes.checksNs += step.nsecsElapsed();
                    if (!fileInside) {
                        log(LogInfo, "database: %s leads out of the calibration folder, not indexed\n",
                            qUtf8Printable(relativeName));
                        continue;
                    }
                    files.push_back({path, std::move(relativeName)});
                }
                // The rows of the folders before this one, while its files are being read.
                const size_t before = reader.size();
                reader.add(std::move(files));
                writeRows(before);
            }
        }
        writeRows(reader.size());
        m_indexTimes.readWorkNs = reader.workNs();
    }
    step.start();
    commitIfBegun(begun);
    sqlitestatement::runStatement(connection(),
                                  QStringLiteral("PRAGMA cache_size = -2000")); // SQLite's default
    m_indexTimes.writingNs += step.nsecsElapsed();
    if (m_progress)
        m_progress->indexingFinished();
    m_indexTimes.totalNs = total.nsecsElapsed();
    return indexed;
}
