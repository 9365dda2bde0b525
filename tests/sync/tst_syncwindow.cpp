// The main window's side of synchronisation, as a master uses it: the account dialog from the
// settings screen's synchronisation group and its "Synchronize now", "Обновить" and removing a
// calibration in the calibrations list.
#include "calibrationfile.h"
#include "database.h"
#include "database_dlg.h"
#include "databaseclient.h"
#include "korvan.h"
#include "languagetexts.h"
#include "modalwatcher.h"
#include "settings_dlg.h"
#include "syncserverprocess.h"
#include "ui_korvan.h"
#include "temporaryhome.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString User = u"master@workshop.example"_s;
const QString Password = u"secret"_s;

QJsonObject entryOf(const QJsonArray &entries, const QString &filename)
{
    for (const QJsonValue &v : entries)
        if (v.toObject().value(u"filename"_s).toString() == filename)
            return v.toObject();
    return {};
}

} // namespace

class tst_syncwindow final : public QObject
{
    Q_OBJECT

  private slots:
    void accountListAndRemoval()
    {
        SyncServerProcess server({User + u':' + Password});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        Korvan window(KorvanOptions{});
        databaseclient *client = window.syncClient();
        QVERIFY(client);
        client->setBaseUrl(server.url());

        // The account dialog, reached from the settings screen's synchronisation group; saving
        // hands the account over.
        window.onSettingClick();
        settings_dlg *settings = window.settingsScreen();
        QVERIFY(settings->findChild<QWidget *>(u"sync_group"_s)->isVisibleTo(settings));
        auto *syncNow = settings->findChild<QPushButton *>(u"syncnow"_s);
        auto *lastSync = settings->findChild<QLabel *>(u"sync_last"_s);
        QVERIFY(!syncNow->isEnabled()); // no account yet
        const auto login = ModalWatcher::watch<QDialog>(
            [](QDialog *dialog) {
                QCOMPARE(dialog->objectName(), u"dblogindialog"_s);
                dialog->findChild<QLineEdit *>(u"username"_s)->setText(User);
                dialog->findChild<QLineEdit *>(u"password"_s)->setText(Password);
                dialog->findChild<QPushButton *>(u"okbutton"_s)->click();
            },
            ModalWatcher::Once);
        settings->findChild<QPushButton *>(u"syncaccountchange"_s)->click();
        QCOMPARE(settings->findChild<QLineEdit *>(u"syncemail"_s)->text(), User);
        QVERIFY(client->accessEmail().isEmpty()); // not before Save
        QVERIFY(!syncNow->isEnabled());
        window.settingsScreen()->save();
        QCOMPARE(window.settings().accessEmail, User);
        QVERIFY(window.settings().accessToken.startsWith(u"bearer "_s));
        QCOMPARE(client->accessEmail(), User);
        QVERIFY(!window.form()->sync_status_label->isHidden());

        // "Synchronize now" on the settings screen runs a synchronisation with the saved
        // account; the screen then says when it ended, and so does the next start.
        window.onSettingClick();
        QCOMPARE(lastSync->text(), translate(u"$L_O_SYNC_never"_s));
        QVERIFY(syncNow->isEnabled());
        server.clearRequests();
        window.form()->sync_status_label->clear();
        syncNow->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.form()->sync_status_label->text(),
                                  translate(u"$L_SYNC_TASK_COMPLETE"_s), 20000);
        bool listed = false;
        for (const QJsonValue &request : server.requests())
            listed = listed ||
                     (request.toObject().value(u"method"_s).toString() == u"GET"_s &&
                      request.toObject().value(u"path"_s).toString() == u"/apiservice/CalibrationFile"_s);
        QVERIFY(listed);
        QTRY_VERIFY(lastSync->text() != translate(u"$L_O_SYNC_never"_s));
        QVERIFY(syncNow->isEnabled());
        const qint64 ended = window.db()->getParameterValue(u"LastSyncTime"_s).toLongLong();
        QVERIFY(qAbs(ended - QDateTime::currentSecsSinceEpoch()) < 600);
        QCOMPARE(lastSync->text(), QDateTime::fromSecsSinceEpoch(ended).toString(u"dd.MM.yyyy HH:mm"_s));

        // "Обновить" in the list sends a calibration of this workstation.
        const QString name = u"2026_01/2026_01_02/a.clb"_s;
        const QString path = window.dataFolder() + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        calibrationfile file;
        file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), u"A 123 BC"_s, 0);
        file.setValue(QByteArrayLiteral("OrderDate"), QString(), QDateTime::currentSecsSinceEpoch());
        file.setValue(QByteArrayLiteral("modified"), QString(), 1000);
        QVERIFY(file.save(path));
        calibrationrecord record;
        QVERIFY(database::calibrationRecordOfFile(path, record, true));
        record.filename = name;
        QVERIFY(window.db()->addCalibration(record, true));

        window.onDBClick();
        database_dlg *list = window.databaseScreen();
        list->findChild<QPushButton *>(u"sync"_s)->click();
        const QString complete = translate(u"$L_SYNC_TASK_COMPLETE"_s);
        QTRY_COMPARE_WITH_TIMEOUT(window.form()->sync_status_label->text(), complete, 20000);
        QCOMPARE(entryOf(server.entries(), name).value(u"modifiedInt"_s).toInt(), 1000);

        // A newer copy on the service that is no calibration file: not "complete", the status
        // line says how many files failed, and the file here stays as it was.
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray before = saved.readAll();
        saved.close();
        const int id = entryOf(server.entries(), name).value(u"id"_s).toInt();
        QCOMPARE(server.put(name, 2000, 0, "<html><body>Bad gateway</body></html>", id), id);
        window.form()->sync_status_label->clear();
        list->findChild<QPushButton *>(u"sync"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.form()->sync_status_label->text(),
                                  translate(u"$L_SYNC_TASK_FAILED"_s).arg(1), 20000);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), before);
        saved.close();

        // Removing the calibration in the list removes it here and on the service.
        auto *table = list->findChild<QTableView *>(u"calibrations"_s);
        QVERIFY(table);
        QCOMPARE(table->model()->rowCount(), 1);
        table->selectRow(0);
        const auto confirm = ModalWatcher::watch<QMessageBox>(
            [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); }, ModalWatcher::Once);
        window.form()->sync_status_label->clear();
        list->findChild<QPushButton *>(u"remove"_s)->click();
        QVERIFY(!QFile::exists(path));
        QCOMPARE(table->model()->rowCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(entryOf(server.entries(), name).value(u"deletedInt"_s).toInt() > 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(window.form()->sync_status_label->text(), complete, 20000);

        // Removing the account switches synchronisation off.
        window.onSettingClick();
        const auto removeAccount = ModalWatcher::watch<QDialog>(
            [](QDialog *dialog) { dialog->findChild<QPushButton *>(u"okdelbutton"_s)->click(); },
            ModalWatcher::Once);
        window.settingsScreen()->onDbloginddialogClicked();
        window.settingsScreen()->save();
        QVERIFY(window.settings().accessEmail.isEmpty());
        QVERIFY(window.settings().accessToken.isEmpty());
        server.clearRequests();
        window.triggerSync();
        QCOMPARE(client->queuedTasks(), 0);
        QVERIFY(server.requests().isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Everything the window writes goes into a temporary home.
    const TemporaryHome root;
    qputenv("XDG_DOCUMENTS_DIR", (root.path() + u"/documents"_s).toUtf8());
    qputenv("KORVAN_CONFIG_DIR", (root.path() + u"/config"_s).toUtf8());
    QApplication app(argc, argv);
    tst_syncwindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_syncwindow.moc"
