// Renders the settings screen, the calibrations list and the customer templates dialog to
// PNG files for a look by eye (the templates also with the pointer resting on an address), with sample
// workshop data in a temporary folder.
//   korvan_shoot_screens <output folder> [images.rcc] [language file]
// The pictures live in the main program's resources; pass them as a binary resource file
// (rcc -binary) to see the icons.
#include "appsettings.h"
#include "database.h"
#include "database_companies.h"
#include "database_dlg.h"
#include "languagetexts.h"
#include "settings_dlg.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const QString out = args.at(1);
    QDir().mkpath(out);
    if (args.size() > 2)
        QResource::registerResource(args.at(2));
    if (args.size() > 3)
        LanguageTexts::load(args.at(3));

    QTemporaryDir dir;
    const QString folder = dir.path();
    database store([folder] { return folder; }, nullptr, nullptr, u"shots"_s);
    const QDate today = QDate::currentDate();
    const QStringList names = {u"ООО «Северные перевозки»"_s, u"ИП Кузнецов А. В."_s, u"АО Транссервис"_s};
    store.beginTransaction();
    for (int i = 0; i < 40; ++i) {
        calibrationrecord r{i % 4 ? u"З-%1"_s.arg(1200 + i) : QString(),
                            names.at(i % 3),
                            u"А%1ВС77"_s.arg(100 + i, 3, 10, QLatin1Char('0')),
                            qint32(today.addDays(-i * 3).startOfDay().toSecsSinceEpoch() + 36000),
                            qint32(today.addDays(-i * 3).addYears(2).startOfDay().toSecsSinceEpoch()),
                            i % 2 ? u"Иванов И. И."_s : u"Петров П. П."_s,
                            u"x/y/%1.clb"_s.arg(i),
                            0,
                            i % 5 ? 1 : 0};
        store.addCalibration(r, true);
    }
    for (int i = 0; i < 3; ++i) {
        customerrecord c{names.at(i),
                         u"г. Москва, ул. Ленина, д. %1"_s.arg(i + 1),
                         u"+7 900 123-45-6%1"_s.arg(i),
                         u"КАМАЗ"_s,
                         u"5490"_s,
                         0};
        store.addCustomer(c);
    }
    store.commitTransaction();

    AppSettings settings;
    settings.ownerName = u"ООО «Тахограф-Сервис»"_s;
    settings.ownerAddress = u"г. Москва, Промышленная ул., д. 12"_s;
    settings.ownerFbuNumber = u"0042"_s;
    settings.printerCert = u"HP LaserJet Pro M404"_s;
    settings.printerNakleika = AppSettings::defaultStickerPrinter();
    settings.calibrationFolder = QDir::toNativeSeparators(QDir::homePath() + u"/Documents/Korvan3"_s);
    settings.masters = {u"Иванов Иван Иванович"_s, u"Петров Пётр Петрович"_s};

    QImage emblem(900, 150, QImage::Format_RGB32);
    emblem.fill(QColor(0x1f, 0x4e, 0x79));
    {
        QPainter p(&emblem);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(70);
        p.setFont(f);
        p.drawText(emblem.rect(), Qt::AlignCenter, u"ТАХОГРАФ-СЕРВИС"_s);
    }

    const QSize size(1280, 720);
    settings_dlg settingsScreen(settings);
    settingsScreen.resize(size);
    settingsScreen.refresh(emblem, QImage());
    settingsScreen.show();
    QApplication::processEvents();
    settingsScreen.grab().save(out + u"/settings.png"_s);
    // The whole scrolled content, to see the lower groups too.
    if (QWidget *contents = settingsScreen.findChild<QWidget *>(u"scrollAreaWidgetContents"_s))
        contents->grab().save(out + u"/settings_contents.png"_s);

    // A calibration folder that cannot be created: the reason over the screen.
    QFile blocker(folder + u"/afile"_s);
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    if (auto *field = settingsScreen.findChild<QLineEdit *>(u"calibration_folder"_s))
        field->setText(folder + u"/afile/Korvan3"_s);
    if (auto *save = settingsScreen.findChild<QPushButton *>(u"save"_s))
        save->click();
    QApplication::processEvents();
    if (auto *box = settingsScreen.findChild<QMessageBox *>(u"folderProblem"_s)) {
        box->grab().save(out + u"/settings_folder_problem.png"_s);
        box->close();
    }

    database_dlg list(store);
    list.resize(size);
    list.resetFilter(today);
    list.show();
    QApplication::processEvents();
    list.grab().save(out + u"/database_list.png"_s);

    database_companies templates(store);
    templates.show();
    QApplication::processEvents();
    templates.grab().save(out + u"/templates.png"_s);
    // The pointer resting on a cut address: the whole screen, so that the tip shows too.
    if (auto *customers = templates.findChild<QTableWidget *>(u"customers"_s);
        customers && customers->item(0, 1)) {
        const QPoint at = customers->visualItemRect(customers->item(0, 1)).center();
        QHelpEvent hover(QEvent::ToolTip, at, customers->viewport()->mapToGlobal(at));
        QApplication::sendEvent(customers->viewport(), &hover);
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
        templates.screen()->grabWindow(0).save(out + u"/templates_hover.png"_s);
    }
    return 0;
}
