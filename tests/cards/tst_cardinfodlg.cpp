// The card screen on a real store in a temporary folder: storing a read card, the card list,
// the date window and search, CSV export, deletion, the reading states; and one read end to
// end through a private pcscd.
#include "calibrationfile.h"
#include "carddownload.h"
#include "cardinfo_dlg.h"
#include "cardreconcileview.h"
#include "cardreader_proc.h"
#include "database.h"
#include "languagetexts.h"
#include "modalwatcher.h"
#include "pcscdprocess.h"
#include "smartcard.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString CardNumber = u"RUW0000000012300"_s;
// 2026-03-15 00:00 in Moscow, the test's time zone.
constexpr qint32 MidnightMarch15 = 1773522000;

} // namespace

class tst_cardinfodlg : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<database> m_db;
    SmartCardContext m_noService; // never established
    int m_files = 0;

    QByteArray download(const QStringList &options)
    {
        PcscdProcess tools;
        const QString path = m_dir.filePath(u"card%1.bin"_s.arg(m_files++));
        if (!tools.generateCard(path, options))
            return {};
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    static bool isStored(cardinfo_dlg &dlg, const QByteArray &download)
    {
        return dlg.storeDownload(download) == cardinfo_dlg::StoreResult::Stored;
    }

    static QTableWidget *table(cardinfo_dlg &dlg) { return dlg.findChild<QTableWidget *>(u"calibrations"_s); }
    static QComboBox *cards(cardinfo_dlg &dlg) { return dlg.findChild<QComboBox *>(u"choosecard"_s); }

    static QStringList column(cardinfo_dlg &dlg, int c)
    {
        QStringList out;
        for (int r = 0; r < table(dlg)->rowCount(); ++r)
            out << table(dlg)->item(r, c)->text();
        return out;
    }

    static void setDates(cardinfo_dlg &dlg, const QDate &from, const QDate &to)
    {
        dlg.findChild<QDateEdit *>(u"from"_s)->setDate(from);
        dlg.findChild<QDateEdit *>(u"to"_s)->setDate(to);
    }

    // Runs f while answering the next modal box (message or question) with its default or
    // "Yes" button; returns the box's text, or nothing when no box came.
    static QString withModalAnswer(const std::function<void()> &f, bool yes = true)
    {
        QString text;
        const auto watcher = ModalWatcher::watch<QMessageBox>([&](QMessageBox *box) {
            text = box->text();
            if (yes && box->button(QMessageBox::Yes))
                box->button(QMessageBox::Yes)->click();
            else
                box->done(0);
        });
        f();
        QCoreApplication::processEvents();
        return text;
    }

  private slots:
    void init()
    {
        QVERIFY(LanguageTexts::load(QFINDTESTDATA("../../resources/languages/language_ru.txt")));
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        const QString folder = m_dir.path();
        m_db = std::make_unique<database>([folder] { return folder; });
        QVERIFY(m_db->isOpen());
    }
    void cleanup() { m_db.reset(); }

    // A card read twice keeps one card and its calibrations once.
    void storeTwice()
    {
        cardinfo_dlg dlg(*m_db, m_noService);
        const QByteArray bytes = download({"--slots", "3"});
        QVERIFY(isStored(dlg, bytes));
        QVERIFY(isStored(dlg, bytes));
        QList<cardrecord> stored;
        m_db->getCards(stored);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).holderSurname, u"Testmaster"_s);
        QList<cardcalibrationrecord> calibrations;
        m_db->getCardCalibrations(CardNumber, calibrations);
        QCOMPARE(calibrations.size(), 3);
        // A first-generation card has no second-generation fields to keep.
        QList<cardcalibration2record> second;
        m_db->getCardCalibrations2(QString(), second);
        QVERIFY(second.isEmpty());

        dlg.resetFilter(QDate(2026, 12, 31));
        QCOMPARE(cards(dlg)->count(), 2);
        QCOMPARE(cards(dlg)->itemText(0), u"Все карты"_s);
        QCOMPARE(cards(dlg)->itemText(1), u"Testmaster Ivan Petrovich (RUW0000000012300)"_s);
        // Newest first, every column as the table shows it.
        QCOMPARE(column(dlg, 1),
                 (QStringList{"XTA00000002101002", "XTA00000002101001", "XTA00000002101000"}));
        const QStringList oldest = {u"активация"_s,
                                    u"XTA00000002101000"_s,
                                    u"AB000CD"_s,
                                    u"8000"_s,
                                    u"8000"_s,
                                    u"3200"_s,
                                    u"315/80 R22.5"_s,
                                    u"90"_s,
                                    u"7"_s,
                                    u"19"_s,
                                    u"15.03.2026 13:20:32"_s,
                                    u"15.03.2026 14:20:32"_s,
                                    u"14.03.2028"_s,
                                    u"MRV-000-PN"_s,
                                    u"12345600/03 24/06/4D"_s};
        QStringList shown;
        for (int c = 0; c < 15; ++c)
            shown << table(dlg)->item(2, c)->text();
        QCOMPARE(shown, oldest);
    }

    void storeNothingFromBadDownload_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("driver card") << QStringList{"--kind", "driver"};
        QTest::newRow("cut") << QStringList{"--cut", "7"};
    }
    void storeNothingFromBadDownload()
    {
        QFETCH(QStringList, options);
        cardinfo_dlg dlg(*m_db, m_noService);
        QCOMPARE(dlg.storeDownload(download(options)), cardinfo_dlg::StoreResult::NotACard);
        QList<cardrecord> stored;
        m_db->getCards(stored);
        QVERIFY(stored.isEmpty());
    }

    void totalZeroStoresTheCardOnly()
    {
        cardinfo_dlg dlg(*m_db, m_noService);
        QVERIFY(isStored(dlg, download({"--slots", "3", "--used", "0"})));
        dlg.resetFilter(QDate(2026, 12, 31));
        QCOMPARE(cards(dlg)->count(), 2);
        QCOMPARE(table(dlg)->rowCount(), 0);
    }

    // Calibrations of 15, 16 and 17 March 2026, 14:20 local; the first one moved to midnight.
    void dateWindow_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QStringList>("vins"); // last three digits

        QTest::newRow("to the day of the newest")
            << QDate(2013, 4, 1) << QDate(2026, 3, 17) << QStringList{"002", "001", "000"};
        QTest::newRow("to the day of the middle one")
            << QDate(2013, 4, 1) << QDate(2026, 3, 16) << QStringList{"001", "000"};
        QTest::newRow("to the day before all") << QDate(2013, 4, 1) << QDate(2026, 3, 14) << QStringList{};
        QTest::newRow("one day, at its midnight")
            << QDate(2026, 3, 15) << QDate(2026, 3, 15) << QStringList{"000"};
        QTest::newRow("from the last day") << QDate(2026, 3, 17) << QDate(2026, 12, 31) << QStringList{"002"};
        QTest::newRow("from the day after") << QDate(2026, 3, 18) << QDate(2026, 12, 31) << QStringList{};
    }
    void dateWindow()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QStringList, vins);
        cardinfo_dlg dlg(*m_db, m_noService);
        QVERIFY(isStored(dlg, download({"--slots", "3", "--new-time", QString::number(MidnightMarch15)})));
        dlg.resetFilter(QDate(2026, 12, 31));
        setDates(dlg, from, to);
        QStringList shown;
        for (const QString &vin : column(dlg, 1))
            shown << vin.right(3);
        QCOMPARE(shown, vins);
    }

    // A calibration without any valid time is never in the window.
    void noValidTimeNeverShown()
    {
        cardinfo_dlg dlg(*m_db, m_noService);
        QVERIFY(isStored(dlg, download({"--slots", "1", "--new-time", "ffffffff", "--old-time", "0"})));
        dlg.resetFilter(QDate(2026, 12, 31));
        setDates(dlg, QDate(1970, 1, 1), QDate(2030, 1, 1));
        QCOMPARE(table(dlg)->rowCount(), 0);
    }

    void search_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("rows");
        QTest::newRow("empty") << QString() << 3;
        QTest::newRow("registration") << u"AB001CD"_s << 1;
        QTest::newRow("case-sensitive") << u"ab001cd"_s << 0;
        QTest::newRow("blanks ignored") << u"315/80 R 22.5"_s << 3;
        QTest::newRow("serial as shown") << u"12345602/03"_s << 1;
        QTest::newRow("purpose") << u"первая"_s << 1;
    }
    void search()
    {
        QFETCH(QString, typed);
        QFETCH(int, rows);
        cardinfo_dlg dlg(*m_db, m_noService);
        QVERIFY(isStored(dlg, download({"--slots", "3"})));
        dlg.resetFilter(QDate(2026, 12, 31));
        dlg.findChild<QLineEdit *>(u"searchstring"_s)->setText(typed);
        QCOMPARE(table(dlg)->rowCount(), rows);
    }

    void chooseCard()
    {
        cardinfo_dlg dlg(*m_db, m_noService);
        QVERIFY(isStored(dlg, download({"--slots", "2"})));
        m_db->addCard({u"OTHER"_s, u"W"_s, u"A"_s, u"Other"_s, u"Card"_s});
        cardcalibrationrecord other;
        other.cardnumber = u"OTHER"_s;
        other.vehicleIdentificationNumber = u"VINOFOTHERCARD"_s;
        other.newTimeValue = MidnightMarch15 + 3600;
        m_db->addCardCalibration(other);
        dlg.resetFilter(QDate(2026, 12, 31));
        auto *remove = dlg.findChild<QPushButton *>(u"remove"_s);
        QCOMPARE(table(dlg)->rowCount(), 3);
        QVERIFY(!remove->isEnabled());
        cards(dlg)->setCurrentIndex(2);
        QCOMPARE(column(dlg, 1), QStringList{u"VINOFOTHERCARD"_s});
        QVERIFY(remove->isEnabled());

        // Deleting asks first, then removes that card with its calibrations only.
        const QString question = withModalAnswer([&] { remove->click(); });
        QCOMPARE(question, u"Удалить данные о карте \"Other Card (OTHER)\" из базы данных?"_s);
        QCOMPARE(cards(dlg)->count(), 2);
        QCOMPARE(cards(dlg)->currentIndex(), 0);
        QCOMPARE(table(dlg)->rowCount(), 2);
        QList<cardcalibrationrecord> left;
        m_db->getCardCalibrations(u"OTHER"_s, left);
        QVERIFY(left.isEmpty());
    }

    void csvQuoting()
    {
        LanguageTexts::load(QFINDTESTDATA("../../resources/languages/language_ru.txt"));
        cardinfo_dlg dlg(*m_db, m_noService);
        m_db->addCard({u"C1"_s, u"W"_s, u"A"_s, u"S"_s, u"F"_s});
        cardcalibrationrecord r;
        r.cardnumber = u"C1"_s;
        r.calibrationPurpose = 4;
        r.vehicleIdentificationNumber = u"VIN \"X\"; 1"_s;
        r.vehicleRegistrationNumber = u"А001АА77"_s;
        r.newTimeValue = MidnightMarch15 + 3600;
        r.vuSerialNumber = u"00BC614E0324064D"_s;
        m_db->addCardCalibration(r);
        dlg.resetFilter(QDate(2026, 12, 31));
        const QString path = m_dir.filePath(u"cards.csv"_s);
        QVERIFY(dlg.writeCsv(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0),
                 u"\"Цель\";\"VIN\";\"VRN\";\"W\";\"K\";\"l\";\"Марка шин\";\"Max speed\";\"Odo old\";"
                 "\"Odo new\";\"Time old\";\"Time new\";\"След. настр.\";\"Производитель\";"
                 "\"Серийный номер\";\"Поколение\";\"ГНСС-модуль\";\"Модуль ДС\";\"Пломбы\""_s);
        // A calibration of the database, not read here: its second-generation cells are unknown.
        QCOMPARE(
            lines.at(1),
            u"\"инспекция\";\"VIN \"\"X\"\"; 1\";\"А001АА77\";\"0\";\"0\";\"0\";\"\";\"0\";\"0\";"
            "\"0\";\"\";\"15.03.2026 1:00:00\";\"\";\"\";\"12345678/03 24/06/4D\";\"\";\"\";\"\";\"\""_s);
        QCOMPARE(lines.at(2), QString());
        QVERIFY(!dlg.writeCsv(m_dir.filePath(u"no/such/folder/cards.csv"_s)));
    }

    // A read card the database will not take (another program holds it past the busy
    // timeout, or the file is read-only): the screen says so, and nothing acts as if it had
    // been stored: no card row, no change time, no reload, no sync request.
    void storeRefusedIsSaid_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("key");
        QTest::newRow("held by another program") << u"lock"_s << u"$CR_ERROR_NOTSTORED_BUSY"_s;
        // SQLite writes its journal beside the file: a folder that takes no new file refuses.
        QTest::newRow("read-only folder") << u"readonly"_s << u"$CR_ERROR_NOTSTORED"_s;
    }
    void storeRefusedIsSaid()
    {
        QFETCH(QString, fault);
        QFETCH(QString, key);
        if (fault == u"readonly" && ::geteuid() == 0)
            QSKIP("file permissions do not bind root");
        LanguageTexts::load(QFINDTESTDATA("../../resources/languages/language_en.txt"));
        const QString file = m_db->databaseFile();
        const QByteArray bytes = download({"--slots", "3"});
        QVERIFY(!bytes.isEmpty());
        cardinfo_dlg dlg(*m_db, m_noService);
        dlg.resetFilter(QDate(2026, 12, 31));
        QSignalSpy stored(&dlg, &cardinfo_dlg::cardStored);

        QProcess holder; // another program's exclusive lock, until its standard input closes
        if (fault == u"lock") {
            holder.start(u"/usr/bin/python3"_s, {u"-c"_s,
                                                 u"import sqlite3, sys\n"
                                                 "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                                 "c.execute('BEGIN EXCLUSIVE')\n"
                                                 "print('locked', flush=True)\n"
                                                 "sys.stdin.read()\n"
                                                 "c.execute('COMMIT')\n"_s,
                                                 file});
            QVERIFY(holder.waitForReadyRead(10000));
            QVERIFY(holder.readAllStandardOutput().startsWith("locked"));
        } else {
            QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QString text = withModalAnswer([&] { dlg.storeReadCard(bytes); });
        if (fault == u"lock") {
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(10000));
        } else {
            QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner));
        }
        QCOMPARE(text, translate(key));
        QCOMPARE(stored.size(), 0);
        QCOMPARE(cards(dlg)->count(), 1); // "Все карты" only: nothing reloaded as stored
        QList<cardrecord> rows;
        m_db->getCards(rows);
        QCOMPARE(rows.size(), 0);
        QList<cardcalibrationrecord> calibrations;
        m_db->getCardCalibrations(QString(), calibrations);
        QCOMPARE(calibrations.size(), 0);
        QCOMPARE(m_db->readCardFileTime(), 0);

        // Once the database can be written, the same read is stored whole.
        QCOMPARE(withModalAnswer([&] { dlg.storeReadCard(bytes); }), QString());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(cards(dlg)->count(), 2);
        QVERIFY(m_db->readCardFileTime() > 0);
    }

    // A card with both applications: five calibrations, one in both, each stored once; the
    // generation and the second-generation fields shown for the card just read.
    void secondGeneration()
    {
        LanguageTexts::load(QFINDTESTDATA("../../resources/languages/language_en.txt"));
        cardinfo_dlg dlg(*m_db, m_noService);
        QCOMPARE(dlg.storeDownload(download({"--slots", "3", "--gen2-slots", "3", "--gen2-shared", "1"})),
                 cardinfo_dlg::StoreResult::Stored);
        dlg.resetFilter(QDate(2026, 12, 31));
        QList<cardcalibrationrecord> stored;
        m_db->getCardCalibrations(CardNumber, stored);
        QCOMPARE(stored.size(), 5);
        QCOMPARE(table(dlg)->rowCount(), 5);
        QCOMPARE(table(dlg)->columnCount(), 19);
        QCOMPARE(table(dlg)->horizontalHeaderItem(15)->text(), u"Generation"_s);
        QCOMPARE(table(dlg)->horizontalHeaderItem(18)->text(), u"Seals"_s);
        // Newest new time first (the database's order): 102, 101 (second generation only),
        // 002, 001 (first only), 000 (both).
        QStringList vinEnds;
        for (const QString &vin : column(dlg, 1))
            vinEnds << vin.right(3);
        QCOMPARE(vinEnds, (QStringList{"102", "101", "002", "001", "000"}));
        QCOMPARE(column(dlg, 15), (QStringList{"2", "2", "1", "1", "2"}));
        const int shared = 4;
        QCOMPARE(column(dlg, 15).at(shared), u"2"_s);
        QCOMPARE(column(dlg, 16).at(shared), u"05550000/07 25/03/4D"_s);
        QCOMPARE(column(dlg, 17).at(shared), u"04440000/08 25/04/4D"_s);
        QCOMPARE(column(dlg, 18).at(shared), u"1/4D00/000000005E000000"_s);
        const int firstOnly = 3;
        QCOMPARE(column(dlg, 15).at(firstOnly), u"1"_s);
        QCOMPARE(column(dlg, 16).at(firstOnly), QString());
        // The search finds the second-generation texts too.
        dlg.findChild<QLineEdit *>(u"searchstring"_s)->setText(u"04440000"_s);
        QCOMPARE(table(dlg)->rowCount(), 1);

        // The database keeps them: three second-generation calibrations, shown by a page made
        // afterwards (another start) as by the one that read the card.
        QList<cardcalibration2record> second;
        m_db->getCardCalibrations2(CardNumber, second);
        QCOMPARE(second.size(), 3);
        cardinfo_dlg later(*m_db, m_noService);
        later.resetFilter(QDate(2026, 12, 31));
        QCOMPARE(column(later, 15), (QStringList{"2", "2", "", "", "2"}));
        QCOMPARE(column(later, 16).at(shared), u"05550000/07 25/03/4D"_s);
        QCOMPARE(column(later, 17).at(shared), u"04440000/08 25/04/4D"_s);
        QCOMPARE(column(later, 18).at(shared), u"1/4D00/000000005E000000"_s);
        QCOMPARE(column(later, 16).at(firstOnly), QString());

        // The card data blob the service reads is the same with them as without them.
        QByteArray with;
        m_db->writeCardData(with);
        QVERIFY(m_db->deleteCard(CardNumber));
        m_db->getCardCalibrations2(QString(), second);
        QVERIFY(second.isEmpty()); // removed with their rows
        QVERIFY(m_db->readCardData(with));
        QList<cardcalibrationrecord> rows;
        m_db->getCardCalibrations(QString(), rows);
        QCOMPARE(rows, stored);
        QByteArray without;
        m_db->writeCardData(without);
        QCOMPARE(without, with);
    }

    // The calibrations of a card against the calibration files of the database: one on the
    // card has no certificate. On the screen and with korvanctl card reconcile.
    void reconcile()
    {
        LanguageTexts::load(QFINDTESTDATA("../../resources/languages/language_en.txt"));
        const QString card = m_dir.filePath(u"both.bin"_s);
        QVERIFY(
            PcscdProcess().generateCard(card, {"--slots", "3", "--gen2-slots", "3", "--gen2-shared", "1"}));
        QFile cardFile(card);
        QVERIFY(cardFile.open(QIODevice::ReadOnly));
        const QByteArray bytes = cardFile.readAll();
        CardDownloadContents contents;
        QCOMPARE(decodeCardDownload(bytes, contents), CardDecodeError::None);
        const QList<CardCalibration> onCard = cardCalibrations(contents);
        QCOMPARE(onCard.size(), 5);
        // A certificate for every calibration but the one of VIN ...101, written later on the
        // same day as the card's new time; one more of another VIN on that day matches nothing.
        QString missingVin;
        int n = 0;
        const auto addFile = [&](const QString &vin, qint64 time) {
            const QString relative = u"2026/03/cal%1.clb"_s.arg(n++);
            QDir().mkpath(m_dir.filePath(u"2026/03"_s));
            calibrationfile file;
            file.setValue(u"VehicleIdentificationNumber"_s, vin, -1);
            file.setValue(u"VehicleRegistrationNumber"_s, u"X"_s, -1);
            file.setValue(u"CurrentDateTime"_s, u"t"_s, time);
            file.setValue(u"OrderDate"_s, u"t"_s, time);
            QVERIFY(file.save(m_dir.filePath(relative)));
            calibrationrecord record;
            QVERIFY(database::calibrationRecordOfFile(m_dir.filePath(relative), record, true));
            record.filename = m_dir.filePath(relative);
            QVERIFY(m_db->addCalibration(record, false));
        };
        for (const CardCalibration &c : onCard) {
            if (c.vin.endsWith(u"101"_s)) {
                missingVin = c.vin;
                addFile(u"XTA00000000000000"_s, c.newTime);
                continue;
            }
            addFile(c.vin, c.newTime + 1800);
        }

        cardinfo_dlg dlg(*m_db, m_noService);
        QCOMPARE(dlg.storeDownload(bytes), cardinfo_dlg::StoreResult::Stored);
        dlg.resetFilter(QDate(2026, 12, 31));
        QCOMPARE(table(dlg)->rowCount(), 5);
        dlg.findChild<QPushButton *>(u"reconcile"_s)->click();
        auto *view = dlg.findChild<cardreconcileview *>();
        QVERIFY(view);
        QCOMPARE(view->unmatchedRows().size(), 1);
        QCOMPARE(view->unmatchedRows().at(0).at(2), missingVin);
        QCOMPARE(view->unmatchedRows().at(0).last(), u"on the card, no certificate in the database"_s);
        QCOMPARE(view->findChild<QLabel *>(u"summary"_s)->text(),
                 u"1 of 5 calibrations shown have no certificate in the database."_s);
        const QString csv = m_dir.filePath(u"unmatched.csv"_s);
        QVERIFY(view->writeCsv(csv));
        QFile csvFile(csv);
        QVERIFY(csvFile.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(csvFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).startsWith(u"\"Card\";"_s));
        QVERIFY(lines.at(1).startsWith(u"\"RUW0000000012300\";"_s));
        QVERIFY(lines.at(1).contains(missingVin));
        view->close();

        // korvanctl: one line per card calibration, the match or null, exit 0.
        m_db.reset();
        QProcess ctl;
        ctl.start(QCoreApplication::applicationDirPath() + u"/korvanctl"_s,
                  {"card", "reconcile", card, m_dir.path()});
        QVERIFY(ctl.waitForFinished(30000));
        QCOMPARE(ctl.exitCode(), 0);
        const QList<QByteArray> out = ctl.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(out.size(), 5);
        QStringList matches;
        for (const QByteArray &line : out) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            const QString vin = object.value("vin").toString();
            if (vin == missingVin)
                QVERIFY(object.value("match").isNull());
            else
                matches << object.value("match").toString();
        }
        matches.sort();
        // A folder without a database is refused, and none is made there.
        QProcess none;
        none.start(QCoreApplication::applicationDirPath() + u"/korvanctl"_s,
                   {"card", "reconcile", card, m_dir.filePath(u"2026"_s)});
        QVERIFY(none.waitForFinished(30000));
        QCOMPARE(none.exitCode(), 1);
        QVERIFY(!QFile::exists(m_dir.filePath(u"2026/korvan3.sqlite"_s)));
        // cal1 is the other VIN's, on the day of the missing one.
        QCOMPARE(matches, (QStringList{"2026/03/cal0.clb", "2026/03/cal2.clb", "2026/03/cal3.clb",
                                       "2026/03/cal4.clb"}));
    }

    // Results of a read as the screen shows them: a cancel is silent, errors are told.
    void readingResults_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("message");
        QTest::newRow("cancelled") << 4 << QString() << false;
        QTest::newRow("cannot open") << 1 << u"$CR_ERROR_CANTOPEN"_s << true;
        QTest::newRow("wrong card") << 3 << u"$CR_ERROR_WRONGCARD"_s << true;
    }
    void readingResults()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, message);
        LanguageTexts::load(QFINDTESTDATA("../../resources/languages/language_en.txt"));
        cardinfo_dlg dlg(*m_db, m_noService);
        QSignalSpy stored(&dlg, &cardinfo_dlg::cardStored);
        bool boxShown = false;
        const auto watcher = ModalWatcher::watch<QMessageBox>([&](QMessageBox *box) {
            boxShown = true;
            QCOMPARE(box->text(), translate(text));
            box->done(0);
        });
        dlg.readingResult(code, text);
        QCOMPARE(boxShown, message);
        QCOMPARE(stored.size(), 0);
        auto *button = dlg.findChild<QPushButton *>(u"startstop"_s);
        QCOMPARE(button->text(), u"Read card"_s);
        QVERIFY(!button->isEnabled()); // no smart-card service in this test
        QVERIFY(!dlg.isReading());
    }

    // Read, store, ask for a sync: the whole way. Of the two readers only the second holds a
    // card, so it is taken without asking; with cards in both the choice comes up.
    void readAndStore()
    {
        PcscdProcess pcscd;
        if (!pcscd.start())
            QSKIP(qPrintable(u"no private pcscd: "_s + pcscd.skipReason()));
        SmartCardContext context;
        QVERIFY(context.establish());
        QTRY_COMPARE_WITH_TIMEOUT(context.readers().size(), 2, 10000);
        QVERIFY2(pcscd.insertCard({"--download",
                                   [this] {
                                       const QString path = m_dir.filePath(u"read.bin"_s);
                                       PcscdProcess().generateCard(path, {"--slots", "3"});
                                       return path;
                                   }()},
                                  1),
                 qPrintable(pcscd.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(context.readerStates().at(1).cardPresent, true, 10000);
        LanguageTexts::load(QFINDTESTDATA("../../resources/languages/language_en.txt"));

        cardinfo_dlg dlg(*m_db, context);
        dlg.resetFilter(QDate(2026, 12, 31));
        QSignalSpy stored(&dlg, &cardinfo_dlg::cardStored);
        QSignalSpy back(&dlg, &cardinfo_dlg::backToMainMenu);
        auto *button = dlg.findChild<QPushButton *>(u"startstop"_s);
        QVERIFY(button->isEnabled());

        // One of the two readers holds a card: no question.
        QStringList offered;
        auto chooser = ModalWatcher::watch<QInputDialog>([&](QInputDialog *choice) {
            offered = choice->comboBoxItems();
            choice->reject();
        });
        button->click();
        QVERIFY(offered.isEmpty());
        QVERIFY(dlg.isReading());
        QCOMPARE(button->text(), u"Stop"_s);
        dlg.findChild<QPushButton *>(u"back"_s)->click(); // no way out while reading
        QCOMPARE(back.size(), 0);

        QVERIFY(stored.wait(120000));
        QCOMPARE(stored.size(), 1);
        QVERIFY(!dlg.isReading());
        QCOMPARE(button->text(), u"Read card"_s);
        QVERIFY(dlg.findChild<QProgressBar *>(u"progressBar"_s)->isHidden());
        QCOMPARE(cards(dlg)->count(), 2);
        QCOMPARE(table(dlg)->rowCount(), 3);
        QVERIFY(m_db->readCardFileTime() > 0);

        // A card in each reader: the choice comes up with both; cancelled, nothing is read.
        QVERIFY2(pcscd.insertCard({"--download", m_dir.filePath(u"read.bin"_s)}, 0),
                 qPrintable(pcscd.errorString()));
        button->click();
        QCOMPARE(offered, (QStringList{pcscd.readerName(0), pcscd.readerName(1)}));
        QVERIFY(!dlg.isReading());
        QCOMPARE(button->text(), u"Read card"_s);
    }

    void noServiceNoReading()
    {
        cardinfo_dlg dlg(*m_db, m_noService);
        QVERIFY(!dlg.findChild<QPushButton *>(u"startstop"_s)->isEnabled());
        QVERIFY(dlg.findChild<QProgressBar *>(u"progressBar"_s)->isHidden());
    }
};

QTEST_MAIN(tst_cardinfodlg)
#include "tst_cardinfodlg.moc"
