// The index rows read through a connection of the reader's own, on another thread, while the
// database's own connection writes: every read is one committed state, no write fails, and
// the rows are exactly those database::getCalibrationTimes gives.
#include "calibrationtimesreader.h"
#include "database.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

class tst_calibrationtimesreader final : public QObject
{
    Q_OBJECT

  private slots:
    void readsCommittedStatesWhileWritten()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.path();
        database store([path] { return path; });
        QVERIFY(store.isOpen());

        constexpr int PerTransaction = 50, Transactions = 30;
        int added = 0;
        auto addRows = [&] {
            if (!store.beginTransaction())
                return false;
            for (int i = 0; i < PerTransaction; ++i, ++added) {
                calibrationrecord record;
                // Names outside ASCII, and order dates that put new rows between old ones.
                record.filename = u"2026_01/2026_01_%1/Ёлка %2.clb"_s.arg(added % 28 + 1).arg(added);
                record.VehicleRegistrationNumber = u"A%1"_s.arg(added);
                record.OrderDate = 1767225600 + (added * 7919) % 1000;
                record.modified = 1767225600 + added;
                if (!store.addCalibration(record, true)) {
                    store.rollbackTransaction();
                    return false;
                }
            }
            return store.commitTransaction();
        };
        QVERIFY(addRows());

        const QString file = store.databaseFile(); // the connection belongs to this thread
        std::atomic_bool stop{false};
        std::atomic_int reads{0}, failures{0}, torn{0};
        std::thread reader([&] {
            while (!stop.load()) {
                std::vector<std::pair<QByteArray, qint32>> rows;
                if (!calibrationtimesreader::read(file, rows)) {
                    ++failures;
                    continue;
                }
                ++reads;
                if (rows.size() % PerTransaction != 0)
                    ++torn;
                for (const auto &row : rows)
                    if (!database::decodeText(QString::fromLatin1(row.first)).endsWith(u".clb"_s))
                        ++torn;
            }
        });
        for (int t = 1; t < Transactions; ++t)
            QVERIFY2(addRows(), "a write of the database's own connection failed during the reads");
        // At least one read after the last write.
        const int readsBefore = reads.load();
        QTRY_VERIFY(reads.load() > readsBefore + 1);
        stop = true;
        reader.join();

        QCOMPARE(failures.load(), 0);
        QCOMPARE(torn.load(), 0);
        std::vector<std::pair<QByteArray, qint32>> expected, rows;
        store.getCalibrationTimes(expected);
        QCOMPARE(int(expected.size()), PerTransaction * Transactions);
        QVERIFY(calibrationtimesreader::read(file, rows));
        QVERIFY(rows == expected);
    }

    // A read made ahead is known to be stale once another connection committed, or once the
    // path names another file; a read again is current. The open connection holds no lock:
    // the database's own writes go through meanwhile.
    void changedSinceRead()
    {
        QTemporaryDir dir;
        const QString path = dir.path();
        auto store = std::make_unique<database>([path] { return path; }, nullptr, nullptr, u"first"_s);
        calibrationrecord record;
        record.filename = u"a.clb"_s;
        record.modified = 1;
        QVERIFY(store->addCalibration(record, true));

        const QString file = store->databaseFile();
        calibrationtimesreader reader(file);
        int rows = 0;
        auto count = [&rows](QByteArrayView, qint32) { ++rows; };
        QVERIFY(reader.changedSinceRead()); // nothing read yet
        QVERIFY(reader.read(count));
        QCOMPARE(rows, 1);
        QVERIFY(!reader.changedSinceRead());
        QVERIFY(!reader.changedSinceRead());

        record.modified = 2; // a row changed
        QVERIFY(store->addCalibration(record, true));
        QVERIFY(reader.changedSinceRead());
        rows = 0;
        QVERIFY(reader.read(count));
        QCOMPARE(rows, 1);
        QVERIFY(!reader.changedSinceRead());

        // Another file put in its place, as a restored copy would be.
        store.reset();
        QVERIFY(QFile::copy(file, file + u".copy"_s));
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::rename(file + u".copy"_s, file));
        QVERIFY(reader.changedSinceRead());
        QVERIFY(reader.read(count));
        QVERIFY(!reader.changedSinceRead());
    }

    // Stored names read as database::decodeText reads them, odd ones included.
    void decodedName_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("plain") << database::encodeText(u"2026_01/2026_01_02/a.clb"_s).toLatin1();
        QTest::newRow("Cyrillic") << database::encodeText(u"2026_01/Ёлка.clb"_s).toLatin1();
        QTest::newRow("long") << database::encodeText(QString(700, u'ж')).toLatin1();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("padding inside") << QByteArray("YQ==YWI=");
        QTest::newRow("no padding") << QByteArray("YWJjZA");
        QTest::newRow("characters outside Base64") << QByteArray("Y W\nJ*j-Z_A.");
        QTest::newRow("not UTF-8") << QByteArray("/w==");
        QTest::newRow("bytes outside ASCII") << QByteArray("YW\xc3\xa9Jj");
    }
    void decodedName()
    {
        QFETCH(QByteArray, stored);
        QCOMPARE(calibrationtimesreader::decodedName(stored),
                 database::decodeText(QString::fromLatin1(stored)));
    }

    // A file that is not there is reported, and nothing is made in its place.
    void missingFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"korvan3.sqlite"_s);
        std::vector<std::pair<QByteArray, qint32>> rows{{"x", 1}};
        QString why;
        QVERIFY(!calibrationtimesreader::read(file, rows, &why));
        QVERIFY(rows.empty());
        QVERIFY(!why.isEmpty());
        QVERIFY(!QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(tst_calibrationtimesreader)
#include "tst_calibrationtimesreader.moc"
