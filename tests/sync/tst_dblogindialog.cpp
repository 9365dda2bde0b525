// The account dialog against the sync test server: login, refusal, no connection, the busy
// state and removing the account.
#include "databaseclient.h"
#include "dblogindialog.h"
#include "languagetexts.h"
#include "modalwatcher.h"
#include "syncserverprocess.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
const QString User = u"master@workshop.example"_s;
const QString Password = u"secret"_s;
} // namespace

class tst_dblogindialog final : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncServerProcess> server;
    std::unique_ptr<databaseclient> client;

    // Searches every descendant of the dialog, not only its direct children, for a widget of type
    // T with this object name; it returns null when no widget matches both.
    template <typename T> static T *child(QWidget &dialog, const char *name)
    {
        return dialog.findChild<T *>(QLatin1String(name));
    }

    // Gives five flags in a fixed order: username, password, okbutton, okdelbutton, cancelbutton.
    // The tests compare the result with QList<bool>(5, x), so adding a name here also changes the
    // count those comparisons must use.
    static QList<bool> enabledStates(QWidget &dialog)
    {
        QList<bool> states;
        for (const char *name : {"username", "password", "okbutton", "okdelbutton", "cancelbutton"})
            states << dialog.findChild<QWidget *>(QLatin1String(name))->isEnabled();
        return states;
    }

  private slots:
    // The expected titles and labels below are Russian texts. They come from the language file in
    // the source tree named by KORVAN_SOURCE_DIR, so if the file can't be loaded every comparison
    // of a text would fail.
    void initTestCase()
    {
        QVERIFY(LanguageTexts::load(qEnvironmentVariable("KORVAN_SOURCE_DIR") +
                                    QStringLiteral("/resources/languages/language_ru.txt")));
    }
    void init()
    {
        // The server knows exactly one "user:password" account, so any other password is refused.
        server = std::make_unique<SyncServerProcess>(QStringList{User + u':' + Password});
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        // The client has no parent. Its second argument is a function that always returns an empty
        // QString.
        client = std::make_unique<databaseclient>(nullptr, [] { return QString(); });
        // Every request the client makes goes to the freshly started server, so request counts
        // start at zero in each test.
        client->setBaseUrl(server->url());
    }
    void cleanup()
    {
        // The client is reset first, while the server it points at still exists.
        client.reset();
        server.reset();
    }

    void login()
    {
        // The fourth argument is the site name that the label at label_3 repeats.
        dblogindialog dialog(User, client.get(), nullptr, u"sync.example.net"_s);
        QCOMPARE(dialog.windowTitle(), u"Аккаунт синхронизации"_s);
        QCOMPARE(child<QLabel>(dialog, "label_3")->text(),
                 u"Введите имя пользователя и пароль к сайту sync.example.net"_s);
        QCOMPARE(child<QLineEdit>(dialog, "username")->text(), User);
        QCOMPARE(child<QLineEdit>(dialog, "password")->echoMode(), QLineEdit::Password);
        dialog.show();

        // No password: nothing is asked and nothing is disabled.
        QTest::mouseClick(child<QPushButton>(dialog, "okbutton"), Qt::LeftButton);
        // An empty password makes the OK click send nothing, so the client's queue stays empty.
        QCOMPARE(client->queuedTasks(), 0);
        QCOMPARE(enabledStates(dialog), QList<bool>(5, true));

        // While the answer is outstanding everything is disabled: no second request.
        QVERIFY(server->control(u"fault=slow&on=token&delay=1"_s));
        // The spy exists before the click, so the finished signal can't be emitted unseen.
        QSignalSpy finished(&dialog, &QDialog::finished);
        QTest::keyClicks(child<QLineEdit>(dialog, "password"), Password);
        QTest::mouseClick(child<QPushButton>(dialog, "okbutton"), Qt::LeftButton);
        // All five widgets are disabled directly after the click, before the event loop has run.
        QCOMPARE(enabledStates(dialog), QList<bool>(5, false));
        QTest::mouseClick(child<QPushButton>(dialog, "okbutton"), Qt::LeftButton);
        QTest::keyClick(&dialog, Qt::Key_Return);
        // The second click and Return came while the dialog was disabled, so the count is still
        // the one first request.
        QCOMPARE(client->queuedTasks(), 1);

        // The wait spins the event loop until the delayed token answer arrives and the dialog
        // closes, or until 20 s pass.
        QVERIFY(finished.wait(20000));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.email(), User);
        QVERIFY(dialog.token().startsWith(u"bearer "_s));
        // The server also saw exactly one request, which confirms the client-side count.
        QCOMPARE(server->requests().size(), 1);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        // The wrong password needs no fault. The hang-up row sends the right password, and the
        // fault drops the token request instead.
        QTest::newRow("wrong password")
            << QString() << u"wrong"_s << u"Ошибка авторизации"_s << u"Неверные логин или пароль"_s;
        QTest::newRow("service gone") << u"fault=hangup&on=token&count=0"_s << Password
                                      << u"Ошибка подключения"_s << u"Невозможно подключиться к серверу"_s;
    }
    void refused()
    {
        QFETCH(QString, control);
        QFETCH(QString, password);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // An empty control means the server runs with no fault set.
        if (!control.isEmpty())
            QVERIFY(server->control(control));

        // No account is preset and no site name is given, so the user name is typed in.
        dblogindialog dialog(QString(), client.get());
        dialog.show();
        QTest::keyClicks(child<QLineEdit>(dialog, "username"), User);
        QTest::keyClicks(child<QLineEdit>(dialog, "password"), password);

        QString seenTitle, seenText;
        // The watcher answers the message box: it records the title and text, checks the box's
        // parent, and clicks Ok so the modal loop ends. A failing QCOMPARE here returns only from
        // the lambda, but the test is still marked failed.
        const auto closer = ModalWatcher::watch<QMessageBox>([&](QMessageBox *box) {
            seenTitle = box->windowTitle();
            seenText = box->text();
            QCOMPARE(box->parentWidget(), &dialog);
            box->button(QMessageBox::Ok)->click();
        });
        // The client's result signal marks the server's answer. The box is expected only after it.
        QSignalSpy result(client.get(), &databaseclient::getAccessTokenResult);
        QTest::mouseClick(child<QPushButton>(dialog, "okbutton"), Qt::LeftButton);
        QVERIFY(result.wait(20000));
        // The box may open after the signal has been handled, so the title is polled for up to 10
        // s.
        QTRY_COMPARE_WITH_TIMEOUT(seenTitle, title, 10000);
        QCOMPARE(seenText, text);
        // After a refusal the dialog stays open and enabled, with both fields as typed and no
        // token.
        QVERIFY(dialog.isVisible());
        QCOMPARE(enabledStates(dialog), QList<bool>(5, true));
        QCOMPARE(child<QLineEdit>(dialog, "username")->text(), User);
        QCOMPARE(child<QLineEdit>(dialog, "password")->text(), password);
        QVERIFY(dialog.token().isEmpty());
    }

    // "Удалить" hands back an empty account; a client that had one and is given it starts
    // nothing.
    void removeAccount()
    {
        client->setAccount(User, u"bearer before"_s); // with it, startSync() would list

        dblogindialog dialog(User, client.get());
        dialog.show();
        // Remove accepts at once. The result is checked without waiting, and no request is sent.
        QTest::mouseClick(child<QPushButton>(dialog, "okdelbutton"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.email().isEmpty());
        QVERIFY(dialog.token().isEmpty());
        // Handing the dialog's empty name and token to the client clears the account set above.
        client->setAccount(dialog.email(), dialog.token());
        client->startSync();
        // With no account, startSync queues no task.
        QCOMPARE(client->queuedTasks(), 0);

        dblogindialog cancelled(User, client.get());
        cancelled.show();
        // Cancel rejects the dialog.
        QTest::mouseClick(child<QPushButton>(cancelled, "cancelbutton"), Qt::LeftButton);
        QCOMPARE(cancelled.result(), int(QDialog::Rejected));
        // Neither dialog in this test sent anything to the server.
        QVERIFY(server->requests().isEmpty());
    }
};

QTEST_MAIN(tst_dblogindialog)
#include "tst_dblogindialog.moc"
