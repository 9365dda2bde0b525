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
    if (!tools.generateCard(card, {"--slots", "12", "--vrn-codepage", "5", "--vrn", "А123ВС77"})) {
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
