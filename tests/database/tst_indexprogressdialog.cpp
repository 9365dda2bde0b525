// The busy window of the re-indexing: shown modal with its label and no way to cancel or
// close, gone afterwards; driven by a real re-index.
#include "calibrationfile.h"
#include "database.h"
#include "indexprogressdialog.h"

#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Looks through every widget of the application, so the test finds the dialog that
// indexprogressdialog creates without reaching into it. An empty result means the dialog was
// destroyed, since allWidgets also lists hidden widgets.
QList<QProgressDialog *> progressDialogs()
{
    QList<QProgressDialog *> found;
    for (QWidget *w : QApplication::allWidgets())
        if (auto *dialog = qobject_cast<QProgressDialog *>(w))
            found.append(dialog);
    return found;
}

} // namespace

class tst_indexprogressdialog final : public QObject
{
    Q_OBJECT

  private slots:
    void window()
    {
        QWidget mainWindow;
        indexprogressdialog progress(&mainWindow);
        progress.indexingStarted(u"Индексирование базы данных"_s);
        const QList<QProgressDialog *> dialogs = progressDialogs();
        QCOMPARE(dialogs.size(), 1);
        QProgressDialog *dialog = dialogs.first();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->labelText(), u"Индексирование базы данных"_s);
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->maximum(), 0); // indefinite
        // No buttons means the user has no cancel button to press.
        QVERIFY(dialog->findChildren<QPushButton *>().isEmpty());
        QVERIFY(!(dialog->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(dialog->parentWidget(), &mainWindow);
        // Reports a file before finishing, as a real index run does.
        progress.fileIndexed();
        progress.indexingFinished();
        QVERIFY(progressDialogs().isEmpty());
    }

    void duringReindex()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(u"a/b"_s));
        calibrationfile file;
        file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), u"X"_s, 0);
        QVERIFY(file.save(dir.filePath(u"a/b/x.clb"_s)));
        QWidget mainWindow;
        indexprogressdialog progress(&mainWindow);
        const QString folder = dir.path();
        // The database is given the folder through a lambda and the progress window as its index
        // listener. Opening it triggers the first index run.
        database store([folder] { return folder; }, nullptr, &progress, u"t"_s);
        QVERIFY(store.indexedAtOpen());
        // The index at open has already finished, so its window has gone by the time the
        // constructor returns.
        QVERIFY(progressDialogs().isEmpty());
        // Re-indexing finds the single file that has a vehicle number.
        QCOMPARE(store.indexDatabase(), 1);
    }
};

QTEST_MAIN(tst_indexprogressdialog)
#include "tst_indexprogressdialog.moc"
