// The three mode scripts in the program's own script host, with the real dictionary script,
// query manager, calibration view and the emulated VU: the pages are built and filled from
// the VU's answers, and Write ends with the mode's message (configuration type 3,
// calibrations type 2, on which the program saves the file and offers the documents).
//
// With KORVAN_SCREENS=<folder> it also saves a picture of every page at 1280 x 720.

#include "calibrationview.h"
#include "dictionaryscript.h"
#include "emu_socket.h"
#include "kvcalibrationrow.h"
#include "languagetexts.h"
#include "log.h"
#include "luascripthost.h"
#include "querymanager.h"
#include "tabwidget.h"

#include <QDir>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

namespace {

struct Message
{
    QString title;
    QString text;
    int type;
};

// The main window's part, as far as the scripts need it: values to and from the view,
// messages recorded.
class ModeHost final : public QueryManager
{
  public:
    ModeHost() : QueryManager(QueryManagerHooks{runDictionaryScript, nullptr, createEmulatedLink}) {}
    ~ModeHost() override { stopManagerThread(); }

    void setValue(const QString &name, const ParameterValue &record, int flag) override
    {
        view->setValue(name, record);
        if (flag >= 0)
            view->setEnabled(name.toUtf8(), flag);
    }
    bool getValue(const QString &name, ParameterValue &record) override
    {
        return view->getValue(name, record);
    }
    void showMessage(const QString &title, const QString &message, int type, int) override
    {
        const std::lock_guard locker(mutex);
        messages.append({title, message, type});
    }
    QString workshopCardNumber() override { return QStringLiteral("2211"); }
    QString dataFolder() override { return folder.path(); }

    int messageCount()
    {
        const std::lock_guard locker(mutex);
        return int(messages.size());
    }
    QList<Message> takeMessages()
    {
        const std::lock_guard locker(mutex);
        return std::exchange(messages, {});
    }

    calibrationview *view = nullptr;
    QTemporaryDir folder;
    std::mutex mutex;
    QList<Message> messages;
};

} // namespace

class TestModesEmulated : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void mode_data();
    void mode();

  private:
    std::unique_ptr<ModeHost> host;
    std::unique_ptr<calibrationview> view;
};

void TestModesEmulated::initTestCase()
{
    setLogToStderr(qEnvironmentVariableIsSet("KORVAN_LOG"));
    QVERIFY(LanguageTexts::load(QStringLiteral(KORVAN_SOURCE_DIR "/resources/languages/language_en.txt")));
    host = std::make_unique<ModeHost>();
    QVERIFY(host->dictionary().size() > 100);
    view = std::make_unique<calibrationview>(host.get());
    view->resize(1280, 640); // the main window's screen area at 1280 x 720
    view->show();
    host->view = view.get();
    host->setView(view.get());
    host->setEmulatorDeviceType(7);
    host->setEmulatorMode(true);
    host->startManagerThread();
    QTRY_COMPARE_WITH_TIMEOUT(host->state(), 2, 20000);
}

void TestModesEmulated::cleanupTestCase()
{
    host->setActiveHost(nullptr);
    host->setEmulatorMode(false);
    host->stopManagerThread();
    host->view = nullptr;
    host->setView(nullptr);
    view.reset();
    host.reset();
}

void TestModesEmulated::mode_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("messageType");
    QTest::addColumn<QString>("messageText");
    QTest::addColumn<int>("w");
    // The emulated VU keeps what the rows before wrote: each row sets W of its own.
    QTest::newRow("configuration") << "configuration" << 3 << "$L_ConfigurationOK" << 8000;
    QTest::newRow("firstturnon") << "firstturnon" << 2 << "$L_WriteOKCalib" << 8001;
    QTest::newRow("calibration") << "calibration" << 2 << "$L_WriteOKCalib" << 8002;
}

void TestModesEmulated::mode()
{
    QFETCH(QString, script);
    QFETCH(int, messageType);
    QFETCH(QString, messageText);
    QFETCH(int, w);

    std::unique_ptr<ScriptHost> scriptHost = createHost(host.get(), script, true);
    host->setActiveHost(scriptHost.get());
    QVERIFY(view->elements().size() > 20);
    QCOMPARE(view->jobType(), 1); // reading
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(view->progressBar()->isHidden(), 5000);

    // The values the emulated VU answers by name arrived and their rows came alive.
    ParameterValue k;
    QVERIFY(view->getValue(QStringLiteral("K_ConstantOfRecordingEquipment"), k));
    QCOMPARE(k.value, w - 1 >= 8000 ? w - 1 : 8000); // the canned K, or the W written before
    auto *row =
        qobject_cast<kvcalibrationrow *>(view->element(QStringLiteral("VehicleIdentificationNumber")));
    QVERIFY(row && row->editor());
    QTRY_VERIFY_WITH_TIMEOUT(row->editor()->isEnabled(), 5000);

    const QString screens = qEnvironmentVariable("KORVAN_SCREENS");
    if (!screens.isEmpty()) {
        QDir().mkpath(screens);
        if (TabWidget *tabs = view->tabs()) {
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                QTest::qWait(100);
                view->grab().save(QStringLiteral("%1/%2_%3.png").arg(screens, script).arg(i));
            }
        } else {
            view->grab().save(QStringLiteral("%1/%2.png").arg(screens, script));
        }
    }

    // The master sets the constants the emulated VU has not (W and L are 0 there).
    ParameterValue constant;
    constant.value = w;
    view->setValue(QStringLiteral("W_VehicleCharacteristicConstant"), constant);
    constant.value = 3150;
    view->setValue(QStringLiteral("L_TyreCircumference"), constant);
    host->takeMessages();
    view->onWriteClicked();
    // The master confirms the list of changes with Enter.
    QTRY_VERIFY_WITH_TIMEOUT(view->changesDialog() != nullptr, 10000);
    QTest::keyClick(view->changesDialog(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(host->messageCount() > 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 5000);
    const QList<Message> messages = host->takeMessages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().type, messageType);
    QCOMPARE(messages.first().text, messageText);

    host->setActiveHost(nullptr);
}

QTEST_MAIN(TestModesEmulated)
#include "tst_modesemulated.moc"
