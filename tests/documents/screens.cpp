// Not a test: shows the documents form with the sample calibration file (in Russian by default), as the
// main window does (1280 x 720, font pixel size 20), and saves the form, its lower half and the
// two print previews as PNG pictures for review.
//   documents_screens OUTFOLDER [LANGUAGE]   (under xvfb-run, or with QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include "appsettings.h"
#include "documentpainters.h"
#include "documents_dlg.h"
#include "languagetexts.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QFont font = QApplication::font();
    font.setPixelSize(20);
    QApplication::setFont(font);
    if (argc < 2) {
        QTextStream(stderr) << "usage: documents_screens OUTFOLDER [en|ru]\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // The language: "ru" unless a second argument names another.
    LanguageTexts::load(
        languageResourcePath(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("ru")));

    QTemporaryDir dir;
    const QString document = dir.filePath(QStringLiteral("sample.clb"));
    QFile::copy(QStringLiteral(SAMPLE_DOCUMENT), document);

    AppSettings settings;
    settings.ownerName = QStringLiteral("ООО «Тахосервис Север»");
    settings.ownerAddress = QStringLiteral("г. Вологда, ул. Ленина, д. 1");
    settings.ownerCode = QStringLiteral("RUS0042");
    settings.calibrationFolder = dir.path();
    settings.masters =
        QStringList{QStringLiteral("Петров Иван Сергеевич"), QStringLiteral("Сидоров Алексей Петрович")};
    const QImage emblem(QStringLiteral(":/data/images/logo.png"));

    DocumentsEnvironment env;
    env.settings = &settings;
    env.certificateEmblem = [emblem] { return emblem; };
    env.stickerEmblem = [emblem] { return emblem; };
    documents_dlg form(std::move(env));
    form.openDocument(document);
    form.prepareDocument(false, true);
    form.resize(1280, 640); // the page below the window's header bar
    form.show();
    QTest::qWait(200);
    QStringList written;
    auto save = [&](QWidget &w, const QString &name) {
        const QString path = out + QLatin1Char('/') + name;
        if (w.grab().save(path))
            written << path;
    };
    save(form, QStringLiteral("documents_ru.png"));
    if (auto *scroll = form.findChild<QScrollArea *>()) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTest::qWait(100);
        save(form, QStringLiteral("documents_ru_bottom.png"));
    }

    // The two previews as the buttons open them, on a PDF printer so that no printer is needed.
    for (const bool sticker : {false, true}) {
        QPrinter printer(sticker ? QPrinter::PrinterResolution : QPrinter::ScreenResolution);
        documents_dlg::choosePrinter(printer, QString(), sticker, dir.filePath(QStringLiteral("x.pdf")));
        printer.setOutputFormat(QPrinter::PdfFormat);
        QPrintPreviewDialog preview(&printer, &form);
        preview.setWindowTitle(translate(sticker ? QStringLiteral("$DOC_BUTTON_Sticker")
                                                 : QStringLiteral("$DOC_BUTTON_Certificate")));
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &form,
                         sticker ? &documents_dlg::paintRequested_Label
                                 : &documents_dlg::paintRequested_Certificate);
        preview.resize(sticker ? 1200 : 900, sticker ? 400 : 1100);
        preview.show();
        QTest::qWait(300);
        save(preview, sticker ? QStringLiteral("preview_sticker_ru.png")
                              : QStringLiteral("preview_certificate_ru.png"));
        preview.close();
    }
    for (const QString &path : written)
        QTextStream(stdout) << path << "\n";
    return written.isEmpty() ? 1 : 0;
}
