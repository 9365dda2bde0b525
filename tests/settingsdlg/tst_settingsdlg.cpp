// The settings screen on the main window's values: the workshop number, the calibration
// folder choice, the masters and the emblem files, in a temporary config folder.
#include "appsettings.h"
#include "database.h"
#include "korvanconf.h"
#include "languagetexts.h"
#include "settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A uniform image of the given size; the emblem tests tell images apart by size.
QImage solid(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

} // namespace

// init builds a fresh settings screen over m_settings before each slot, and cleanup destroys it
// and deletes both emblem files, so no test sees another's edits or images.
class tst_settingsdlg final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    // The screen reads this object and writes saved fields back into it; tests change it directly
    // in place of the main window.
    AppSettings m_settings;
    // Held by pointer so cleanup can destroy the screen before init builds the next one.
    std::unique_ptr<settings_dlg> m_screen;

    // Finds a widget by object name; a missing one aborts the whole run with qFatal, since every
    // later step would dereference null.
    template <typename T> T *child(const char *name) const
    {
        T *w = m_screen->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }

  private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Set before any screen is built, so the screen and SettingsFile paths use the temporary
        // folder.
        qputenv("KORVAN_CONFIG_DIR", m_config.path().toLocal8Bit());
        const QByteArray source = qgetenv("KORVAN_SOURCE_DIR");
        // The Russian texts are what translate() and the expected strings below are compared
        // against, including the text new master rows get.
        QVERIFY(
            LanguageTexts::load(QString::fromLocal8Bit(source) + u"/resources/languages/language_ru.txt"_s));
    }

    void init()
    {
        // Settings reset before the screen is built, with a workshop number, one master and a
        // calibration folder inside the temporary folder.
        m_settings = AppSettings{};
        m_settings.ownerFbuNumber = u"0042"_s;
        m_settings.masters = {u"Петров П. П."_s};
        m_settings.calibrationFolder = m_config.path() + u"/calibrations"_s;
        m_screen = std::make_unique<settings_dlg>(m_settings);
        // Points emblem and training file paths at the temporary config folder.
        m_screen->setConfigFolder(m_config.path());
        m_screen->resize(1280, 720);
    }

    void cleanup()
    {
        // The screen goes first, then the emblem files it may have written.
        m_screen.reset();
        QFile::remove(SettingsFile::certificateEmblemPath(m_config.path()));
        QFile::remove(SettingsFile::stickerEmblemPath(m_config.path()));
    }

    void fbuNumberEdited_data()
    {
        // Numbers from 0 to 9999 are padded to four digits, "12" giving "0012"; anything else,
        // empty or too long included, resets the field to "0000".
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << u"12"_s << u"0012"_s;
        QTest::newRow("largest") << u"9999"_s << u"9999"_s;
        QTest::newRow("too large") << u"12345"_s << u"0000"_s;
        QTest::newRow("negative") << u"-5"_s << u"0000"_s;
        QTest::newRow("not a number") << u"12a"_s << u"0000"_s;
        QTest::newRow("empty") << QString() << u"0000"_s;
        QTest::newRow("huge") << u"99999999999999999999999"_s << u"0000"_s;
    }
    void fbuNumberEdited()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QLineEdit *field = child<QLineEdit>("owner_fbunumber");
        field->setText(typed);
        // setText does not emit editingFinished, so the test emits it to run the screen's check.
        emit field->editingFinished();
        QCOMPARE(field->text(), shown);
    }

    // Save stores the fields in the settings with the workshop code and the masters that
    // are not empty, in row order, and asks for the file to be written before leaving.
    void save()
    {
        // Null images: no emblems shown.
        m_screen->refresh(QImage(), QImage());
        // 2000 copies of a ten-letter word, 20000 characters, to show that saving does not cut
        // long values.
        child<QLineEdit>("owner_name")->setText(u"Автосервис"_s.repeated(2000));
        // No editingFinished here, so save itself has to pad "7" to "0007".
        child<QLineEdit>("owner_fbunumber")->setText(u"7"_s); // saved without leaving the field
        child<QCheckBox>("emulationmode")->setChecked(true);
        // Each click adds one master row: 1 existing plus 2 gives the 3 rows checked below.
        child<QPushButton>("pushButton")->click();
        child<QPushButton>("pushButton")->click();
        QTableWidget *masters = child<QTableWidget>("masterlist");
        QCOMPARE(masters->rowCount(), 3);
        // The third row is emptied, so save must drop it and keep the first two rows in order.
        masters->item(2, 0)->setText(QString());

        QStringList order;
        // The lambdas record the order of the signals: the write request must come before leaving
        // to the menu.
        connect(m_screen.get(), &settings_dlg::writeSettingsRequested, [&order] { order << u"write"_s; });
        connect(m_screen.get(), &settings_dlg::backToMainMenu, [&order] { order << u"menu"_s; });
        QSignalSpy emblems(m_screen.get(), &settings_dlg::emblemsSaved);
        child<QPushButton>("save")->click();

        QCOMPARE(order, (QStringList{u"write"_s, u"menu"_s}));
        // No emblem changed, so emblemsSaved is not emitted.
        QCOMPARE(emblems.size(), 0);
        QCOMPARE(m_settings.masters, (QStringList{u"Петров П. П."_s, u"ФИО мастера"_s}));
        QCOMPARE(m_settings.ownerFbuNumber, u"0007"_s);
        // The code is the prefix followed by the padded number.
        QCOMPARE(m_settings.ownerCode, u"RUS0007"_s);
        QCOMPARE(m_settings.ownerName.size(), 20000);
        QCOMPARE(m_settings.emulationMode, 1);
    }

    // "Back" drops the edits of the fields.
    void exitDiscards()
    {
        // Back emits backToMainMenu once and reloads the fields from m_settings, whose address is
        // still empty.
        child<QLineEdit>("owner_address")->setText(u"новый адрес"_s);
        QSignalSpy menu(m_screen.get(), &settings_dlg::backToMainMenu);
        child<QPushButton>("exit")->click();
        QCOMPARE(menu.size(), 1);
        QVERIFY(child<QLineEdit>("owner_address")->text().isEmpty());
        QVERIFY(m_settings.ownerAddress.isEmpty());
    }

    void delMasterWithoutSelection()
    {
        m_screen->refresh(QImage(), QImage());
        // Delete with no row selected removes nothing.
        child<QTableWidget>("masterlist")->clearSelection();
        child<QPushButton>("pushButton_2")->click();
        QCOMPARE(child<QTableWidget>("masterlist")->rowCount(), 1);
    }

    void calibrationFolder_data()
    {
        // A folder inside the application folder, or that folder itself with a trailing slash, is
        // refused; one that only shares the same leading characters is accepted, so the check
        // compares whole path parts, not a string prefix. An empty choice is a cancelled dialog.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("taken");
        QTest::newRow("inside") << u"/opt/korvan/data"_s << false;
        QTest::newRow("itself") << u"/opt/korvan/"_s << false;
        QTest::newRow("sibling with the same start") << u"/opt/korvan2"_s << true;
        QTest::newRow("elsewhere") << u"/home/master/Korvan3"_s << true;
        QTest::newRow("cancelled") << QString() << false;
    }
    void calibrationFolder()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, taken);
        m_screen->setApplicationFolder(u"/opt/korvan"_s);
        const QString before = child<QLineEdit>("calibration_folder")->text();
        QCOMPARE(m_screen->acceptCalibrationFolder(chosen), taken);
        // The field takes the choice only when it is accepted.
        QCOMPARE(child<QLineEdit>("calibration_folder")->text(), taken ? chosen : before);
    }

    // A new calibration folder takes the database along: the templates are still there.
    void moveCalibrationFolder()
    {
        QDir().mkpath(m_settings.calibrationFolder);
        // The database asks the lambda for its folder, so it sees each new value of
        // m_settings.calibrationFolder.
        database store([this] { return m_settings.calibrationFolder; }, nullptr, nullptr, u"move"_s);
        customerrecord customer{u"Альфа"_s, QString(), QString(), QString(), QString(), 0};
        store.addCustomer(customer);
        m_screen->setDatabase(&store);
        const QString newFolder = m_config.path() + u"/moved"_s;
        QDir().mkpath(newFolder);
        // Accepting only fills the field; the database moves when Save is clicked.
        QVERIFY(m_screen->acceptCalibrationFolder(newFolder));
        child<QPushButton>("save")->click();
        QCOMPARE(m_settings.calibrationFolder, newFolder);
        // After save, the database file lies in the new folder and the customer added before the
        // move is still there.
        QCOMPARE(store.databaseFile(), newFolder + u"/korvan3.sqlite"_s);
        QList<customerrecord> customers;
        store.getCustomers(customers);
        QCOMPARE(customers.size(), 1);
        // Detached before the local database goes out of scope, so the screen, which lives until
        // cleanup, holds no dangling pointer.
        m_screen->setDatabase(nullptr);
    }

    // A typed folder is stored absolute; one that cannot be created or written is refused
    // with the reason, and nothing is saved.
    void typedCalibrationFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // relative to the config folder; empty: refused
        QTest::newRow("relative") << u"work/../kalib"_s << u"kalib"_s;
        // "afile" is a plain file created below, so no folder can be made under it.
        QTest::newRow("below a file") << u"afile/kalib"_s << QString();
    }
    void typedCalibrationFolder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFile file(m_config.filePath(u"afile"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString before = QDir::currentPath();
        // Relative paths typed in the field resolve against this directory.
        QVERIFY(QDir::setCurrent(m_config.path()));
        const QString oldFolder = m_settings.calibrationFolder;
        // A changed name shows whether a refused folder also stops the other fields from being
        // saved.
        child<QLineEdit>("owner_name")->setText(u"Новое имя"_s);
        child<QLineEdit>("calibration_folder")->setText(typed);
        QSignalSpy written(m_screen.get(), &settings_dlg::writeSettingsRequested);
        child<QPushButton>("save")->click();
        QDir::setCurrent(before);
        // The refusal is a message box child of the screen named "folderProblem"; it is closed at
        // the end of the check.
        auto *problem = m_screen->findChild<QMessageBox *>(u"folderProblem"_s);
        if (stored.isEmpty()) {
            QVERIFY(problem);
            QVERIFY2(problem->text().contains(u"afile/kalib"_s), qPrintable(problem->text()));
            QCOMPARE(written.size(), 0);
            QCOMPARE(m_settings.calibrationFolder, oldFolder);
            // Nothing is saved when the folder is refused, not even the name.
            QVERIFY(m_settings.ownerName.isEmpty());
            problem->close();
        } else {
            QVERIFY(!problem);
            QCOMPARE(written.size(), 1);
            QCOMPARE(m_settings.calibrationFolder, QDir(m_config.path()).canonicalPath() + u'/' + stored);
            QVERIFY(QDir(m_settings.calibrationFolder).exists());
        }
    }

    // The database cannot go to the new folder: the old folder stays, with its records, and
    // the user is told why.
    void failedMoveKeepsFolder()
    {
        QDir().mkpath(m_settings.calibrationFolder);
        const QString oldFolder = m_settings.calibrationFolder;
        database store([this] { return m_settings.calibrationFolder; }, nullptr, nullptr, u"failedmove"_s);
        // A value stored before the attempt shows the database still answers from its old file
        // afterwards.
        store.setParameterValue(u"lastorderno"_s, u"17"_s);
        m_screen->setDatabase(&store);
        // A folder of the database's name stands where the copy has to go.
        const QString newFolder = m_config.path() + u"/blocked"_s;
        // A folder with content stands at the database file's path, so the copy cannot be placed
        // there.
        QVERIFY(QDir().mkpath(newFolder + u"/korvan3.sqlite/inside"_s));
        child<QLineEdit>("calibration_folder")->setText(newFolder);
        QSignalSpy written(m_screen.get(), &settings_dlg::writeSettingsRequested);
        child<QPushButton>("save")->click();
        auto *problem = m_screen->findChild<QMessageBox *>(u"folderProblem"_s);
        QVERIFY(problem);
        // The message names the folder that stays in use.
        QVERIFY2(problem->text().contains(oldFolder), qPrintable(problem->text()));
        problem->close();
        QCOMPARE(written.size(), 0);
        QCOMPARE(m_settings.calibrationFolder, oldFolder);
        QCOMPARE(store.databaseFile(), oldFolder + u"/korvan3.sqlite"_s);
        QCOMPARE(store.getParameterValue(u"lastorderno"_s), u"17"_s);
        m_screen->setDatabase(nullptr);
    }

    // The new folder already holds a database (another workstation's): the move stops and
    // says so; both databases keep every byte and the old one stays open with its records.
    void moveStopsAtAnotherDatabase()
    {
        QDir().mkpath(m_settings.calibrationFolder);
        const QString oldFolder = m_settings.calibrationFolder;
        const QString newFolder = m_config.path() + u"/shared"_s;
        QDir().mkpath(newFolder);
        {
            // This database is destroyed at the end of the block, before its file's bytes are
            // taken below.
            database other([newFolder] { return newFolder; }, nullptr, nullptr, u"otherworkstation"_s);
            customerrecord theirs{
                u"Other workstation's customer"_s, QString(), QString(), QString(), QString(), 0};
            other.addCustomer(theirs);
        }
        database store([this] { return m_settings.calibrationFolder; }, nullptr, nullptr, u"ours"_s);
        customerrecord ours{u"Our customer"_s, QString(), QString(), QString(), QString(), 0};
        QVERIFY(store.addCustomer(ours));
        QList<customerrecord> before;
        store.getCustomers(before);
        m_screen->setDatabase(&store);
        // Gives an empty array for an unreadable file, so the non-empty check below proves both
        // database files exist.
        auto bytes = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray theirBytes = bytes(newFolder + u"/korvan3.sqlite"_s);
        const QByteArray ourBytes = bytes(oldFolder + u"/korvan3.sqlite"_s);
        QVERIFY(!theirBytes.isEmpty() && !ourBytes.isEmpty());

        child<QLineEdit>("calibration_folder")->setText(newFolder);
        QSignalSpy written(m_screen.get(), &settings_dlg::writeSettingsRequested);
        child<QPushButton>("save")->click();
        auto *problem = m_screen->findChild<QMessageBox *>(u"folderProblem"_s);
        QVERIFY(problem);
        // The whole text must match, with the new folder, the database found there and the kept
        // old folder, each in native separators.
        QCOMPARE(problem->text(), translate(u"$MSG_DatabaseInTarget"_s)
                                      .arg(QDir::toNativeSeparators(newFolder),
                                           QDir::toNativeSeparators(newFolder + u"/korvan3.sqlite"_s),
                                           QDir::toNativeSeparators(oldFolder)));
        problem->close();
        QCOMPARE(written.size(), 0);
        QCOMPARE(m_settings.calibrationFolder, oldFolder);
        // Both files must be byte for byte as before the attempt.
        QCOMPARE(bytes(newFolder + u"/korvan3.sqlite"_s), theirBytes);
        QCOMPARE(bytes(oldFolder + u"/korvan3.sqlite"_s), ourBytes);
        QCOMPARE(store.databaseFile(), oldFolder + u"/korvan3.sqlite"_s);
        QList<customerrecord> customers;
        store.getCustomers(customers);
        QCOMPARE(customers.size(), before.size());
        // The list still comes from our database, ending with our own customer.
        QCOMPARE(customers.last().CustomerName, u"Our customer"_s);
        m_screen->setDatabase(nullptr);
    }

    // Removing the certificate emblem and saving deletes its file and keeps the other one.
    void removeEmblem()
    {
        const QString cert = SettingsFile::certificateEmblemPath(m_config.path());
        const QString sticker = SettingsFile::stickerEmblemPath(m_config.path());
        QVERIFY(solid(40, 20, Qt::red).save(cert, "PNG"));
        QVERIFY(solid(30, 10, Qt::blue).save(sticker, "PNG"));
        // The emblems reach the screen through refresh, not from the files directly.
        m_screen->refresh(QImage(cert), QImage(sticker));
        QVERIFY(!child<QLabel>("certimage")->pixmap().isNull());

        QSignalSpy emblems(m_screen.get(), &settings_dlg::emblemsSaved);
        // Removing clears the preview at once; the file is deleted only when Save is clicked.
        child<QPushButton>("pushButton_10")->click();
        QVERIFY(child<QLabel>("certimage")->pixmap().isNull());
        child<QPushButton>("save")->click();
        QVERIFY(!QFile::exists(cert));
        QVERIFY(QFile::exists(sticker));
        // One emblemsSaved with the certificate image first and the sticker second; the null
        // certificate image marks the removal.
        QCOMPARE(emblems.size(), 1);
        QVERIFY(emblems.at(0).at(0).value<QImage>().isNull());
        QCOMPARE(emblems.at(0).at(1).value<QImage>().size(), QSize(30, 10));
    }

    // A chosen emblem is dropped by "Back"; a file that is not an image changes nothing.
    void backKeepsEmblem()
    {
        const QString cert = SettingsFile::certificateEmblemPath(m_config.path());
        QVERIFY(solid(40, 20, Qt::red).save(cert, "PNG"));
        const QString other = m_config.path() + u"/wide.png"_s;
        QVERIFY(solid(1200, 100, Qt::green).save(other, "PNG"));
        const QString broken = m_config.path() + u"/broken.png"_s;
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        file.close();

        m_screen->refresh(QImage(cert), QImage());
        // A file that is not an image is refused and leaves the current certificate emblem as it
        // was; the true argument targets the certificate emblem, as certImage shows.
        QVERIFY(!m_screen->acceptImage(broken, true));
        QCOMPARE(m_screen->certImage().size(), QSize(40, 20));
        QVERIFY(m_screen->acceptImage(other, true));
        // A wide emblem is previewed at 600 pixels and kept at its own size.
        QCOMPARE(child<QLabel>("certimage")->pixmap().width(), 600);
        QCOMPARE(m_screen->certImage().width(), 1200);

        // Back drops the chosen emblem: the file on disk is unchanged, and after refresh Save
        // finds nothing new and emits no emblemsSaved.
        child<QPushButton>("exit")->click();
        QCOMPARE(QImage(cert).size(), QSize(40, 20));
        m_screen->refresh(QImage(cert), QImage());
        QCOMPARE(m_screen->certImage().size(), QSize(40, 20));
        QSignalSpy emblems(m_screen.get(), &settings_dlg::emblemsSaved);
        child<QPushButton>("save")->click();
        QCOMPARE(emblems.size(), 0);
        QCOMPARE(QImage(cert).size(), QSize(40, 20));
    }

    // The synchronisation group shows the account, the service's web site and the last
    // synchronisation; "Synchronize now" works with the saved account only, and the account
    // button asks for the account dialog.
    void syncGroup()
    {
        m_settings.accessEmail = u"master@workshop.example"_s;
        m_settings.accessToken = u"bearer t"_s;
        // The account must be set in m_settings before refresh, which fills the group from it.
        m_screen->refresh(QImage(), QImage());
        QVERIFY(child<QWidget>("sync_group")->isVisibleTo(m_screen.get()));
        QCOMPARE(child<QLineEdit>("syncemail")->text(), m_settings.accessEmail);
        const QString site = korvanconf::text(u"sync/site_name"_s);
        // A non-empty site name makes the label comparison below meaningful.
        QVERIFY(!site.isEmpty());
        QCOMPARE(child<QLabel>("sync_site")->text(), site);
        QLabel *last = child<QLabel>("sync_last");
        QCOMPARE(last->text(), translate(u"$L_O_SYNC_never"_s));

        QSignalSpy now(m_screen.get(), &settings_dlg::syncNowRequested);
        QPushButton *button = child<QPushButton>("syncnow");
        QVERIFY(button->isEnabled());
        button->click();
        QCOMPARE(now.size(), 1);

        // While a sync runs, the button is disabled, the label says so and syncNow sends nothing,
        // so the count stays 1.
        m_screen->setSyncRunning(true);
        QVERIFY(!button->isEnabled());
        QCOMPARE(last->text(), translate(u"$L_O_SYNC_running"_s));
        m_screen->syncNow();
        QCOMPARE(now.size(), 1);
        m_screen->setSyncRunning(false);
        const QDateTime when(QDate(2026, 12, 17), QTime(10, 30));
        // The second argument is a failure count: 2 gives the failure text with the time as
        // day.month.year hours:minutes, and 0 gives the time alone.
        m_screen->setLastSync(when.toSecsSinceEpoch(), 2);
        QCOMPARE(last->text(), translate(u"$L_O_SYNC_lastfailed"_s).arg(u"17.12.2026 10:30"_s).arg(2));
        m_screen->setLastSync(when.toSecsSinceEpoch(), 0);
        QCOMPARE(last->text(), u"17.12.2026 10:30"_s);
        QVERIFY(button->isEnabled());

        // An account chosen here but not saved yet: the client still holds the old one.
        QSignalSpy dialog(m_screen.get(), &settings_dlg::accountDialogRequested);
        // The account dialog is requested with the e-mail currently shown.
        child<QPushButton>("syncaccountchange")->click();
        QCOMPARE(dialog.size(), 1);
        QCOMPARE(dialog.at(0).at(0).toString(), m_settings.accessEmail);
        // An account chosen but not yet saved disables syncing and asks to save first; syncNow
        // then sends nothing.
        m_screen->setAccount(u"other@workshop.example"_s, u"bearer u"_s);
        QVERIFY(!button->isEnabled());
        QVERIFY(last->text().contains(translate(u"$L_O_SYNC_savefirst"_s)));
        m_screen->syncNow();
        QCOMPARE(now.size(), 1);
        child<QPushButton>("save")->click();
        QCOMPARE(m_settings.accessEmail, u"other@workshop.example"_s);
        // After save stores the new account, refresh enables the button again.
        m_screen->refresh(QImage(), QImage());
        QVERIFY(button->isEnabled());

        // No account: nothing to synchronise.
        m_settings.accessEmail.clear();
        // Without an e-mail the button stays off and the field shows a placeholder.
        m_screen->refresh(QImage(), QImage());
        QVERIFY(!button->isEnabled());
        QVERIFY(!child<QLineEdit>("syncemail")->placeholderText().isEmpty());
    }

    // The language list shows the stored language and Save stores the choice; the screen
    // says when it takes effect.
    void language()
    {
        QComboBox *combo = child<QComboBox>("language");
        QCOMPARE(combo->count(), 2);
        m_settings.language = u"ru"_s;
        // loadFromMain reloads the fields from m_settings.
        m_screen->loadFromMain();
        QCOMPARE(combo->currentData().toString(), u"ru"_s);
        QCOMPARE(combo->currentText(), translate(u"$L_O_language_ru"_s));
        QCOMPARE(child<QLabel>("language_note")->text(), translate(u"$L_O_language_note"_s));
        QVERIFY(!child<QLabel>("language_note")->text().isEmpty());
        // Entries are found by their language code in the item data.
        combo->setCurrentIndex(combo->findData(u"en"_s));
        child<QPushButton>("save")->click();
        QCOMPARE(m_settings.language, u"en"_s);

        // "Back" shows the stored language again.
        combo->setCurrentIndex(combo->findData(u"ru"_s));
        // Back reloads the stored code "en", dropping the unsaved choice.
        child<QPushButton>("exit")->click();
        QCOMPARE(combo->currentData().toString(), u"en"_s);

        // A code the list does not offer (a hand-edited file) is shown as none and kept.
        m_settings.language = u"de"_s;
        m_screen->loadFromMain();
        // An unknown code selects no entry, and save then leaves the stored code as it was.
        QCOMPARE(combo->currentIndex(), -1);
        child<QPushButton>("save")->click();
        QCOMPARE(m_settings.language, u"de"_s);
    }

    // Training for this run only shows as on and cannot be switched here; Save keeps the
    // stored choice. The screen names the folder training files go to.
    void trainingSwitch()
    {
        QCheckBox *box = child<QCheckBox>("emulationmode");
        m_settings.emulationMode = 0;
        // A training run forces the box on and locks it, whatever the stored value, and the label
        // gains a note.
        m_screen->setTrainingRun(true);
        QVERIFY(box->isChecked());
        QVERIFY(!box->isEnabled());
        QVERIFY(box->text().contains(translate(u"$L_O_training_run"_s)));
        // The reload keeps the forced state for as long as the run lasts.
        child<QPushButton>("exit")->click(); // reloads the fields
        QVERIFY(box->isChecked());
        child<QPushButton>("save")->click();
        // Save does not store the forced state: the stored 0 stays.
        QCOMPARE(m_settings.emulationMode, 0);

        m_screen->setTrainingRun(false);
        // Leaving the training run shows the stored value again and unlocks the box.
        QVERIFY(!box->isChecked());
        QVERIFY(box->isEnabled());
        QCOMPARE(box->text(), translate(u"$L_O_training"_s));
        box->setChecked(true);
        child<QPushButton>("save")->click();
        QCOMPARE(m_settings.emulationMode, 1);

        QLabel *files = child<QLabel>("training_files");
        QVERIFY(files->isVisibleTo(m_screen.get()));
        // The label text is HTML, so the folder is compared escaped and in native separators.
        QVERIFY(files->text().contains(QDir::toNativeSeparators(m_config.path()).toHtmlEscaped()));
        QVERIFY(files->text().contains(u"emulation.clb"_s));
    }

    void prefixLabel()
    {
        QVERIFY(child<QLabel>("label_FBUNumberPrefix")->isVisibleTo(m_screen.get()));
        QVERIFY(child<QPushButton>("checkforupdatesnow")->isEnabled());
        const QByteArray source = qgetenv("KORVAN_SOURCE_DIR");
        // The English texts hide the prefix label once retranslate runs.
        QVERIFY(
            LanguageTexts::load(QString::fromLocal8Bit(source) + u"/resources/languages/language_en.txt"_s));
        m_screen->retranslate();
        QVERIFY(!child<QLabel>("label_FBUNumberPrefix")->isVisibleTo(m_screen.get()));
        // The Russian texts are loaded again, since the other tests compare against them.
        QVERIFY(
            LanguageTexts::load(QString::fromLocal8Bit(source) + u"/resources/languages/language_ru.txt"_s));
    }
};

// QTEST_MAIN creates the application object the widgets need and runs the slots.
QTEST_MAIN(tst_settingsdlg)
#include "tst_settingsdlg.moc"
