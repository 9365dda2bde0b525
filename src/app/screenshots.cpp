#include "screenshots.h"

#include <QDialog>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include "autoupdateroutine.h"
#include "b6b7dialog.h"
#include "calculatetyre_dlg.h"
#include "calibrationview.h"
#include "cardinfo_dlg.h"
#include "cst_measuredlg.h"
#include "database.h"
#include "database_companies.h"
#include "databaserecords.h"
#include "dblogindialog.h"
#include "emu_socket.h"
#include "imageloader_dlg.h"
#include "korvan.h"
#include "kvcalibrationimpulsedata.h"
#include "parametervalue.h"
#include "settings_dlg.h"
#include "smartcard.h"
#include "tabwidget.h"

namespace {

void settle()
{
    // Let layouts, pending paints and queued status updates run before grabbing.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

// Runs the event loop until done() holds or timeoutMs pass; false on time-out.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

} // namespace

QStringList takeScreenshots(Korvan &window, const QString &folder, const QString &languageCode,
                            QWidget *logWindow)
{
    QDir().mkpath(folder);
    QStringList written;
    int index = 0;
    auto savePixmap = [&](const QPixmap &picture, const QString &name) {
        const QString path = QDir(folder).filePath(
            QStringLiteral("%1-%2-%3.png").arg(languageCode).arg(index++, 2, 10, QLatin1Char('0')).arg(name));
        if (picture.save(path, "PNG"))
            written << path;
    };
    auto save = [&](QWidget *widget, const QString &name) {
        settle();
        savePixmap(widget->grab(), name);
    };
    // A dialog is its own window: drawn centred over the window as the master sees it.
    auto saveOver = [&](QWidget *dialog, const QString &name) {
        settle();
        QPixmap shot = window.grab();
        const QPixmap picture = dialog->grab();
        QPainter painter(&shot);
        painter.drawPixmap((shot.width() - picture.width()) / 2, (shot.height() - picture.height()) / 2,
                           picture);
        painter.end();
        savePixmap(shot, name);
    };

    window.showMainMenu();
    save(&window, QStringLiteral("mainmenu"));

    // The pages reached from the menu, each left the way its Back button leaves it.
    window.onSettingClick();
    save(&window, QStringLiteral("settings"));
    window.showMainMenu();
    window.onDocumentsClick();
    save(&window, QStringLiteral("documents"));
    window.showMainMenu();
    window.onDBClick();
    save(&window, QStringLiteral("database"));
    window.showMainMenu();
    window.onCardClick();
    save(&window, QStringLiteral("cards"));
    window.showMainMenu();

    if (settings_dlg *settings = window.settingsScreen()) {
        // The synchronisation group, scrolled into view, with an account as a workshop has
        // one (an example name when none is set; nothing is stored).
        AppSettings &values = window.settings();
        const QString storedEmail = values.accessEmail;
        if (storedEmail.isEmpty())
            values.accessEmail = QStringLiteral("master@workshop.example");
        window.onSettingClick();
        auto *scroll = settings->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
        QWidget *group = settings->findChild<QWidget *>(QStringLiteral("sync_group"));
        if (scroll && group) {
            settle();
            scroll->ensureWidgetVisible(group, 0, 0);
        }
        save(&window, QStringLiteral("settings-sync"));
        // The lower part: language and the additional switches with training.
        if (scroll) {
            scroll->ensureWidgetVisible(
                settings->findChild<QWidget *>(QStringLiteral("additional_groupBox")));
            save(&window, QStringLiteral("settings-additional"));
        }

        // The account dialog, opened from that group.
        dblogindialog account(values.accessEmail, window.syncClient(), &window);
        account.show();
        saveOver(&account, QStringLiteral("sync-account"));
        account.hide();
        values.accessEmail = storedEmail;
        window.showMainMenu();
    }

    {
        // The customer templates as the order form opens them, on a database of their own
        // with two made-up customers: the picture neither depends on nor shows the
        // workshop's customers.
        QTemporaryDir folder;
        database demo([path = folder.path()] { return path; }, nullptr, nullptr,
                      QStringLiteral("screenshots-customers")); // beside the window's own
        customerrecord first{QStringLiteral("Transline"), QStringLiteral("12 Harbour Road, Tver"),
                             QStringLiteral("+7 900 000-00-01"), QStringLiteral("MAN"),
                             QStringLiteral("TGX 18.440")};
        customerrecord second{QStringLiteral("Nordcargo"), QStringLiteral("5 Station Square, Pskov"),
                              QStringLiteral("+7 900 000-00-02"), QStringLiteral("Volvo"),
                              QStringLiteral("FH 460")};
        demo.addCustomer(first);
        demo.addCustomer(second);
        window.onDocumentsClick();
        database_companies customers(demo, &window);
        customers.show();
        saveOver(&customers, QStringLiteral("customers"));
        customers.hide();
        window.showMainMenu();
    }

    if (const QString cardFile = qEnvironmentVariable("KORVAN_SCREENSHOT_CARD"); !cardFile.isEmpty()) {
        // The card screen after a card was read. Reading needs a reader and a card, so the
        // read is staged: the download a read would give (a file, as tools/vcard/gencard.py
        // writes one) is stored as a read stores it, in a database of its own, on a screen
        // drawn where the window shows its card page.
        QFile file(cardFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray download = file.readAll();
            QTemporaryDir folder;
            database store([path = folder.path()] { return path; }, nullptr, nullptr,
                           QStringLiteral("screenshots-card"));
            SmartCardContext noService;
            window.onCardClick();
            QStackedWidget *pages = window.pages();
            cardinfo_dlg card(store, noService);
            card.setReadingEnabled(true); // as with a reader attached
            card.resize(pages->size());
            if (card.storeDownload(download) == cardinfo_dlg::StoreResult::Stored) {
                card.resetFilter(QDate::currentDate());
                card.show();
                settle();
                QPixmap shot = window.grab();
                QPainter painter(&shot);
                painter.drawPixmap(pages->mapTo(&window, QPoint(0, 0)), card.grab());
                painter.end();
                savePixmap(shot, QStringLiteral("cards-read"));
            }
            card.hide();
        }
        window.showMainMenu();
    }

    if (window.emulatorMode()) {
        // Training: the header with the emulated VU, its type choice and every mode's pages
        // once the VU's values are in.
        if (waitFor([&window] { return window.state() == 2 && !window.statusText().isEmpty(); }, 30000))
            save(&window, QStringLiteral("training-header"));

        int disableIndex = 0;
        std::unique_ptr<QInputDialog> types = window.makeEmulatorTypeDialog(disableIndex);
        types->show();
        save(types.get(), QStringLiteral("training-emulator-type"));
        types.reset();

        struct Mode
        {
            QString name;
            void (Korvan::*enter)();
        };
        const QList<Mode> modes = {
            {QStringLiteral("configuration"), &Korvan::onConfigureClick},
            {QStringLiteral("firstturnon"), &Korvan::onFirstClick},
            {QStringLiteral("calibration"), &Korvan::onCalibrationClick},
        };
        calibrationview *view = window.view();
        for (const Mode &mode : modes) {
            if (window.state() != 2)
                break;
            (window.*mode.enter)();
            waitFor([view] { return view->jobType() == 0; }, 30000);
            // A signal page shows a recording read from the VU, with its bands.
            if (auto *signal =
                    qobject_cast<kvcalibrationimpulsedata *>(view->element(QStringLiteral("IMPULSE_DATA")))) {
                window.handleEvent(QStringLiteral("IMPULSE_DATA_READ"), 0, QString());
                if (waitFor(
                        [signal] { return signal->sampleCount() > 0 && !signal->samples().contains(0xFFFF); },
                        20000))
                    window.handleEvent(QStringLiteral("IMPULSE_DATA_CALC"), 0, QString());
            }
            if (TabWidget *tabs = view->tabs()) {
                for (int i = 0; i < tabs->count(); ++i) {
                    tabs->setCurrentIndex(i);
                    save(&window, QStringLiteral("training-%1-%2").arg(mode.name).arg(i));
                }
            } else {
                save(&window, QStringLiteral("training-%1").arg(mode.name));
            }
            window.onBackToMainMenu();
        }

        // The workshop tools over the calibration page: the W measurement while it counts,
        // the tyre calculator and the B6/B7 outputs.
        window.onCalibrationClick();
        waitFor([view] { return view->jobType() == 0; }, 30000);
        window.showMeasureDialog();
        if (CST_MeasureDlg *measure = window.measureDialog()) {
            measure->OnStartStopClick();
            waitFor([measure] { return measure->impulseCount() >= 25; }, 10000);
            save(measure, QStringLiteral("training-measure-running"));
            measure->OnStartStopClick();
            waitFor([measure] { return measure->impulseCount() >= 25; }, 3000);
            measure->OnAddClick();
            save(measure, QStringLiteral("training-measure-list"));
            measure->reject();
        }
        window.showTyreCalculator();
        if (calculatetyre_dlg *tyre = window.tyreDialog()) {
            save(tyre, QStringLiteral("training-tyre-calculator"));
            tyre->reject();
        }
        window.showB6B7Dialog();
        if (B6B7dialog *outputs = window.b6b7Dialog()) {
            save(outputs, QStringLiteral("training-b6b7"));
            outputs->reject();
        }
        window.onBackToMainMenu();

        // The impulse signal view with each waveform the emulated VU records, its bands found.
        for (int waveform = 0; waveform < 3; ++waveform) {
            kvcalibrationimpulsedata signalView(&window, nullptr, QString(), QString());
            ParameterValue record;
            record.type = TypeArray;
            record.raw = QByteArray(1, char(7)) + QByteArray(10, '\0');
            for (int i = 0; i < 5000; ++i) {
                const quint16 sample = emu_socket::impulseSample(waveform, i);
                record.raw.append(char(sample & 0xFF));
                record.raw.append(char(sample >> 8));
            }
            signalView.setValue(record);
            ParameterValue findBands;
            findBands.type = TypeUint32;
            findBands.value = 2;
            signalView.setValue(findBands);
            signalView.QWidget::resize(1280, 560);
            save(&signalView, QStringLiteral("training-impulse-view-%1").arg(waveform));
        }

        // The logo loader, and a firmware upload in progress as the header shows it.
        window.showLogoLoader();
        if (QDialog *logo = window.logoDialog()) {
            save(logo, QStringLiteral("training-logo-loader"));
            logo->reject();
        }
        if (TachoSocket *link = window.currentLink()) {
            window.UpdateResultSlot(42, 0, 0, link);
            save(&window, QStringLiteral("training-firmware-update"));
        }
    }

    // The start-up message about the calibration database, when there was one.
    if (QMessageBox *notice = window.databaseMessage())
        save(notice, QStringLiteral("database-message"));

    {
        // The progress window of "Check now", without asking any server.
        auto *checker = new autoupdateroutine(&window, UpdateServers{}, window.configFolder(),
                                              window.firmwareFolder(), nullptr);
        window.onSettingClick();
        checker->showProgress();
        settle();
        // The dialog is its own window: draw it centred over the page it was started from.
        QPixmap picture = window.grab();
        const QPixmap dialog = checker->progressWindow()->grab();
        QPainter painter(&picture);
        painter.drawPixmap((picture.width() - dialog.width()) / 2, (picture.height() - dialog.height()) / 2,
                           dialog);
        painter.end();
        savePixmap(picture, QStringLiteral("update-progress"));
        checker->updateCanceled();
    }
    if (logWindow)
        save(logWindow, QStringLiteral("log"));
    window.showMainMenu();
    return written;
}
