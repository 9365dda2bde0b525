// Renders the card screen with a card read to PNG files, in Russian and English, for a look by
// eye. The card is made by tools/vcard/gencard.py (made-up data) and stored as a read stores it.
//   korvan_shoot_cards <output folder> <images.rcc> <language folder> [width height]
// The size defaults to the page area the main window gives its screens at 1280 x 720. With
// KORVAN_SHOT_DB_FOLDER set, the card is also left stored in the database of that folder, so
// that the program's own screenshot mode shows it on its card page.
#include "cardinfo_dlg.h"
#include "database.h"
#include "languagetexts.h"
#include "pcscdprocess.h"
#include "smartcard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QScrollBar>
#include <QTableWidget>
#include <QDialog>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString out = args.at(1);
    QDir().mkpath(out);
    QResource::registerResource(args.at(2));
    const QSize size = args.size() > 5 ? QSize(args.at(4).toInt(), args.at(5).toInt()) : QSize(1280, 610);

    QTemporaryDir dir;
    const QString folder = qEnvironmentVariable("KORVAN_SHOT_DB_FOLDER", dir.path());
    QDir().mkpath(folder);
    database store([folder] { return folder; });
    const QString card = dir.filePath(u"card.bin"_s);
    PcscdProcess tools;
    // Both applications: twelve first-generation calibrations, four second-generation ones of
    // which one is also in the first.
    if (!tools.generateCard(card, {"--slots", "12", "--vrn-codepage", "5", "--vrn", "А123ВС77",
                                   "--gen2-slots", "4", "--gen2-shared", "1"})) {
        qWarning("%s", qPrintable(tools.errorString()));
        return 1;
    }
    QFile file(card);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();

    SmartCardContext context;
    context.establish();
    for (const QString language : {"ru", "en"}) {
        LanguageTexts::load(args.at(3) + u"/language_%1.txt"_s.arg(language));
        cardinfo_dlg page(store, context);
        page.storeDownload(bytes);
        page.resize(size);
        page.resetFilter(QDate(2026, 12, 31));
        page.show();
        QApplication::processEvents();
        page.grab().save(QDir(out).filePath(u"%1-cards.png"_s.arg(language)));
        // The last columns: generation and the second-generation fields.
        auto *table = page.findChild<QTableWidget *>(u"calibrations"_s);
        table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
        QApplication::processEvents();
        page.grab().save(QDir(out).filePath(u"%1-cards-gen2.png"_s.arg(language)));
        table->horizontalScrollBar()->setValue(0);
        // The reconciliation: no calibration files in this folder, so every one is listed.
        page.findChild<QPushButton *>(u"reconcile"_s)->click();
        QApplication::processEvents();
        if (auto *view = page.findChild<QDialog *>(u"cardreconcileview"_s)) {
            QApplication::processEvents();
            view->grab().save(QDir(out).filePath(u"%1-cards-reconcile.png"_s.arg(language)));
            view->close();
        }
        // The look while a card is read.
        page.readingProcess(0);
        page.findChild<QPushButton *>(u"startstop"_s)->setText(translate(u"$CR_STOP"_s));
        auto *progress = page.findChild<QProgressBar *>(u"progressBar"_s);
        progress->setValue(62);
        progress->show();
        QApplication::processEvents();
        page.grab().save(QDir(out).filePath(u"%1-cards-reading.png"_s.arg(language)));
    }
    return 0;
}
