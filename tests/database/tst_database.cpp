// The local database store on real SQLite files in a temporary calibration folder: schema
// creation and upgrades (fixtures written with plain SQL), the Base64 text encoding, the
// calibration index and its file names, cards, customers, blob import/export and moving.
#include "calibrationfile.h"
#include "calibrationindex.h"
#include "database.h"
#include "databaseblobs.h"
#include "indexprogress.h"
#include "temporaryhome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlError>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Base64 of the UTF-8 bytes: the form in which the store keeps its text columns. The tests use it
// to build expected raw rows and fixtures written with plain SQL.
QString b64(const QString &s)
{
    return QString::fromLatin1(s.toUtf8().toBase64());
}

// Runs statements on a file through a connection of its own (not the store's).
class RawSql
{
  public:
    // Each instance registers a QSQLITE connection under its own counter-based name, so several of
    // them and the store's connection can be open on one file at once. Whether the open succeeded
    // is not checked here; a statement on a closed connection simply fails.
    explicit RawSql(const QString &file) : m_name(u"raw-"_s + QString::number(++s_counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        db.setDatabaseName(file);
        db.open();
    }
    // database(m_name, false) fetches the connection without opening it again, only to close it.
    // The connection can then be removed because no QSqlDatabase or QSqlQuery of it outlives the
    // calls of this class.
    ~RawSql()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Failures are silent; callers wrap the call in QVERIFY or QVERIFY2 where it matters.
    bool exec(const QString &statement)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        return q.exec(statement);
    }
    // Every column of every row is turned into a string. On a failed statement the statement and
    // the driver's error are logged and no rows come back, so a comparison with the expected rows
    // fails visibly.
    QList<QStringList> rows(const QString &statement)
    {
        QList<QStringList> result;
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(statement)) {
            qWarning() << statement << q.lastError().text();
            return result;
        }
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row.append(q.value(i).toString());
            result.append(row);
        }
        return result;
    }
    // QSqlDatabase::tables() lists tables only by default, not views; migrationStepAtomic relies
    // on that when it looks for the tables a step made.
    QStringList tables() { return QSqlDatabase::database(m_name).tables(); }
    QStringList columns(const QString &table)
    {
        QStringList names;
        for (const QStringList &row : rows(u"PRAGMA table_info("_s + table + u")"_s))
            names.append(row.at(1));
        return names;
    }

  private:
    // Shared by all instances for the whole process, so every connection name is distinct.
    static inline int s_counter = 0;
    QString m_name;
};

// Creates the parent folders and saves the entries through calibrationfile. A failed save makes
// QVERIFY return from this helper only: the test is marked failed but its function goes on.
void writeClb(const QString &path, const QList<std::tuple<QByteArray, QString, qint64>> &entries)
{
    QDir().mkpath(QFileInfo(path).path());
    calibrationfile file;
    for (const auto &[key, text, value] : entries)
        file.setValue(key, text, value);
    QVERIFY(file.save(path));
}

// One record of a calibration file's byte image, written by hand: key, 0x00, int64 value,
// uint32 length, UTF-16LE text.
QByteArray clbEntry(const QByteArray &key, qint64 value, const QString &text)
{
    // The length field counts UTF-16 units, not bytes: "42" gives 2 and then 4 bytes of text. No
    // end marker is written; callers append the single zero byte themselves where an image should
    // end.
    QByteArray out = key + '\0';
    // One 8-byte buffer serves the 8-, 4- and 2-byte little-endian writes in turn.
    char number[8];
    qToLittleEndian<qint64>(value, number);
    out.append(number, 8);
    qToLittleEndian<quint32>(quint32(text.size()), number);
    out.append(number, 4);
    for (const QChar c : text) {
        qToLittleEndian<quint16>(c.unicode(), number);
        out.append(number, 2);
    }
    return out;
}

// Gives an empty array when the file cannot be opened.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts the calls of each progress callback; label keeps the last label passed to
// indexingStarted.
struct CountingProgress final : indexprogress
{
    QString label;
    int started = 0, files = 0, finished = 0;
    void indexingStarted(const QString &l) override
    {
        label = l;
        ++started;
    }
    void fileIndexed() override { ++files; }
    void indexingFinished() override { ++finished; }
};

// A card calibration with every field set, so an equality comparison after a round trip sees any
// field that was lost. The old time is 60 s before newTime and the next calibration 2 * 365 *
// 86400 = 63072000 s after it.
cardcalibrationrecord sampleCardCalibration(const QString &card, qint32 newTime)
{
    cardcalibrationrecord r;
    r.cardnumber = card;
    r.calibrationPurpose = 3;
    r.vehicleIdentificationNumber = u"WDB9634031L123456"_s;
    r.vehicleRegistrationNumber = u"А123ВС77"_s;
    r.wVehicleCharacteristicConstant = 8000;
    r.kConstantOfRecordingEquipment = 8000;
    r.lTyreCircumference = 3200;
    r.tyreSize = u"315/80 R22.5"_s;
    r.authorisedSpeed = 90;
    r.oldOdometerValue = 1000;
    r.newOdometerValue = 1001;
    r.oldTimeValue = newTime - 60;
    r.newTimeValue = newTime;
    r.nextCalibrationDate = newTime + 2 * 365 * 86400;
    r.vuPartNumber = u"1381.1"_s;
    r.vuSerialNumber = u"00AB12"_s;
    return r;
}

} // namespace

// Each test function, and each data row, gets a folder of its own (cal1, cal2, ...) under one
// temporary directory, made by init().
class tst_database final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Changed within a test by unusableDatabase, blobRoundTrips and moveDatabase; the provider
    // reads it each time it is called.
    QString m_folder; // the calibration folder of the current test
    int m_case = 0;

    // The lambda captures this and reads m_folder at each call, not the value it had when the
    // lambda was made.
    database::FolderProvider provider()
    {
        return [this] { return m_folder; };
    }
    // The file name the store is expected to use inside the folder; RawSql opens it directly to
    // check what the store wrote.
    QString dbFile() const { return m_folder + u"/korvan3.sqlite"_s; }

  private slots:
    // QTest calls this before every test function and data row; unusableDatabase and
    // blobRoundTrips call it again by hand to get a second, empty folder.
    void init()
    {
        m_folder = m_dir.filePath(u"cal"_s + QString::number(++m_case));
        QVERIFY(QDir().mkpath(m_folder));
    }

    // A single file two folders down with a vehicle number, so the first open has exactly one file
    // to index.
    void newFile()
    {
        writeClb(m_folder + u"/2026_01/2026_01_02/10_00_00_quick_A1.clb"_s,
                 {{"VehicleRegistrationNumber", u"A1"_s, 0},
                  {"OrderDate", u"d"_s, 1767348000},
                  {"modified", u""_s, 5}});
        CountingProgress progress;
        {
            // Kept in a scope so the store and its connection are gone before the same file is
            // checked through RawSql.
            database store(provider(), nullptr, &progress, u"t"_s);
            QVERIFY(store.isOpen());
            QVERIFY(store.indexedAtOpen());
            // getParameterValue gives the decoded text; the raw row checked below holds the same
            // value in its Base64 form.
            QCOMPARE(store.getParameterValue(u"version"_s), u"9"_s);
        }
        QCOMPARE(progress.label, u"$DB_INDEXING"_s); // the window translates it
        QCOMPARE(progress.started, 1);
        QCOMPARE(progress.finished, 1);
        // Exactly the one file written above was counted.
        QCOMPARE(progress.files, 1);

        RawSql raw(dbFile());
        QStringList tables = raw.tables();
        tables.sort();
        // Sorted on both sides, so the table order the driver reports does not matter.
        QCOMPARE(tables, (QStringList{u"calibrations"_s, u"cardcalibrations"_s, u"cardcalibrations2"_s,
                                      u"cards"_s, u"customers"_s, u"parameters"_s}));
        // user_version holds the schema step number, kept apart from the "version" row of the
        // parameters table.
        QCOMPARE(raw.rows(u"PRAGMA user_version"_s), (QList<QStringList>{{u"2"_s}}));
        // On a fresh store the parameters table holds the version row only, its value stored
        // Base64-encoded.
        QCOMPARE(raw.rows(u"SELECT key, value FROM parameters"_s),
                 (QList<QStringList>{{u"version"_s, u"OQ=="_s}}));
        // The phone column sits third, between address and vehicle manufacturer.
        QCOMPARE(raw.columns(u"customers"_s),
                 (QStringList{u"CustomerName"_s, u"CustomerAddress"_s, u"PhoneNumber"_s,
                              u"VehicleManufacturer"_s, u"VehicleModel"_s, u"CustomerId"_s}));
        // Text columns hold Base64, while the order date stays a plain integer.
        QCOMPARE(raw.rows(u"SELECT filename, VehicleRegistrationNumber, OrderDate FROM calibrations"_s),
                 (QList<QStringList>{
                     {b64(u"2026_01/2026_01_02/10_00_00_quick_A1.clb"_s), b64(u"A1"_s), u"1767348000"_s}}));
        QStringList indexes;
        for (const QStringList &row : raw.rows(u"SELECT name FROM sqlite_master WHERE type = 'index'"_s))
            indexes.append(row.at(0));
        indexes.sort();
        // All six indexes of the current shape exist after the first open.
        QCOMPARE(indexes, (QStringList{u"calibrations_OrderDate"_s, u"calibrations_filename"_s,
                                       u"cardcalibrations2_calibration"_s, u"cardcalibrations_cardnumber"_s,
                                       u"cardcalibrations_newTimeValue"_s, u"parameters_name"_s}));

        // Opened again at version 9: nothing is rebuilt.
        database again(provider(), nullptr, &progress, u"t"_s);
        // At version 9 the second open builds nothing: indexedAtOpen is false and the shared
        // progress counter was not started again.
        QVERIFY(!again.indexedAtOpen());
        QCOMPARE(progress.started, 1);
    }

    // Older and newer schema versions: primary data stays, the index is rebuilt, the
    // version becomes 9; only an older database gains the phone column.
    void upgrade_data()
    {
        // An empty version means the fixture gets no version row at all.
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("hasPhoneColumn");
        QTest::newRow("version 8") << u"8"_s << false;
        // A newer version is brought down to 9 and re-indexed as well; a table that already has
        // PhoneNumber must not gain a second one, which the column count below checks.
        QTest::newRow("version 10") << u"10"_s << true;
        QTest::newRow("no version row") << QString() << false;
    }

    void upgrade()
    {
        QFETCH(QString, version);
        QFETCH(bool, hasPhoneColumn);
        {
            // The fixture is written in a scope of its own, so its connection is closed before the
            // store opens the file.
            RawSql raw(dbFile());
            QVERIFY(raw.exec(u"CREATE TABLE parameters (key TEXT, value TEXT)"_s));
            if (!version.isEmpty())
                QVERIFY(raw.exec(u"INSERT INTO parameters VALUES ('version', '%1')"_s.arg(b64(version))));
            QVERIFY(raw.exec(u"INSERT INTO parameters VALUES ('lastorderno', '%1')"_s.arg(b64(u"77"_s))));
            QVERIFY(raw.exec(
                u"CREATE TABLE cards (cardnumber TEXT, workshopName TEXT, workshopAddress TEXT, holderSurname TEXT, holderFirstNames TEXT)"_s));
            QVERIFY(raw.exec(u"INSERT INTO cards VALUES ('%1', '', '', '', '')"_s.arg(b64(u"RUD0001"_s))));
            QVERIFY(raw.exec(
                u"CREATE TABLE cardcalibrations (cardnumber TEXT, calibrationPurpose INTEGER, vehicleIdentificationNumber TEXT, vehicleRegistrationNumber TEXT, wVehicleCharacteristicConstant INTEGER, kConstantOfRecordingEquipment INTEGER, lTyreCircumference INTEGER, tyreSize TEXT, authorisedSpeed INTEGER, oldOdometerValue INTEGER, newOdometerValue INTEGER, oldTimeValue INTEGER, newTimeValue INTEGER, nextCalibrationDate INTEGER, vuPartNumber TEXT, vuSerialNumber TEXT)"_s));
            QVERIFY(
                raw.exec(u"INSERT INTO cardcalibrations (cardnumber, newTimeValue) VALUES ('%1', 42)"_s.arg(
                    b64(u"RUD0001"_s))));
            QVERIFY(raw.exec(u"CREATE TABLE calibrations (OrderNo TEXT, filename TEXT)"_s));
            // A row for a file that does not exist; after re-indexing only the file actually on
            // disk remains.
            QVERIFY(raw.exec(u"INSERT INTO calibrations VALUES ('', '%1')"_s.arg(b64(u"stale/row/x.clb"_s))));
            if (hasPhoneColumn)
                QVERIFY(raw.exec(
                    u"CREATE TABLE customers (CustomerName TEXT, CustomerAddress TEXT, PhoneNumber TEXT, VehicleManufacturer TEXT, VehicleModel TEXT, CustomerId INTEGER PRIMARY KEY)"_s));
            else
                QVERIFY(raw.exec(
                    u"CREATE TABLE customers (CustomerName TEXT, CustomerAddress TEXT, VehicleManufacturer TEXT, VehicleModel TEXT, CustomerId INTEGER PRIMARY KEY)"_s));
            QVERIFY(
                raw.exec(u"INSERT INTO customers (CustomerName) VALUES ('%1')"_s.arg(b64(u"ООО Ромашка"_s))));
        }
        // The only calibration file on disk, the one row the rebuilt index must hold.
        writeClb(m_folder + u"/2026_02/2026_02_03/a.clb"_s,
                 {{"VehicleRegistrationNumber", u"B2"_s, 0}, {"modified", u""_s, 1}});

        {
            database store(provider(), nullptr, nullptr, u"t"_s);
            // Any stored version other than 9, or none at all, rebuilds the index at open.
            QVERIFY(store.indexedAtOpen());
            QCOMPARE(store.getParameterValue(u"version"_s), u"9"_s);
            QCOMPARE(store.getParameterValue(u"lastorderno"_s), u"77"_s);
            QList<cardrecord> cards;
            store.getCards(cards);
            QCOMPARE(cards.size(), 1);
            QCOMPARE(cards.at(0).cardnumber, u"RUD0001"_s);
            QList<cardcalibrationrecord> cardCalibrations;
            store.getCardCalibrations(u"RUD0001"_s, cardCalibrations);
            QCOMPARE(cardCalibrations.size(), 1);
            QList<customerrecord> customers;
            store.getCustomers(customers);
            QCOMPARE(customers.size(), 1);
            QCOMPARE(customers.at(0).CustomerName, u"ООО Ромашка"_s);
            QList<calibrationrecord> calibrations;
            store.getCalibrations(calibrations);
            QCOMPARE(calibrations.size(), 1);
            // The row names the file relative to the calibration folder.
            QCOMPARE(calibrations.at(0).filename, u"2026_02/2026_02_03/a.clb"_s);

            // Phone numbers now work on the upgraded table.
            customers[0].PhoneNumber = u"+7 900"_s;
            // Writing a phone number goes through only once the table has the column; reading it
            // back proves the upgrade added it.
            store.updateCustomer(customers.at(0));
            store.getCustomers(customers);
            QCOMPARE(customers.at(0).PhoneNumber, u"+7 900"_s);
        }
        RawSql raw(dbFile());
        // Exactly one PhoneNumber column, also for the fixture that had it already.
        QCOMPARE(raw.columns(u"customers"_s).count(u"PhoneNumber"_s), 1);
        // The fixture's calibrations table had two columns; after the upgrade it has the nine of
        // the current shape.
        QCOMPARE(raw.columns(u"calibrations"_s).size(), 9);
        // The version row is rewritten, in the same raw form newFile found on a fresh file.
        QCOMPARE(raw.rows(u"SELECT value FROM parameters WHERE key = 'version'"_s),
                 (QList<QStringList>{{u"OQ=="_s}}));
    }

    // One database of each earlier schema, made here with the statements of its time: the
    // rows survive, the file reaches the last step with the shape of today, and the index is
    // rebuilt exactly when the stored "version" is not 9.
    void migrations_data()
    {
        // Each fixture is a group of statements joined by ';', which migrations() splits on; a
        // semicolon inside a literal would break that split.
        const QString parameters = u"CREATE TABLE parameters (key TEXT, value TEXT);"
                                   "CREATE INDEX parameters_name ON parameters(key ASC);"
                                   "INSERT INTO parameters VALUES ('lastorderno', 'Nzc=')"_s; // "77"
        const QString cards =
            u"CREATE TABLE cards (cardnumber TEXT, workshopName TEXT, workshopAddress TEXT, holderSurname "
            u"TEXT, holderFirstNames TEXT);"
            "INSERT INTO cards VALUES ('UlVEMDAwMQ==', '', '', '', '');" // "RUD0001"
            "CREATE TABLE cardcalibrations (cardnumber TEXT, calibrationPurpose INTEGER, "
            "vehicleIdentificationNumber TEXT, vehicleRegistrationNumber TEXT, "
            "wVehicleCharacteristicConstant INTEGER, kConstantOfRecordingEquipment INTEGER, "
            "lTyreCircumference INTEGER, tyreSize TEXT, authorisedSpeed INTEGER, oldOdometerValue INTEGER, "
            "newOdometerValue INTEGER, oldTimeValue INTEGER, newTimeValue INTEGER, nextCalibrationDate "
            "INTEGER, vuPartNumber TEXT, vuSerialNumber TEXT);"
            "CREATE INDEX cardcalibrations_cardnumber ON cardcalibrations(cardnumber ASC);"
            "CREATE INDEX cardcalibrations_newTimeValue ON cardcalibrations(newTimeValue DESC);"
            "INSERT INTO cardcalibrations (cardnumber, calibrationPurpose, newTimeValue) VALUES ('UlVEMDAwMQ==', 3, 42)"_s;
        const QString customersWithoutPhone =
            u"CREATE TABLE customers (CustomerName TEXT, CustomerAddress TEXT, VehicleManufacturer TEXT, "
            u"VehicleModel TEXT, CustomerId INTEGER PRIMARY KEY);"
            "INSERT INTO customers (CustomerName) VALUES ('0J7QntCeINCg0L7QvNCw0YjQutCw')"_s; // "ООО Ромашка"
        const QString customers =
            u"CREATE TABLE customers (CustomerName TEXT, CustomerAddress TEXT, PhoneNumber TEXT, "
            u"VehicleManufacturer TEXT, VehicleModel TEXT, CustomerId INTEGER PRIMARY KEY);"
            "INSERT INTO customers (CustomerName, PhoneNumber) VALUES ('0J7QntCeINCg0L7QvNCw0YjQutCw', 'KzcgOTAw')"_s; // "+7 900"
        const QString calibrations =
            u"CREATE TABLE calibrations (OrderNo TEXT, CustomerName TEXT, VehicleRegistrationNumber TEXT, "
            u"OrderDate INTEGER, NextCalibrationDate INTEGER, OrderMaster TEXT, modified INTEGER, "
            u"iscalibration INTEGER, filename TEXT);"
            "CREATE INDEX calibrations_filename ON calibrations(filename ASC);"
            "CREATE INDEX calibrations_OrderDate ON calibrations(OrderDate DESC);"
            "INSERT INTO calibrations (VehicleRegistrationNumber, OrderDate, filename) VALUES ('T0xE', 5, 'b2xkL3Jvdy94LmNsYg==')"_s; // "OLD", "old/row/x.clb"
        // Builds the version row's insert with the Base64 of the given text.
        const auto version = [](const char *v) {
            return u"INSERT INTO parameters VALUES ('version', '%1')"_s.arg(b64(QLatin1StringView(v)));
        };

        // statements are run in order; hasCards says whether the fixture has cards, card
        // calibrations and a customer; hadPhone whether that customer already had a phone number;
        // reindexed whether the index must be rebuilt at open.
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<bool>("hasCards");
        QTest::addColumn<bool>("hadPhone");
        QTest::addColumn<bool>("reindexed");
        // Before the cards were kept: parameters and the index only.
        QTest::newRow("version 5") << QStringList{parameters, version("5"), calibrations} << false << false
                                   << true;
        QTest::newRow("version 8") << QStringList{parameters, version("8"), cards, customersWithoutPhone,
                                                  calibrations}
                                   << true << false << true;
        // Version 9 without a step number: no re-index, so the old row pointing to a file that is
        // not there stays.
        QTest::newRow("version 9, no step number")
            << QStringList{parameters, version("9"), cards, customers, calibrations} << true << true << false;
        // A file that stopped at step 1 is carried on to the last step, still without a re-index.
        QTest::newRow("step 1") << QStringList{parameters, version("9"), cards,
                                               customers,  calibrations, u"PRAGMA user_version = 1"_s}
                                << true << true << false;
    }

    void migrations()
    {
        QFETCH(QStringList, statements);
        QFETCH(bool, hasCards);
        QFETCH(bool, hadPhone);
        QFETCH(bool, reindexed);
        {
            RawSql raw(dbFile());
            // The QSQLITE driver runs only the first statement of a query, so each group is split
            // and run statement by statement.
            for (const QString &group : statements)
                for (const QString &statement : group.split(u';'))
                    QVERIFY2(raw.exec(statement), qPrintable(statement));
        }
        writeClb(
            m_folder + u"/2026_02/2026_02_03/a.clb"_s,
            {{"VehicleRegistrationNumber", u"B2"_s, 0}, {"OrderDate", u""_s, 7}, {"modified", u""_s, 1}});
        {
            database store(provider(), nullptr, nullptr, u"t"_s);
            QCOMPARE(store.indexedAtOpen(), reindexed);
            QCOMPARE(store.getParameterValue(u"version"_s), u"9"_s);
            QCOMPARE(store.getParameterValue(u"lastorderno"_s), u"77"_s);
            QList<calibrationrecord> rows;
            store.getCalibrations(rows);
            QCOMPARE(rows.size(), 1);
            // The row seen tells whether the index was rebuilt: the file on disk, or the old row
            // kept.
            QCOMPARE(rows.at(0).filename, reindexed ? u"2026_02/2026_02_03/a.clb"_s : u"old/row/x.clb"_s);
            QList<cardrecord> cardRows;
            store.getCards(cardRows);
            QCOMPARE(cardRows.size(), hasCards ? 1 : 0);
            QList<cardcalibrationrecord> cardCalibrations;
            store.getCardCalibrations(u"RUD0001"_s, cardCalibrations);
            QCOMPARE(cardCalibrations.size(), hasCards ? 1 : 0);
            QList<customerrecord> customerRows;
            store.getCustomers(customerRows);
            QCOMPARE(customerRows.size(), hasCards ? 1 : 0);
            if (hasCards) {
                QCOMPARE(cardCalibrations.at(0).newTimeValue, 42);
                QCOMPARE(customerRows.at(0).CustomerName, u"ООО Ромашка"_s);
                // A customer from a table without the phone column reads back with an empty
                // number.
                QCOMPARE(customerRows.at(0).PhoneNumber, hadPhone ? u"+7 900"_s : QString());
            }
            // The new shape works: phone numbers and second-generation card fields are kept.
            customerrecord c{u"N"_s, u""_s, u"+7 901"_s, u""_s, u""_s, 0};
            QVERIFY(store.addCustomer(c));
            cardcalibration2record second;
            second.cardnumber = u"RUD0001"_s;
            second.newTimeValue = 42;
            second.calibrationPurpose = 3;
            second.rcmSerial = u"0102030405060708"_s;
            // Possible only once the migration has made the cardcalibrations2 table with its
            // columns.
            QVERIFY(store.addCardCalibration2(second));
            QList<cardcalibration2record> seconds;
            store.getCardCalibrations2(u"RUD0001"_s, seconds);
            // The second-generation row comes back equal field for field, rcmSerial included.
            QCOMPARE(seconds, QList<cardcalibration2record>{second});
        }
        RawSql raw(dbFile());
        // Every fixture ends at step 2.
        QCOMPARE(raw.rows(u"PRAGMA user_version"_s), (QList<QStringList>{{u"2"_s}}));
        const QStringList customerColumns = raw.columns(u"customers"_s);
        QCOMPARE(customerColumns.size(), 6);
        QVERIFY(customerColumns.contains(u"PhoneNumber"_s));
        // The second-generation card table has eight columns in every case.
        QCOMPARE(raw.columns(u"cardcalibrations2"_s).size(), 8);
    }

    // A step is all or nothing: one that fails leaves the file at the step before, without a
    // table of the step, and the store still opens what is there. A file of a newer program
    // keeps its step number.
    void migrationStepAtomic()
    {
        {
            RawSql raw(dbFile());
            // Not a table: creating the customers table fails, after the step made cards.
            QVERIFY(raw.exec(u"CREATE TABLE parameters (key TEXT, value TEXT)"_s));
            // A view takes the name customers, so creating that table fails. RawSql::tables() does
            // not list views, so the view itself never shows up in the checks below.
            QVERIFY(raw.exec(u"CREATE VIEW customers AS SELECT 1 AS CustomerName"_s));
        }
        {
            // The store opens despite the failed step and can still write a parameter.
            database store(provider(), nullptr, nullptr, u"t"_s);
            QVERIFY(store.isOpen());
            QVERIFY(store.setParameterValue(u"k"_s, u"v"_s));
        }
        {
            RawSql raw(dbFile());
            // The failed step was undone as a whole: the file stays at step 0, and the cards made
            // earlier in that step are gone.
            QCOMPARE(raw.rows(u"PRAGMA user_version"_s), (QList<QStringList>{{u"0"_s}}));
            QVERIFY(!raw.tables().contains(u"cards"_s));
            QVERIFY(!raw.tables().contains(u"cardcalibrations2"_s));
            // Removing the view clears the obstacle; step 7 stands for a file written by a newer
            // program.
            QVERIFY(raw.exec(u"DROP VIEW customers"_s));
            QVERIFY(raw.exec(u"PRAGMA user_version = 7"_s));
        }
        {
            database store(provider(), nullptr, nullptr, u"t"_s);
            // The parameter written while the step had failed is still there.
            QCOMPARE(store.getParameterValue(u"k"_s), u"v"_s);
        }
        RawSql raw(dbFile());
        // The store neither lowers a step number above its own nor runs steps on such a file: it
        // stays 7 and cards is still missing.
        QCOMPARE(raw.rows(u"PRAGMA user_version"_s), (QList<QStringList>{{u"7"_s}}));
        QVERIFY(!raw.tables().contains(u"cards"_s));
    }

    // Neither a missing folder nor a file that is not a database crashes anything, and a
    // foreign file is not overwritten: it is kept beside under a dated name, and the store
    // works on a fresh file.
    void unusableDatabase()
    {
        // A folder that does not exist: the store stays closed, and every call below is a no-op
        // giving empty results or 0.
        m_folder = m_dir.filePath(u"does/not/exist"_s);
        {
            database store(provider(), nullptr, nullptr, u"t"_s);
            QVERIFY(!store.isOpen());
            store.setParameterValue(u"k"_s, u"v"_s);
            QCOMPARE(store.getParameterValue(u"k"_s), QString());
            QList<calibrationrecord> list;
            store.getCalibrations(list);
            QVERIFY(list.isEmpty());
            QCOMPARE(store.indexDatabase(), 0);
        }
        // A fresh, existing folder for the second half.
        init();
        // 35 bytes repeated 200 times, 7000 bytes of text in the place of the database file.
        const QByteArray garbage = QByteArray("this is not a database file at all\n").repeated(200);
        QFile file(dbFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        file.close();
        QString kept;
        {
            database store(provider(), nullptr, nullptr, u"t"_s);
            // Recovered means the store set the foreign file aside and works on a new one; the
            // cause is the message the driver reported.
            QCOMPARE(store.openReport().problem, database::OpenProblem::Recovered);
            QCOMPARE(store.openReport().cause, u"file is not a database"_s);
            kept = store.openReport().keptFile;
            // The kept copy sits in the calibration folder itself.
            QCOMPARE(QFileInfo(kept).path(), m_folder);
            customerrecord c;
            c.CustomerName = u"x"_s;
            store.addCustomer(c);
            QList<customerrecord> customers;
            store.getCustomers(customers);
            QCOMPARE(customers.size(), 1);
            QByteArray blob;
            // Export then import on the fresh file succeeds, so blob reading works on a recovered
            // store too.
            store.writeMiscData(blob);
            QVERIFY(store.readMiscData(blob));
        }
        // The set-aside file keeps every byte, and the database path now holds a different file.
        QCOMPARE(readAll(kept), garbage);
        QVERIFY(readAll(dbFile()) != garbage);
    }

    void textsRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << u"Workshop 7"_s;
        QTest::newRow("Cyrillic") << u"Мастерская «Тахограф», ул. Ленина, 1"_s;
        // Quotes and statement text in a value must come back unchanged; the raw rows below show
        // they are stored as Base64.
        QTest::newRow("quotes and SQL") << u"O'Brien\"; DROP TABLE cards; --"_s;
        // Characters outside the Basic Multilingual Plane take surrogate pairs in UTF-16 and four
        // bytes in UTF-8.
        QTest::newRow("outside the BMP") << u"😀 ✓"_s;
    }

    void textsRoundTrip()
    {
        QFETCH(QString, text);
        database store(provider(), nullptr, nullptr, u"t"_s);

        store.setParameterValue(u"lastorderno"_s, text);
        QCOMPARE(store.getParameterValue(u"lastorderno"_s), text);

        // The other texts differ by a suffix, so a column swapped for another would show in the
        // comparison.
        customerrecord c{text, text + u"a"_s, text + u"p"_s, text + u"m"_s, text + u"v"_s, 0};
        store.addCustomer(c);
        // addCustomer writes the new id back into c, so the list comparison below also checks the
        // id.
        QVERIFY(c.CustomerId > 0);
        QList<customerrecord> customers;
        store.getCustomers(customers);
        QCOMPARE(customers, QList<customerrecord>{c});

        cardrecord card{text, text, text, text, text};
        store.addCard(card);
        QList<cardrecord> cards;
        store.getCards(cards);
        QCOMPARE(cards, QList<cardrecord>{card});

        cardcalibrationrecord cc = sampleCardCalibration(text, 100);
        cc.tyreSize = text;
        store.addCardCalibration(cc);
        QList<cardcalibrationrecord> ccs;
        // An empty card number lists the calibrations of every card.
        store.getCardCalibrations(QString(), ccs);
        QCOMPARE(ccs, QList<cardcalibrationrecord>{cc});

        // Fields in order: OrderNo, CustomerName, VehicleRegistrationNumber, OrderDate,
        // NextCalibrationDate, OrderMaster, filename, modified, iscalibration. Negative dates and
        // modified -1 must survive as well.
        calibrationrecord r{text, text, text, -5, 7, text, u"a/b/c.clb"_s, -1, 0};
        QVERIFY(store.addCalibration(r, true));
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        QCOMPARE(rows, QList<calibrationrecord>{r});

        RawSql raw(dbFile());
        // With one customer and one calibration the cross join gives a single row holding both
        // encoded names.
        QCOMPARE(
            raw.rows(u"SELECT customers.CustomerName, calibrations.OrderNo FROM customers, calibrations"_s),
            (QList<QStringList>{{b64(text), b64(text)}}));
        QCOMPARE(raw.rows(u"SELECT value FROM parameters WHERE key = 'lastorderno'"_s),
                 (QList<QStringList>{{b64(text)}}));
    }

    // The list's cheap read gives what getCalibrations gives, row by row in the same order,
    // also for values no program of ours writes: NULLs, stray characters, padding alone,
    // a blob in a text column, texts and reals in the date columns.
    void calibrationIndexMatchesRecords()
    {
        database store(provider(), nullptr, nullptr, u"t"_s);
        // Field order as in calibrationrecord: OrderNo, CustomerName, vehicle number, OrderDate,
        // NextCalibrationDate, OrderMaster, filename, modified, iscalibration.
        const QList<calibrationrecord> written{
            {u"7"_s, u"ООО Ромашка"_s, u"А123ВС77"_s, 1767348000, 1830420000, u"Иванов"_s, u"a/b/1.clb"_s, 5,
             1},
            {QString(), u"😀 ✓"_s, QString(), 1767348000, 0, QString(), u"a/b/2.clb"_s, 0, 0},
            {u"x"_s, QString(), u"В777ОР"_s, -5, -7, u"M"_s, u"a/b/3.clb"_s, 0, 2},
            {u"y"_s, u"C"_s, u"P"_s, 1800000000, 1, u"M"_s, u"a/b/4.clb"_s, 0, 1},
        };
        // Taken by value because addCalibration rewrites the record's filename in place; the list
        // stays as written.
        for (calibrationrecord r : written)
            QVERIFY(store.addCalibration(r, true));
        {
            RawSql raw(dbFile());
            // A row of NULLs only: both reads must treat every field alike.
            QVERIFY(raw.exec(
                u"INSERT INTO calibrations VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"_s));
            // Columns in table order: OrderNo is padding alone, CustomerName holds characters
            // outside Base64 and a newline, the vehicle number is a blob, OrderDate is the text
            // '12abc', NextCalibrationDate the real 2.75 and iscalibration the text '3'.
            QVERIFY(raw.exec(u"INSERT INTO calibrations VALUES ('==', 'QU,Jj=\n', x'5145', '12abc', 2.75, "
                             "'!!', 0, '3', 'YS9iLzUuY2xi')"_s));
            // OrderNo lacks its padding, CustomerName is cut short, NextCalibrationDate is a blob,
            // iscalibration the real 1.5 and the filename empty.
            QVERIFY(raw.exec(
                u"INSERT INTO calibrations VALUES ('MQ', '0J', 'zz', 1767348000, x'3132', '', 0, 1.5, '')"_s));
        }

        QList<calibrationrecord> records;
        store.getCalibrations(records);
        // The four rows written through the store and the three inserted raw.
        QCOMPARE(records.size(), 7);
        calibrationindex index;
        store.getCalibrationIndex(index);
        // Both reads must give the same number of rows, so the loop below covers them all.
        QCOMPARE(index.size(), records.size());
        for (int i = 0; i < index.size(); ++i) {
            const calibrationrecord &r = records.at(i);
            const calibrationindex::Row &row = index.row(i);
            // The failure message names the row, so a mismatch points at one of the seven rows.
            const QByteArray where = "row " + QByteArray::number(i);
            QVERIFY2(row.OrderDate == r.OrderDate, where);
            QVERIFY2(row.NextCalibrationDate == r.NextCalibrationDate, where);
            QVERIFY2(row.iscalibration == r.iscalibration, where);
            // hasOrderNo is true exactly when the decoded order number is not empty.
            QVERIFY2(row.hasOrderNo == !r.OrderNo.isEmpty(), where);
            QVERIFY2(index.text(i, calibrationindex::OrderNo) == r.OrderNo, where);
            QVERIFY2(index.text(i, calibrationindex::CustomerName) == r.CustomerName, where);
            QVERIFY2(index.text(i, calibrationindex::VehicleRegistrationNumber) ==
                         r.VehicleRegistrationNumber,
                     where);
            QVERIFY2(index.text(i, calibrationindex::OrderMaster) == r.OrderMaster, where);
            QVERIFY2(index.text(i, calibrationindex::filename) == r.filename, where);
        }
        // SQLite sorts a text above every number. Then the rows we wrote come back decoded,
        // newest first, equal dates in the order written.
        QVERIFY(!index.row(0).hasOrderNo); // "==": padding alone
        // After the text date comes 1800000000, the newest number.
        QCOMPARE(index.text(1, calibrationindex::OrderNo), u"y"_s);
        // Three rows share 1767348000; the two written first come back in the order they were
        // written, at 2 and 3.
        QCOMPARE(index.text(2, calibrationindex::CustomerName), u"ООО Ромашка"_s);
        QCOMPARE(index.text(3, calibrationindex::CustomerName), u"😀 ✓"_s);
        // The second written record has no order number.
        QVERIFY(!index.row(3).hasOrderNo);
    }

    void parameters()
    {
        database store(provider(), nullptr, nullptr, u"t"_s);
        // Nothing stored yet reads as 0.
        QCOMPARE(store.readMiscFileTime(), 0);
        // A value that is not a number reads as 0.
        store.setParameterValue(u"CardFileUpdated"_s, u"soon"_s);
        QCOMPARE(store.readCardFileTime(), 0);
        store.writeMiscFileTime(1234);
        store.writeMiscFileTime(1235);
        // The later write replaces the earlier one.
        QCOMPARE(store.readMiscFileTime(), 1235);
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        // -1 stands for the current time, so the stored time is at least the time taken just
        // before.
        store.writeCardFileTime(-1);
        QVERIFY(store.readCardFileTime() >= before);
        RawSql raw(dbFile());
        // The time is stored as decimal text, Base64-encoded like every other parameter.
        QCOMPARE(raw.rows(u"SELECT value FROM parameters WHERE key = 'MiscFileUpdated'"_s),
                 (QList<QStringList>{{b64(u"1235"_s)}}));
    }

    void calibrationFileNames_data()
    {
        QTest::addColumn<QString>("name"); // "@" stands for the calibration folder
        // relative is passed on to addCalibration and updateCalibration: true when filename is
        // already relative to the calibration folder, false when it is absolute.
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("stored");
        QTest::newRow("absolute, two levels down")
            << u"@/2026_01/2026_01_02/a.clb"_s << false << true << u"2026_01/2026_01_02/a.clb"_s;
        // A doubled separator after the folder is dropped.
        QTest::newRow("absolute, doubled separator")
            << u"@//2026_01/x.clb"_s << false << true << u"2026_01/x.clb"_s;
        QTest::newRow("another folder") << u"/elsewhere/2026_01/a.clb"_s << false << false << QString();
        // The folder's path followed by "x" is a sibling folder, not one inside it, even though it
        // begins with the same text.
        QTest::newRow("folder name as a prefix") << u"@x/2026_01/a.clb"_s << false << false << QString();
        // A ".." that climbs out of the folder is refused.
        QTest::newRow("climbing out") << u"@/../escape.clb"_s << false << false << QString();
        // The folder itself names no file and is refused.
        QTest::newRow("the folder itself") << u"@"_s << false << false << QString();
        QTest::newRow("empty absolute") << QString() << false << false << QString();
        QTest::newRow("relative kept")
            << u"2026_01/2026_01_02/b.clb"_s << true << true << u"2026_01/2026_01_02/b.clb"_s;
        QTest::newRow("relative empty") << QString() << true << false << QString();
        // Climbing out is refused for relative names as well.
        QTest::newRow("relative climbing out") << u"a/../../x.clb"_s << true << false << QString();
        // An absolute name passed as relative is refused.
        QTest::newRow("relative absolute") << u"/etc/x.clb"_s << true << false << QString();
    }

    void calibrationFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, relative);
        QFETCH(bool, accepted);
        QFETCH(QString, stored);
        database store(provider(), nullptr, nullptr, u"t"_s);
        calibrationrecord r;
        // '@' is replaced before every call, because addCalibration rewrites r.filename.
        r.filename = QString(name).replace(u'@', m_folder);
        r.VehicleRegistrationNumber = u"V1"_s;
        QCOMPARE(store.addCalibration(r, relative), accepted);
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        // A refused name leaves no row, and updateCalibration refuses it in the same way.
        if (!accepted) {
            QVERIFY(rows.isEmpty());
            r.filename = QString(name).replace(u'@', m_folder);
            QVERIFY(!store.updateCalibration(r, relative));
            return;
        }
        QCOMPARE(r.filename, stored); // rewritten in place
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).filename, stored);

        // The same file again updates its row.
        r.filename = QString(name).replace(u'@', m_folder);
        r.VehicleRegistrationNumber = u"V2"_s;
        r.OrderDate = 99;
        // The same name again updates the existing row rather than adding a second one.
        QVERIFY(store.addCalibration(r, relative));
        store.getCalibrations(rows);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).VehicleRegistrationNumber, u"V2"_s);
        QCOMPARE(rows.at(0).OrderDate, 99);

        r.filename = QString(name).replace(u'@', m_folder);
        r.OrderNo = u"N-1"_s;
        r.NextCalibrationDate = 5;
        // updateCalibration on the existing row changes the fields that addCalibration left alone.
        QVERIFY(store.updateCalibration(r, relative));
        store.getCalibrations(rows);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).OrderNo, u"N-1"_s);
        QCOMPARE(rows.at(0).NextCalibrationDate, 5);
    }

    // What the automatic save records: the absolute path of its file becomes relative.
    void autoSaveRecord()
    {
        database store(provider(), nullptr, nullptr, u"t"_s);
        calibrationfile file;
        file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), u"А1?"_s, 0);
        // 0x1'0000'0010 does not fit in 32 bits; its low 32 bits, 16, become both OrderDate and
        // modified, as the expected row below shows.
        file.setValue(QByteArrayLiteral("CurrentDateTime"), u"t"_s, 0x1'0000'0010LL);
        file.setValue(QByteArrayLiteral("NextCalibrationDate"), u"n"_s, 2000);
        calibrationrecord r = database::autoSaveRecord(file, m_folder + u"/2026_03/2026_03_05/x.clb"_s, 1);
        // relative is false because the automatic save hands in an absolute path.
        QVERIFY(store.addCalibration(r, false));
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        // A file without an iscalibration entry gives iscalibration 1.
        QCOMPARE(rows, (QList<calibrationrecord>{calibrationrecord{QString(), QString(), u"А1?"_s, 16, 2000,
                                                                   QString(), u"2026_03/2026_03_05/x.clb"_s,
                                                                   16, 1}}));
    }

    void updateWithoutRowAndOrder()
    {
        database store(provider(), nullptr, nullptr, u"t"_s);
        calibrationrecord r;
        r.filename = m_folder + u"/a/b/none.clb"_s;
        // Updating a name with no row answers true and adds nothing.
        QVERIFY(store.updateCalibration(r, false));
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        QVERIFY(rows.isEmpty());

        // Added with dates 10, 30 and 20: the list comes back newest first, 30, 20, 10.
        for (const auto &[name, date] :
             {std::pair{u"a/b/old.clb"_s, 10}, {u"a/b/new.clb"_s, 30}, {u"a/b/mid.clb"_s, 20}}) {
            calibrationrecord c;
            c.filename = name;
            c.OrderDate = date;
            QVERIFY(store.addCalibration(c, true));
        }
        store.getCalibrations(rows);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).filename, u"a/b/new.clb"_s);
        QCOMPARE(rows.at(2).filename, u"a/b/old.clb"_s);
    }

    void deleteCalibration()
    {
        database store(provider(), nullptr, nullptr, u"t"_s);
        const QString relative = u"2026_01/2026_01_02/a.clb"_s;
        writeClb(m_folder + u"/"_s + relative, {{"VehicleRegistrationNumber", u"A"_s, 0}});
        calibrationrecord r;
        r.filename = relative;
        QVERIFY(store.addCalibration(r, true));
        // Both the row and the file go.
        QVERIFY(store.deleteCalibration(relative));
        QVERIFY(!QFile::exists(m_folder + u"/"_s + relative));
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        QVERIFY(rows.isEmpty());

        // No row: the file still goes, and the answer is still true.
        writeClb(m_folder + u"/x/y/b.clb"_s, {{"k", u""_s, 0}});
        QVERIFY(store.deleteCalibration(u"x/y/b.clb"_s));
        QVERIFY(!QFile::exists(m_folder + u"/x/y/b.clb"_s));
        // A name with neither a row nor a file still answers true.
        QVERIFY(store.deleteCalibration(u"x/y/never.clb"_s));

        // Names that leave the folder touch nothing.
        const QString outside = m_dir.filePath(u"outside.clb"_s);
        writeClb(outside, {{"k", u""_s, 0}});
        // An empty name, a name climbing out and an absolute path outside the folder are all
        // refused, and the file outside stays.
        QVERIFY(!store.deleteCalibration(QString()));
        QVERIFY(!store.deleteCalibration(u"../outside.clb"_s));
        QVERIFY(!store.deleteCalibration(outside));
        QVERIFY(QFile::exists(outside));

        // Nor does a folder that is a symbolic link to somewhere else.
        const QString elsewhere = m_dir.filePath(u"elsewhere%1"_s.arg(m_case));
        writeClb(elsewhere + u"/y/c.clb"_s, {{"k", u""_s, 0}});
        // A link inside the folder that leads outside it: the name looks inside but leads
        // elsewhere, and it is refused.
        QVERIFY(QFile::link(elsewhere, m_folder + u"/linked"_s));
        QVERIFY(!store.deleteCalibration(u"linked/y/c.clb"_s));
        QVERIFY(QFile::exists(elsewhere + u"/y/c.clb"_s));
    }

    // "a//b", "a/./b" and "a/b" are one file: one index row, and removing any spelling
    // removes it.
    void namesNormalised()
    {
        database store(provider(), nullptr, nullptr, u"t"_s);
        const QString name = u"2026_01/2026_01_02/a.clb"_s;
        writeClb(m_folder + u"/"_s + name, {{"VehicleRegistrationNumber", u"A"_s, 0}});
        // Every spelling is rewritten to the plain form, and all three adds land on one row.
        for (const QString &spelling :
             {u"2026_01//2026_01_02/a.clb"_s, u"2026_01/./2026_01_02/a.clb"_s, name}) {
            calibrationrecord r;
            r.filename = spelling;
            r.modified = 5;
            QVERIFY(store.addCalibration(r, true));
            QCOMPARE(r.filename, name);
        }
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).filename, name);
        QCOMPARE(database::normaliseRelativeName(u"/etc//x"_s), u"/etc/x"_s); // still absolute, still refused
        // "." parts and trailing or doubled separators go; a leading single "/" and ".." parts
        // stay, and names that only begin or end with a dot are kept whole.
        const QList<std::pair<QString, QString>> spellings = {
            {u""_s, u""_s},
            {u"/"_s, u"/"_s},
            {u"."_s, u""_s},
            {u"a"_s, u"a"_s},
            {u"/a"_s, u"/a"_s},
            {u"a/"_s, u"a"_s},
            {u"//a"_s, u"/a"_s},
            {u"./a"_s, u"a"_s},
            {u"a/."_s, u"a"_s},
            {u"/./"_s, u"/"_s},
            {u".a/b."_s, u".a/b."_s},
            {u"a/../b"_s, u"a/../b"_s},
            {u"a/.b/c"_s, u"a/.b/c"_s},
            {u"ab/./c"_s, u"ab/c"_s},
            {u"a/b//"_s, u"a/b"_s},
        };
        for (const auto &[spelling, normal] : spellings)
            QCOMPARE(database::normaliseRelativeName(spelling), normal);
        // Deleting under yet another spelling still finds the row and the file.
        QVERIFY(store.deleteCalibration(u"2026_01/./2026_01_02//a.clb"_s));
        store.getCalibrations(rows);
        QVERIFY(rows.isEmpty());
        QVERIFY(!QFile::exists(m_folder + u"/"_s + name));
    }

    void reindex()
    {
        // A vehicle number, an order date of 100 and a modified time of 7: enough for a file to be
        // indexed.
        const QList<std::tuple<QByteArray, QString, qint64>> plain = {
            {"VehicleRegistrationNumber", u"R"_s, 0}, {"OrderDate", u""_s, 100}, {"modified", u""_s, 7}};
        // The files at the top, one level down and three levels down do not appear in the index
        // below, only those exactly two folders down.
        writeClb(m_folder + u"/root.clb"_s, plain);
        writeClb(m_folder + u"/one/level1.clb"_s, plain);
        writeClb(m_folder + u"/one/two/ok.clb"_s, plain);
        writeClb(m_folder + u"/one/two/UPPER.CLB"_s, plain);
        writeClb(m_folder + u"/one/two/three/deep.clb"_s, plain);
        // Names with a comma, a colon or a double quote do not appear in the index either.
        writeClb(m_folder + u"/one/two/with,comma.clb"_s, plain);
        writeClb(m_folder + u"/one/two/with:colon.clb"_s, plain);
        writeClb(m_folder + u"/one/two/with\"quote.clb"_s, plain);
        // No vehicle number: not indexed.
        writeClb(m_folder + u"/one/two/novehicle.clb"_s, {{"OrderDate", u""_s, 100}});
        // A valid file under another extension: not indexed, while UPPER.CLB shows the extension
        // is matched regardless of case.
        writeClb(m_folder + u"/one/two/notclb.txt"_s, plain);
        writeClb(m_folder + u"/one/two/noflag.clb"_s, plain);
        writeClb(
            m_folder + u"/one/two/job.clb"_s,
            {{"VehicleRegistrationNumber", u"J"_s, 0}, {"iscalibration", u""_s, 0}, {"modified", u""_s, 1}});
        // OrderDate 0: taken from CurrentDateTime, in the index and in the file.
        const QString dated = m_folder + u"/one/two/dated.clb"_s;
        // No OrderDate, so it is taken from CurrentDateTime; 0x1'0000'0005 keeps its low 32 bits,
        // 5.
        writeClb(dated, {{"VehicleRegistrationNumber", u"D"_s, 0},
                         {"CurrentDateTime", u"05.03.2026"_s, 1772668800},
                         {"modified", u""_s, 3},
                         {"NextCalibrationDate", u""_s, 0x1'0000'0005LL}});
        // The same, but damaged at the end: indexed, not rewritten.
        const QString damaged = m_folder + u"/one/two/damaged.clb"_s;
        writeClb(damaged, {{"VehicleRegistrationNumber", u"X"_s, 0}, {"CurrentDateTime", u""_s, 500}});
        QFile d(damaged);
        QVERIFY(d.open(QIODevice::ReadWrite));
        // Dropping the final byte leaves the file damaged at its end; its bytes must be the same
        // after indexing.
        d.resize(d.size() - 1);
        d.close();
        const QByteArray damagedBytes = readAll(damaged);
        // Not regular files: never opened (a FIFO would block the indexer for good).
        QVERIFY(::mkfifo(QFile::encodeName(m_folder + u"/one/two/fifo.clb"_s).constData(), 0600) == 0);
        QVERIFY(QDir().mkpath(m_folder + u"/one/two/folder.clb"_s));
        // Nor links to them, nor links that lead nowhere; a hidden file is an ordinary one.
        QVERIFY(QFile::link(m_folder + u"/one/two/fifo.clb"_s, m_folder + u"/one/two/fifo-link.clb"_s));
        QVERIFY(QFile::link(m_folder + u"/one/two/gone.clb"_s, m_folder + u"/one/two/dangling.clb"_s));
        writeClb(m_folder + u"/one/two/.hidden.clb"_s, plain);
        // Empty and garbage files.
        writeClb(m_folder + u"/one/two/empty.clb"_s, {});
        QFile garbage(m_folder + u"/one/two/garbage.clb"_s);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(5000, '\x7f'));
        garbage.close();

        CountingProgress progress;
        // The first open of a new database indexes the folder, so rows exist without a call to
        // indexDatabase.
        database store(provider(), nullptr, &progress, u"t"_s);
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        QStringList names;
        for (const calibrationrecord &r : rows)
            names.append(r.filename);
        names.sort();
        QCOMPARE(names, (QStringList{u"one/two/.hidden.clb"_s, u"one/two/UPPER.CLB"_s,
                                     u"one/two/damaged.clb"_s, u"one/two/dated.clb"_s, u"one/two/job.clb"_s,
                                     u"one/two/noflag.clb"_s, u"one/two/ok.clb"_s}));
        // Every file that passed the character check counts, indexed or not.
        QCOMPARE(progress.files, 10);

        // Finds a row by name, or gives a default record when the name is absent.
        auto row = [&rows](const QString &name) {
            for (const calibrationrecord &r : rows)
                if (r.filename == name)
                    return r;
            return calibrationrecord();
        };
        // A file without an iscalibration entry counts as a calibration.
        QCOMPARE(row(u"one/two/noflag.clb"_s).iscalibration, 1);
        QCOMPARE(row(u"one/two/job.clb"_s).iscalibration, 0);
        QCOMPARE(row(u"one/two/ok.clb"_s).OrderDate, 100);
        QCOMPARE(row(u"one/two/ok.clb"_s).modified, 7);
        QCOMPARE(row(u"one/two/dated.clb"_s).OrderDate, 1772668800);
        QCOMPARE(row(u"one/two/dated.clb"_s).NextCalibrationDate, 5); // truncated to 32 bits
        QCOMPARE(row(u"one/two/damaged.clb"_s).OrderDate, 500);

        calibrationfile rewritten;
        // The dated file was completed on disk: an OrderDate entry with CurrentDateTime's value
        // and text.
        QVERIFY(rewritten.load(dated));
        QCOMPARE(rewritten.getInteger(QByteArrayLiteral("OrderDate")), 1772668800);
        QCOMPARE(rewritten.getText(QByteArrayLiteral("OrderDate")), u"05.03.2026"_s);
        // The damaged file was indexed but not rewritten.
        QCOMPARE(readAll(damaged), damagedBytes);

        // Re-indexing again gives the same index, not a second copy.
        QCOMPARE(store.indexDatabase(), 7);
        store.getCalibrations(rows);
        QCOMPARE(rows.size(), 7);
    }

    // The index reads only its own entries of a file, straight from the bytes: it must take
    // what reading the whole file gives, whatever the file holds twice, out of order, under
    // a similar name or in a damaged tail.
    void recordOfFileAsWholeFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray vehicle = clbEntry("VehicleRegistrationNumber", 0, u"А123ВС77"_s);
        const QByteArray dates = clbEntry("OrderDate", 100, u""_s) + clbEntry("modified", 7, u""_s);
        // A single zero byte, an empty key, ends an image.
        const QByteArray end(1, '\0');
        QTest::newRow("plain") << vehicle + dates + clbEntry("OrderNo", 0, u"42"_s) +
                                      clbEntry("CustomerName", 0, u"ООО Ромашка"_s) +
                                      clbEntry("OrderMaster", 0, u"Иванов"_s) +
                                      clbEntry("NextCalibrationDate", 0x1'0000'0005LL, u""_s) +
                                      clbEntry("iscalibration", 0, u""_s) + end;
        // Keys given again later, some with -1; whatever reading the whole file makes of them is
        // what the index must give.
        QTest::newRow("keys twice, -1 keeps the integer")
            << vehicle + dates + clbEntry("OrderNo", 5, u"first"_s) + clbEntry("OrderNo", -1, u"second"_s) +
                   clbEntry("iscalibration", 0, u""_s) + clbEntry("iscalibration", -1, u"x"_s) +
                   clbEntry("OrderDate", -1, u"again"_s) + clbEntry("VehicleRegistrationNumber", 3, u"B"_s) +
                   end;
        QTest::newRow("only -1") << vehicle + dates + clbEntry("iscalibration", -1, u""_s) +
                                        clbEntry("NextCalibrationDate", -1, u""_s) + end;
        // Names near the real keys, a prefix, a longer name or another case, must not be taken for
        // them.
        QTest::newRow("similar names") << clbEntry("Order", 1, u"a"_s) + clbEntry("OrderNoX", 2, u"b"_s) +
                                              clbEntry("orderno", 3, u"c"_s) + vehicle + dates +
                                              clbEntry("VehicleRegistrationNumberX", 0, u"d"_s) + end;
        // chopped(3) ends the image inside CustomerName's text; the OrderNo record before it is
        // whole.
        QTest::newRow("damaged in a record") << vehicle + dates + clbEntry("OrderNo", 0, u"kept"_s) +
                                                    clbEntry("CustomerName", 0, u"lost"_s).chopped(3);
        QTest::newRow("damaged in a key") << vehicle + dates + QByteArray("OrderMas");
        // "1234" needs 8 bytes of text; after chopped(2) and the end byte only 7 remain, so the
        // length runs past the end of the file.
        QTest::newRow("a text longer than the file")
            << vehicle + dates + clbEntry("OrderNo", 0, u"1234"_s).chopped(2) + end;
        // Records after the end marker are part of the bytes but not of the file's content.
        QTest::newRow("bytes after the end")
            << vehicle + dates + end + clbEntry("OrderNo", 0, u"after"_s) + end;
        QTest::newRow("no vehicle") << dates + clbEntry("OrderNo", 0, u"1"_s) + end;
        // The vehicle record loses its last byte and sits in a damaged tail.
        QTest::newRow("vehicle in the damaged tail") << dates + vehicle.chopped(1);
        QTest::newRow("empty") << QByteArray();
    }
    void recordOfFileAsWholeFile()
    {
        QFETCH(QByteArray, bytes);
        const QString path = m_folder + u"/file.clb"_s;
        QDir().mkpath(m_folder);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), bytes.size());
        out.close();

        calibrationfile whole;
        whole.parse(bytes);
        // The expected answer comes from parsing the whole file, so every row is checked against
        // that reading and not against a fixed value.
        const bool expected = whole.contains(QByteArrayLiteral("VehicleRegistrationNumber"));
        calibrationrecord record;
        QCOMPARE(database::calibrationRecordOfFile(path, record, true), expected);
        QCOMPARE(readAll(path), bytes); // every image above has its dates: nothing to complete
        if (!expected)
            return;
        QCOMPARE(record.OrderNo, whole.getText(QByteArrayLiteral("OrderNo")));
        QCOMPARE(record.CustomerName, whole.getText(QByteArrayLiteral("CustomerName")));
        QCOMPARE(record.VehicleRegistrationNumber,
                 whole.getText(QByteArrayLiteral("VehicleRegistrationNumber")));
        QCOMPARE(record.OrderMaster, whole.getText(QByteArrayLiteral("OrderMaster")));
        // Cast to qint32 as the record's fields are, so values above 32 bits compare by their low
        // 32 bits.
        QCOMPARE(record.OrderDate, qint32(whole.getInteger(QByteArrayLiteral("OrderDate"))));
        QCOMPARE(record.modified, qint32(whole.getInteger(QByteArrayLiteral("modified"))));
        QCOMPARE(record.NextCalibrationDate,
                 qint32(whole.getInteger(QByteArrayLiteral("NextCalibrationDate"))));
        // Without an iscalibration entry the record holds 1.
        QCOMPARE(record.iscalibration, whole.contains(QByteArrayLiteral("iscalibration"))
                                           ? qint32(whole.getInteger(QByteArrayLiteral("iscalibration")))
                                           : 1);
    }

    // Links that lead out of the calibration folder are not followed: those files are neither
    // indexed nor completed (rewritten); a link inside the folder is an ordinary entry.
    void linksOutOfTheFolder()
    {
        const QString outside = m_dir.filePath(u"elsewhere"_s + QString::number(m_case));
        const QString outsideFile = outside + u"/x/y/foreign.clb"_s;
        // Has CurrentDateTime but no OrderDate, so a read of it would complete the file; its bytes
        // must stay unchanged.
        writeClb(outsideFile, {{"VehicleRegistrationNumber", u"F"_s, 0}, {"CurrentDateTime", u""_s, 900}});
        const QByteArray outsideBytes = readAll(outsideFile);
        const QString real = m_folder + u"/a/b/real.clb"_s;
        writeClb(real, {{"VehicleRegistrationNumber", u"R"_s, 0}});
        // A link to a file outside the folder, a link to a folder outside it, and a link to a file
        // inside it.
        QVERIFY(QFile::link(outsideFile, m_folder + u"/a/b/file-link.clb"_s));
        QVERIFY(QFile::link(outside + u"/x"_s, m_folder + u"/folder-link"_s));
        QVERIFY(QFile::link(real, m_folder + u"/a/b/inner.clb"_s));

        database store(provider(), nullptr, nullptr, u"t"_s);
        // Only the real file and the link to it inside the folder count.
        QCOMPARE(store.indexDatabase(), 2);
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        QStringList names;
        for (const calibrationrecord &r : rows)
            names.append(r.filename);
        names.sort();
        QCOMPARE(names, (QStringList{u"a/b/inner.clb"_s, u"a/b/real.clb"_s}));
        QCOMPARE(readAll(outsideFile), outsideBytes);
    }

    // A file this user may not read is left out of the index, neither stops the indexing of
    // the others nor is completed (rewritten) blind. The process runs as nobody (see main).
    void unreadableFileIsSkipped()
    {
        QVERIFY2(::geteuid() != 0, "file permissions do not bind root");
        const QString path = m_folder + u"/a/b/locked.clb"_s;
        // No OrderDate and no modified time: a file that was read would be completed.
        writeClb(path, {{"VehicleRegistrationNumber", u"L"_s, 0}, {"CurrentDateTime", u"t"_s, 900}});
        const QByteArray bytes = readAll(path);
        writeClb(m_folder + u"/a/b/open.clb"_s, {{"VehicleRegistrationNumber", u"O"_s, 0}});
        writeClb(m_folder + u"/c/d/open.clb"_s, {{"VehicleRegistrationNumber", u"P"_s, 0}});
        // All permissions removed; the next line confirms this process can no longer open the
        // file.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        QVERIFY(!QFile(path).open(QIODevice::ReadOnly));
        database store(provider(), nullptr, nullptr, u"t"_s);
        // The two readable files are indexed despite the locked one.
        QCOMPARE(store.indexDatabase(), 2);
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        QStringList names;
        for (const calibrationrecord &r : rows)
            names.append(r.filename);
        names.sort();
        QCOMPARE(names, (QStringList{u"a/b/open.clb"_s, u"c/d/open.clb"_s}));
        // Owner read and write given back, so the bytes can be compared with those written.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readAll(path), bytes);
    }

    void cards()
    {
        database store(provider(), nullptr, nullptr, u"t"_s);
        store.addCard({u"C1"_s, u"W"_s, u"A"_s, u"S"_s, u"F"_s});
        // A card number already present is not added again.
        store.addCard({u"C1"_s, u"other"_s, u""_s, u""_s, u""_s});
        store.addCard({u"C2"_s, u""_s, u""_s, u""_s, u""_s});
        QList<cardrecord> cards;
        store.getCards(cards);
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards.at(0).workshopName, u"W"_s); // the first row stays

        const cardcalibrationrecord a = sampleCardCalibration(u"C1"_s, 1000);
        store.addCardCalibration(a);
        // The same calibration twice is kept once; b differs in its speed and is kept, so C1 ends
        // with a, b and newer, three rows.
        store.addCardCalibration(a);
        cardcalibrationrecord b = a;
        b.authorisedSpeed = 100;
        store.addCardCalibration(b);
        const cardcalibrationrecord c = sampleCardCalibration(u"C2"_s, 3000);
        store.addCardCalibration(c);
        cardcalibrationrecord newer = sampleCardCalibration(u"C1"_s, 2000);
        store.addCardCalibration(newer);

        QList<cardcalibrationrecord> list;
        store.getCardCalibrations(u"C1"_s, list);
        QCOMPARE(list.size(), 3);
        // Newest first: newer at time 2000 comes before a and b at 1000.
        QCOMPARE(list.at(0), newer);
        store.getCardCalibrations(QString(), list);
        QCOMPARE(list.size(), 4);
        // Over all cards, c at 3000 is the newest.
        QCOMPARE(list.at(0), c);

        // Deleting a card also deletes its calibrations: only c remains.
        store.deleteCard(u"C1"_s);
        store.getCards(cards);
        QCOMPARE(cards.size(), 1);
        store.getCardCalibrations(QString(), list);
        QCOMPARE(list, QList<cardcalibrationrecord>{c});

        // deleteAllCards empties both the cards and the card calibrations.
        store.deleteAllCards();
        store.getCards(cards);
        store.getCardCalibrations(QString(), list);
        QVERIFY(cards.isEmpty() && list.isEmpty());
    }

    void customers()
    {
        database store(provider(), nullptr, nullptr, u"t"_s);
        customerrecord a{u"A"_s, u"addr"_s, u"1"_s, u"MAN"_s, u"TGX"_s, 0};
        customerrecord b{u"B"_s, u""_s, u""_s, u""_s, u""_s, 0};
        store.addCustomer(a);
        store.addCustomer(b);
        // Each customer gets a distinct id written back into its record.
        QVERIFY(a.CustomerId != b.CustomerId);
        a.CustomerAddress = u"new"_s;
        store.updateCustomer(a);
        QList<customerrecord> list;
        store.getCustomers(list);
        // The update changed only the address; the list comes back in the order the customers were
        // added.
        QCOMPARE(list, (QList<customerrecord>{a, b}));
        store.deleteCustomer(a.CustomerId);
        store.getCustomers(list);
        QCOMPARE(list, QList<customerrecord>{b});
        store.deleteAllCustomers();
        store.getCustomers(list);
        QVERIFY(list.isEmpty());
    }

    // Export, then import into another workstation's database.
    void blobRoundTrips()
    {
        QByteArray misc, card;
        {
            database store(provider(), nullptr, nullptr, u"t"_s);
            customerrecord a{u"ООО «Вектор»"_s, u"Москва"_s, u"+7 495"_s, u"КАМАЗ"_s, u"5490"_s, 0};
            customerrecord b{u""_s, u""_s, u""_s, u""_s, u""_s, 0};
            store.addCustomer(a);
            store.addCustomer(b);
            store.setParameterValue(u"lastorderno"_s, u"A-17"_s);
            store.writeMiscFileTime(111);
            store.addCard({u"C1"_s, u"W"_s, u"A"_s, u"S"_s, u"F"_s});
            store.addCard({u"C2"_s, u""_s, u""_s, u""_s, u""_s});
            store.addCardCalibration(sampleCardCalibration(u"C1"_s, 1000));
            store.addCardCalibration(sampleCardCalibration(u"C2"_s, 2000));
            store.writeCardFileTime(222);
            // The two exports fill the arrays passed to them.
            store.writeMiscData(misc);
            store.writeCardData(card);
        }
        // A second folder and database stand for the other workstation.
        init();
        database other(provider(), nullptr, nullptr, u"t2"_s);
        // Local rows exist before the import, and the counts below show that the import replaces
        // them rather than adding to them.
        customerrecord local{u"local"_s, u""_s, u"9"_s, u""_s, u""_s, 0};
        other.addCustomer(local);
        other.addCard({u"LOCAL"_s, u""_s, u""_s, u""_s, u""_s});
        other.addCardCalibration(sampleCardCalibration(u"LOCAL"_s, 5));
        QVERIFY(other.readMiscData(misc));
        QVERIFY(other.readCardData(card));

        // The change times come across with the data.
        QCOMPARE(other.readMiscFileTime(), 111);
        QCOMPARE(other.readCardFileTime(), 222);
        QCOMPARE(other.getParameterValue(u"lastorderno"_s), u"A-17"_s);
        QList<customerrecord> customers;
        other.getCustomers(customers);
        QCOMPARE(customers.size(), 2);
        QCOMPARE(customers.at(0).CustomerName, u"ООО «Вектор»"_s);
        QCOMPARE(customers.at(0).CustomerAddress, u"Москва"_s);
        QCOMPARE(customers.at(0).VehicleManufacturer, u"КАМАЗ"_s);
        QCOMPARE(customers.at(0).VehicleModel, u"5490"_s);
        QCOMPARE(customers.at(0).PhoneNumber, QString()); // not carried
        QList<cardrecord> cards;
        other.getCards(cards);
        QCOMPARE(cards.size(), 2);
        // Cards come back in the order they were added.
        QCOMPARE(cards.at(0), (cardrecord{u"C1"_s, u"W"_s, u"A"_s, u"S"_s, u"F"_s}));
        QList<cardcalibrationrecord> list;
        other.getCardCalibrations(QString(), list);
        // Card calibrations come newest first: C2 at 2000, then C1 at 1000.
        QCOMPARE(list, (QList<cardcalibrationrecord>{sampleCardCalibration(u"C2"_s, 2000),
                                                     sampleCardCalibration(u"C1"_s, 1000)}));

        // Exporting again gives the same bytes.
        QByteArray again;
        other.writeCardData(again);
        // Exporting the imported data gives the very same bytes, change time included.
        QCOMPARE(again, card);
    }

    // A blob cut anywhere never crashes and never wipes local data unless a whole section
    // arrived; garbage changes nothing.
    // Blobs cut anywhere in transit, or whose counts do not match their bytes, change
    // nothing here: not the cards, the card calibrations, the customers, the last order
    // number, nor the change times that decide the next synchronisation. The blobs come from
    // another workstation's data, so a cut that lands on the local data's own shape cannot
    // pass for a kept state.
    void damagedBlobs()
    {
        database store(provider(), nullptr, nullptr, u"t"_s);
        store.addCard({u"C1"_s, u"Мастерская"_s, u"Адрес"_s, u"Иванов"_s, u"Иван"_s});
        store.addCardCalibration(sampleCardCalibration(u"C1"_s, 10));
        store.addCardCalibration(sampleCardCalibration(u"C1"_s, 20));
        customerrecord keep{u"keep"_s, u"addr"_s, u"+7"_s, u"КАМАЗ"_s, u"5490"_s, 0};
        store.addCustomer(keep);
        store.setParameterValue(u"lastorderno"_s, u"17"_s);
        store.writeCardFileTime(100);
        store.writeMiscFileTime(200);

        QByteArray card, misc;
        // A card blob with change time 900, two cards and two calibrations.
        databaseblobs::writeCard(card, 900,
                                 {cardrecord{u"C2"_s, u"W2"_s, u""_s, u""_s, u""_s},
                                  cardrecord{u"C3"_s, u"W3"_s, u""_s, u""_s, u""_s}},
                                 {sampleCardCalibration(u"C2"_s, 50), sampleCardCalibration(u"C3"_s, 40)});
        // A misc blob with change time 901, last order number "99" and two customers.
        databaseblobs::writeMisc(misc, 901, u"99"_s,
                                 {customerrecord{u"other"_s, u""_s, u""_s, u""_s, u""_s, 0},
                                  customerrecord{u"third"_s, u""_s, u""_s, u""_s, u""_s, 0}});

        // Captures everything a read could change: cards, card calibrations, customers, the last
        // order number and both change times.
        auto snapshot = [&store] {
            QList<cardrecord> cards;
            QList<cardcalibrationrecord> calibrations;
            QList<customerrecord> customers;
            store.getCards(cards);
            store.getCardCalibrations(QString(), calibrations);
            store.getCustomers(customers);
            return std::make_tuple(cards, calibrations, customers, store.getParameterValue(u"lastorderno"_s),
                                   store.readCardFileTime(), store.readMiscFileTime());
        };
        const auto before = snapshot();
        // Two local calibrations, so a state replaced only in part would differ from this one.
        QCOMPARE(std::get<1>(before).size(), 2);

        // Bytes that are not a blob at all are refused.
        QVERIFY(!store.readCardData(QByteArray("<html>502 Bad Gateway</html>")));
        QVERIFY(!store.readMiscData(QByteArray()));
        QVERIFY(snapshot() == before);
        // Every prefix shorter than the whole blob, the empty one included, is refused and changes
        // nothing.
        for (qsizetype cut = 0; cut < card.size(); ++cut) {
            QVERIFY2(!store.readCardData(card.left(cut)),
                     qPrintable(u"cut %1 of %2"_s.arg(cut).arg(card.size())));
            QVERIFY2(snapshot() == before,
                     qPrintable(u"card blob cut at %1 of %2"_s.arg(cut).arg(card.size())));
        }
        for (qsizetype cut = 0; cut < misc.size(); ++cut) {
            QVERIFY2(!store.readMiscData(misc.left(cut)),
                     qPrintable(u"cut %1 of %2"_s.arg(cut).arg(misc.size())));
            QVERIFY2(snapshot() == before,
                     qPrintable(u"misc blob cut at %1 of %2"_s.arg(cut).arg(misc.size())));
        }
        // Counts that do not match the bytes, with "eof" in place: one calibration claimed
        // more than sent, or one more sent than claimed.
        QByteArray claimsMore = card, claimsLess = card;
        // The 16 characters of the section name "cardcalibrations" plus 4 further bytes reach the
        // byte taken here for the number of card calibrations; two are sent, so 3 claims more and
        // 1 claims less.
        const qsizetype countAt = card.indexOf("cardcalibrations") + 16 + 4;
        claimsMore[countAt] = char(3);
        claimsLess[countAt] = char(1);
        QVERIFY(!store.readCardData(claimsMore));
        QVERIFY(!store.readCardData(claimsLess));
        QVERIFY(snapshot() == before);

        // The whole blob replaces the local data and brings its change time.
        QVERIFY(store.readCardData(card));
        QVERIFY(store.readMiscData(misc));
        const auto after = snapshot();
        QCOMPARE(std::get<0>(after).size(), 2);
        QCOMPARE(std::get<0>(after).at(0).cardnumber, u"C2"_s);
        QCOMPARE(std::get<1>(after).size(), 2);
        QCOMPARE(std::get<2>(after).size(), 2);
        QCOMPARE(std::get<3>(after), u"99"_s);
        QCOMPARE(std::get<4>(after), 900);
        QCOMPARE(std::get<5>(after), 901);
    }

    void moveDatabase()
    {
        const QString oldFolder = m_folder;
        const QString newFolder = m_dir.filePath(u"moved"_s);
        QVERIFY(QDir().mkpath(newFolder));
        // A file and an empty journal lie in the target folder before the store opens.
        QFile stale(newFolder + u"/korvan3.sqlite"_s);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("old file in the way");
        stale.close();
        QFile staleJournal(newFolder + u"/korvan3.sqlite-journal"_s);
        QVERIFY(staleJournal.open(QIODevice::WriteOnly));
        staleJournal.close();

        database store(provider(), nullptr, nullptr, u"t"_s);
        store.setParameterValue(u"lastorderno"_s, u"5"_s);

        // Same folder, also spelt differently: nothing happens, the file stays.
        QVERIFY(store.moveDatabase(oldFolder, oldFolder));
        QVERIFY(store.moveDatabase(oldFolder, oldFolder + u"/"_s));
        QVERIFY(store.moveDatabase(oldFolder, oldFolder + u"/./"_s));
        QVERIFY(QFile::exists(oldFolder + u"/korvan3.sqlite"_s));
        QCOMPARE(store.databaseFile(), oldFolder + u"/korvan3.sqlite"_s);
        QCOMPARE(store.getParameterValue(u"lastorderno"_s), u"5"_s);

        // A database (or its journal) already in the new folder is never replaced: the move
        // stops, names it, and both folders keep every byte.
        const QByteArray oldBytes = readAll(oldFolder + u"/korvan3.sqlite"_s);
        // The database file is named while it is present; once it is removed, the journal alone is
        // named.
        for (const QString &inTheWay :
             {newFolder + u"/korvan3.sqlite"_s, newFolder + u"/korvan3.sqlite-journal"_s}) {
            QString why;
            QString named;
            QVERIFY(!store.moveDatabase(oldFolder, newFolder, &why, &named));
            QCOMPARE(named, inTheWay);
            QCOMPARE(store.databaseFile(), oldFolder + u"/korvan3.sqlite"_s);
            QCOMPARE(store.getParameterValue(u"lastorderno"_s), u"5"_s);
            QCOMPARE(readAll(oldFolder + u"/korvan3.sqlite"_s), oldBytes);
            // The target folder holds only what was already there: nothing was copied into it.
            QCOMPARE(QDir(newFolder).entryList(QDir::Files | QDir::Hidden),
                     inTheWay.endsWith(u"journal"_s)
                         ? QStringList{u"korvan3.sqlite-journal"_s}
                         : (QStringList{u"korvan3.sqlite"_s, u"korvan3.sqlite-journal"_s}));
            if (!inTheWay.endsWith(u"journal"_s))
                QCOMPARE(readAll(inTheWay), "old file in the way"_ba);
            QVERIFY(QFile::remove(inTheWay));
        }

        // With both removed, the move succeeds.
        QVERIFY(store.moveDatabase(oldFolder, newFolder));
        m_folder = newFolder;
        QCOMPARE(store.databaseFile(), newFolder + u"/korvan3.sqlite"_s);
        // The old file stays where it was: the database is copied, not moved.
        QVERIFY(QFile::exists(oldFolder + u"/korvan3.sqlite"_s));
        QCOMPARE(QDir(newFolder).entryList(QDir::Files | QDir::Hidden), QStringList{u"korvan3.sqlite"_s});
        QCOMPARE(store.getParameterValue(u"lastorderno"_s), u"5"_s);
        // Writes after the move go to the new file; the old one keeps 5.
        store.setParameterValue(u"lastorderno"_s, u"6"_s);
        {
            RawSql old(oldFolder + u"/korvan3.sqlite"_s);
            QCOMPARE(old.rows(u"SELECT value FROM parameters WHERE key = 'lastorderno'"_s),
                     (QList<QStringList>{{b64(u"5"_s)}}));
        }

        // A folder that cannot take the copy: the database stays where it was, still open.
        QString why;
        // A target folder that does not exist: the move fails with a reason, and the store stays
        // on its file.
        QVERIFY(!store.moveDatabase(newFolder, m_dir.filePath(u"no/such/folder"_s), &why));
        QVERIFY(!why.isEmpty());
        QCOMPARE(store.databaseFile(), newFolder + u"/korvan3.sqlite"_s);
        QCOMPARE(store.getParameterValue(u"lastorderno"_s), u"6"_s);

        // From a folder without a database: the new folder's file is opened and gets tables.
        const QString empty = m_dir.filePath(u"fresh"_s);
        QVERIFY(QDir().mkpath(empty));
        // Moving from a folder without a database opens a new file in the target, with its tables
        // made.
        QVERIFY(store.moveDatabase(m_dir.filePath(u"nothing-here"_s), empty));
        QCOMPARE(store.databaseFile(), empty + u"/korvan3.sqlite"_s);
        m_folder = empty;
        customerrecord c{u"x"_s, u""_s, u""_s, u""_s, u""_s, 0};
        store.addCustomer(c);
        QList<customerrecord> list;
        store.getCustomers(list);
        QCOMPARE(list.size(), 1);
    }
};

int main(int argc, char **argv)
{
    // File permissions do not bind root: the cases run as nobody, so that a file this user
    // may not read is one.
    if (!giveUpRoot())
        return 1;
    // The application and the test object are made only after the rights have been given up.
    QCoreApplication app(argc, argv);
    tst_database test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_database.moc"
