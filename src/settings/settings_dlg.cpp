/*
 * A settings page that edits the shared AppSettings through working copies. The constructor builds
 * the form, adds a label for training files and wires every button. loadFromMain fills the simple
 * fields. refresh, run when the page opens, takes copies of the emblems, the account and the
 * masters. save checks the calibration folder and moves the database before it copies anything
 * back, then emits its signals in a fixed order and returns to the main menu. exit reloads the
 * simple fields, so unsaved edits there are dropped.
 */
#include "settings_dlg.h"
#include "ui_settings_dlg.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QTableWidgetItem>
#include <QTemporaryFile>
#include <QUrl>
#include <QVBoxLayout>

#include "appsettings.h"
#include "database.h"
#include "korvanconf.h"
#include "languagetexts.h"
#include "version.h"
#include "widgettexts.h"

namespace {

// The preview limit. An image wider than 600 pixels is scaled to fit inside 600x100 and keeps its
// aspect ratio. A narrower image is shown at full size, even when it is taller than 100.
constexpr int PreviewWidth = 600;
constexpr int PreviewHeight = 100;

// The starting text of a new master row. save keeps any row whose text is not empty, so this text
// is stored as a master if the user leaves it as it is.
QString placeholderMaster()
{
    return translate(QStringLiteral("$L_O_masterplaceholder"));
}

// Whether folder is the application folder or lies below it. A plain substring test would
// also refuse unrelated folders whose path happens to contain the application path.
bool isInsideFolder(const QString &folder, const QString &parent)
{
    // When no application folder has been set, no folder is refused.
    if (parent.isEmpty())
        return false;
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    // Example: folder "C:\Prog\App\cal" against parent "C:/Prog/App/". Both are cleaned, so the
    // parent loses its trailing slash and then gets it back below. "C:/Prog/App/cal" starts with
    // "C:/Prog/App/", so the result is true. "C:/Prog/AppData" does not start with it, so that
    // folder passes.
    const QString f = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    QString p = QDir::cleanPath(QDir::fromNativeSeparators(parent));
    if (f.compare(p, cs) == 0)
        return true;
    // The trailing slash makes the prefix test match whole path parts only. With a parent of "/",
    // every absolute folder counts as inside.
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return f.startsWith(p, cs);
}

// The folder exists afterwards and a file can be written in it.
bool usableFolder(const QString &folder)
{
    // mkpath also succeeds for a folder that already exists. isDir then rejects a path that names
    // a file.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return false;
    // Opening the probe creates a real file with a random suffix. QTemporaryFile deletes it when
    // probe goes out of scope.
    QTemporaryFile probe(folder + QStringLiteral("/.korvan-write-test-XXXXXX"));
    return probe.open();
}

} // namespace

// The order of setup matters. The language items must exist before loadFromMain looks up the
// stored code. retranslate comes last and fills in the item texts and the captions.
settings_dlg::settings_dlg(AppSettings &settings, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::settings_dlg>()), m_settings(settings)
{
    ui->setupUi(this);

    // The box stays hidden but is still loaded and read back. Save therefore stores the existing
    // value unchanged.
    ui->disablebluetoothonexit->hide();

    // Where a training run leaves its files, under the training switch.
    m_trainingFiles = new QLabel(ui->additional_groupBox);
    m_trainingFiles->setObjectName(QStringLiteral("training_files"));
    m_trainingFiles->setWordWrap(true);
    m_trainingFiles->setTextFormat(Qt::RichText);
    m_trainingFiles->setOpenExternalLinks(true);
    m_trainingFiles->setContentsMargins(24, 0, 0, 0);
    // The label goes directly under the emulationmode switch. updateTrainingTexts keeps it hidden
    // until a config folder is known.
    ui->verticalLayout_additional->insertWidget(ui->verticalLayout_additional->indexOf(ui->emulationmode) + 1,
                                                m_trainingFiles);

    // Each item gets its code as data and an empty text. retranslate sets the texts by index, so
    // it relies on the same order from languageCodes.
    for (const QString &code : languageCodes())
        ui->language->addItem(QString(), code);

    ui->masterlist->horizontalHeader()->setStretchLastSection(false);
    // The viewport filter keeps the single column as wide as the table on resize. The syncemail
    // filter turns a click into the account dialog.
    ui->masterlist->viewport()->installEventFilter(this);
    ui->syncemail->installEventFilter(this);

    connect(ui->pushButton, &QPushButton::clicked, this, &settings_dlg::addMaster);
    connect(ui->pushButton_2, &QPushButton::clicked, this, &settings_dlg::delMaster);
    connect(ui->printer_cert_b, &QPushButton::clicked, this, &settings_dlg::findPrinter1);
    connect(ui->printer_nakleika_b, &QPushButton::clicked, this, &settings_dlg::findPrinter2);
    connect(ui->calibration_folder_b, &QPushButton::clicked, this, &settings_dlg::setCalibrationFolder);
    connect(ui->pushButton_8, &QPushButton::clicked, this, &settings_dlg::setCertImage);
    connect(ui->pushButton_9, &QPushButton::clicked, this, &settings_dlg::setStickerImage);
    connect(ui->save, &QPushButton::clicked, this, &settings_dlg::save);
    connect(ui->exit, &QPushButton::clicked, this, &settings_dlg::exit);
    connect(ui->owner_fbunumber, &QLineEdit::editingFinished, this, &settings_dlg::fbuNumberEdited);
    connect(ui->pushButton_10, &QPushButton::clicked, this, &settings_dlg::delCertImage);
    connect(ui->pushButton_11, &QPushButton::clicked, this, &settings_dlg::delStickerImage);
    connect(ui->indexdatabase, &QPushButton::clicked, this, &settings_dlg::indexDatabse);
    connect(ui->syncaccountchange, &QPushButton::clicked, this, &settings_dlg::onDbloginddialogClicked);
    connect(ui->syncnow, &QPushButton::clicked, this, &settings_dlg::syncNow);
    connect(ui->checkforupdatesnow, &QPushButton::clicked, this, &settings_dlg::checkForUpdates);
    connect(ui->version_label, &QLabel::linkActivated, this, &settings_dlg::linkActivated);

    fitMastersColumn();
    loadFromMain();
    retranslate();
}

settings_dlg::~settings_dlg() = default;

QStringList settings_dlg::languageCodes()
{
    return {QStringLiteral("ru"), QStringLiteral("en")};
}

void settings_dlg::setConfigFolder(const QString &folder)
{
    m_configFolder = folder;
    updateTrainingTexts();
}

void settings_dlg::loadFromMain()
{
    ui->owner_name->setText(m_settings.ownerName);
    ui->owner_address->setText(m_settings.ownerAddress);
    ui->owner_fbunumber->setText(m_settings.ownerFbuNumber);
    ui->printer_cert->setText(m_settings.printerCert);
    ui->printer_nakleika->setText(m_settings.printerNakleika);
    ui->calibration_folder->setText(m_settings.calibrationFolder);
    ui->checkallcomports->setChecked(m_settings.checkAllComPorts != 0);
    ui->disablebluetoothonexit->setChecked(m_settings.disableBluetoothOnExit != 0);
    ui->autosync->setChecked(m_settings.autoSync != 0);
    // During a training run the switch shows on and is locked, whatever the stored value is.
    ui->emulationmode->setChecked(m_settings.emulationMode != 0 || m_trainingRun);
    ui->emulationmode->setEnabled(!m_trainingRun);
    ui->checkforupdates->setChecked(m_settings.checkForUpdates != 0);
    // A stored code the list does not offer (a hand-edited file) shows no language and is
    // kept by Save.
    ui->language->setCurrentIndex(ui->language->findData(m_settings.language));
}

void settings_dlg::refresh(const QImage &certImage, const QImage &stickerImage)
{
    fitMastersColumn();
    // Cleared on each opening, so save writes emblem files only when they were changed since then.
    imagesChanged = false;
    m_certImage = certImage;
    m_stickerImage = stickerImage;
    showPreview(ui->certimage, m_certImage);
    showPreview(ui->stickerimage, m_stickerImage);

    // Working copies of the account. updateSyncGroup compares email with the stored account to
    // decide what to show.
    email = m_settings.accessEmail;
    token = m_settings.accessToken;
    ui->syncemail->setText(email);
    updateSyncGroup();

    // Setting the row count to zero first drops the items from the last opening before the stored
    // masters are filled in.
    ui->masterlist->setRowCount(0);
    ui->masterlist->setRowCount(int(m_settings.masters.size()));
    for (int row = 0; row < m_settings.masters.size(); ++row)
        ui->masterlist->setItem(row, 0, new QTableWidgetItem(m_settings.masters.at(row)));
}

void settings_dlg::retranslate()
{
    // The generic widget translation runs first, and the explicit texts below then replace it.
    translateWidgetTexts(this);
    ui->groupBox->setTitle(translate(QStringLiteral("$LABEL_OPTIONS_groupBox")));
    ui->owner_name_l->setText(translate(QStringLiteral("$LABEL_OPTIONS_label")));
    ui->owner_address_l->setText(translate(QStringLiteral("$LABEL_OPTIONS_label_2")));
    ui->owner_fbunumber_l->setText(translate(QStringLiteral("$LABEL_OPTIONS_label_4")));
    ui->printer_cert_l->setText(translate(QStringLiteral("$LABEL_OPTIONS_label_5")));
    ui->printer_nakleika_l->setText(translate(QStringLiteral("$LABEL_OPTIONS_label_6")));
    ui->calibration_folder_l->setText(translate(QStringLiteral("$LABEL_OPTIONS_label_7")));
    ui->images_groupBox->setTitle(translate(QStringLiteral("$LABEL_OPTIONS_groupBox_2")));
    ui->label_8->setText(translate(QStringLiteral("$LABEL_OPTIONS_label_8")));
    ui->label_10->setText(translate(QStringLiteral("$LABEL_OPTIONS_label_10")));
    ui->masters_groupBox->setTitle(translate(QStringLiteral("$LABEL_OPTIONS_groupBox_3")));
    ui->additional_groupBox->setTitle(translate(QStringLiteral("$L_O_additional")));
    ui->checkallcomports->setText(translate(QStringLiteral("$L_O_checkallcomports")));
    ui->disablebluetoothonexit->setText(translate(QStringLiteral("$L_O_disablebluetoothonexit")));
    ui->save->setText(translate(QStringLiteral("$LABEL_OPTIONS_save")));
    ui->exit->setText(translate(QStringLiteral("$LABEL_OPTIONS_exit")));

    const QString prefix = translate(QStringLiteral("$L_FBUNumberPrefix"));
    ui->label_FBUNumberPrefix->setText(prefix + QLatin1Char(' '));
    // With an empty prefix the label is hidden. save uses the same translated prefix to build
    // ownerCode.
    ui->label_FBUNumberPrefix->setVisible(!prefix.isEmpty());

    // The link target "hardware" is what linkActivated looks for. The link text is HTML-escaped
    // because the label shows rich text.
    ui->version_label->setText(korvanVersionText() +
                               QStringLiteral(" <a href=\"hardware\" style=\"color: orange;\">%1</a>")
                                   .arg(translate(QStringLiteral("$L_O_firmwarelink")).toHtmlEscaped()));

    ui->sync_group->setTitle(translate(QStringLiteral("$L_O_SYNC_group")));
    ui->language_l_2->setText(translate(QStringLiteral("$L_O_SYNC_account")));
    ui->syncemail->setPlaceholderText(translate(QStringLiteral("$L_O_SYNC_noaccount")));
    ui->syncaccountchange->setText(translate(QStringLiteral("$L_O_SYNC_change")));
    ui->sync_site_l->setText(translate(QStringLiteral("$L_O_SYNC_site")));
    ui->sync_last_l->setText(translate(QStringLiteral("$L_O_SYNC_last")));
    ui->syncnow->setText(translate(QStringLiteral("$L_O_SYNC_now")));
    ui->autosync->setText(translate(QStringLiteral("$L_O_SYNC_auto")));
    // The web site where the workshop's account is registered, as the account dialog names
    // it; without one, the service's address.
    QString site = korvanconf::text(QStringLiteral("sync/site_name"));
    // Falls back to the host part of the service URL. When both are empty, the "nosite" text is
    // shown.
    if (site.isEmpty())
        site = QUrl(korvanconf::text(QStringLiteral("sync/base_url"))).host();
    ui->sync_site->setText(site.isEmpty() ? translate(QStringLiteral("$L_O_SYNC_nosite")) : site);
    updateSyncGroup();

    ui->language_group->setTitle(translate(QStringLiteral("$L_O_language_group")));
    ui->language_l->setText(translate(QStringLiteral("$LABEL_OPTIONS_label_9")));
    const QStringList codes = languageCodes();
    // The items are named by index, in the order that languageCodes gives and that the constructor
    // used.
    for (int i = 0; i < codes.size(); ++i)
        ui->language->setItemText(i, translate(QStringLiteral("$L_O_language_") + codes.at(i)));
    ui->language_note->setText(translate(QStringLiteral("$L_O_language_note")));

    updateTrainingTexts();
}

void settings_dlg::updateSyncGroup()
{
    // Example: stored "a@x", and the account dialog has set "b@y". saved is false, so the button
    // is disabled and the "savefirst" line is added. It becomes true only after save stores "b@y".
    const bool saved = !m_settings.accessEmail.isEmpty() && email == m_settings.accessEmail;
    ui->syncnow->setEnabled(saved && !m_syncRunning);
    QString last;
    // Order of precedence: a running sync, then "never" for a time of 0 or less, then the time.
    // The time carries the failure count when some files failed.
    if (m_syncRunning)
        last = translate(QStringLiteral("$L_O_SYNC_running"));
    else if (m_lastSyncTime <= 0)
        last = translate(QStringLiteral("$L_O_SYNC_never"));
    else {
        const QString when =
            QDateTime::fromSecsSinceEpoch(m_lastSyncTime).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        // The failure text takes the formatted time as %1 and the count of failed files as %2.
        last = m_lastSyncFailed > 0
                   ? translate(QStringLiteral("$L_O_SYNC_lastfailed")).arg(when).arg(m_lastSyncFailed)
                   : when;
    }
    // An account chosen here synchronises once it is saved: until then the client holds the
    // old one (or none).
    if (!email.isEmpty() && email != m_settings.accessEmail)
        last += QLatin1Char('\n') + translate(QStringLiteral("$L_O_SYNC_savefirst"));
    ui->sync_last->setText(last);
}

void settings_dlg::setLastSync(qint64 time, int failed)
{
    m_lastSyncTime = time;
    m_lastSyncFailed = failed;
    updateSyncGroup();
}

void settings_dlg::setSyncRunning(bool running)
{
    m_syncRunning = running;
    updateSyncGroup();
}

void settings_dlg::syncNow()
{
    // Repeats the checks that enable the button, because the slot can also be called directly.
    if (m_settings.accessEmail.isEmpty() || email != m_settings.accessEmail || m_syncRunning)
        return;
    emit syncNowRequested();
}

void settings_dlg::setTrainingRun(bool training)
{
    m_trainingRun = training;
    // Same rule as in loadFromMain. It is repeated because this may be called after the fields
    // were loaded.
    ui->emulationmode->setChecked(m_settings.emulationMode != 0 || m_trainingRun);
    ui->emulationmode->setEnabled(!m_trainingRun);
    updateTrainingTexts();
}

void settings_dlg::updateTrainingTexts()
{
    QString caption = translate(QStringLiteral("$L_O_training"));
    if (m_trainingRun)
        caption += QLatin1Char(' ') + translate(QStringLiteral("$L_O_training_run"));
    ui->emulationmode->setText(caption);
    if (!m_trainingFiles)
        return;
    // Training files stay out of the workshop's records, in the config folder, which a file
    // manager hides: the screen names it and opens it.
    const QString folder = QDir::toNativeSeparators(m_configFolder);
    // The link target is the folder as a fully encoded file URL. The visible text is the native
    // path, HTML-escaped.
    const QString link =
        QStringLiteral("<a href=\"%1\">%2</a>")
            .arg(QUrl::fromLocalFile(m_configFolder).toString(QUrl::FullyEncoded), folder.toHtmlEscaped());
    m_trainingFiles->setText(translate(QStringLiteral("$L_O_training_files")).arg(link));
    // Hidden while no config folder is known.
    m_trainingFiles->setVisible(!m_configFolder.isEmpty());
}

QString settings_dlg::normalisedFbuNumber(const QString &text)
{
    bool ok = false;
    // Examples: " 42 " gives "0042". "12345", "-3" and "abc" all give "0000", because a failed
    // parse or a value out of range becomes 0 before padding.
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    const uint number = (ok && value >= 0 && value <= 9999) ? uint(value) : 0u;
    return QString::asprintf("%04u", number);
}

void settings_dlg::addMaster()
{
    // Appends a row holding the placeholder, selects it and opens the editor on it at once.
    const int row = ui->masterlist->rowCount();
    ui->masterlist->insertRow(row);
    auto *item = new QTableWidgetItem(placeholderMaster());
    ui->masterlist->setItem(row, 0, item);
    ui->masterlist->setCurrentItem(item);
    ui->masterlist->editItem(item);
}

void settings_dlg::delMaster()
{
    const QList<QTableWidgetItem *> selected = ui->masterlist->selectedItems();
    if (selected.isEmpty())
        return;
    // Removes one row per click: the row of the first item that selectedItems returns, even when
    // several are selected.
    ui->masterlist->removeRow(selected.first()->row());
}

void settings_dlg::findPrinter1()
{
    choosePrinter(true);
}

void settings_dlg::findPrinter2()
{
    choosePrinter(false);
}

void settings_dlg::choosePrinter(bool certificate)
{
    QLineEdit *field = certificate ? ui->printer_cert : ui->printer_nakleika;
    QPrinter printer;
    // The printer dialog starts on the printer already in the field. A new name is taken only when
    // the dialog is accepted with a non-empty name.
    if (!field->text().isEmpty())
        printer.setPrinterName(field->text());
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(translate(certificate ? QStringLiteral("$L_O_printer_cert")
                                                : QStringLiteral("$L_O_printer_sticker")));
    if (dialog.exec() == QDialog::Accepted && !printer.printerName().isEmpty())
        field->setText(printer.printerName());
}

void settings_dlg::setCalibrationFolder()
{
    // The dialog opens over the parent window when there is one, starting at the folder currently
    // in the field.
    const QString chosen = QFileDialog::getExistingDirectory(
        parentWidget() ? parentWidget() : this, translate(QStringLiteral("$L_O_choosefolder")),
        ui->calibration_folder->text(), QFileDialog::ShowDirsOnly);
    acceptCalibrationFolder(chosen);
}

bool settings_dlg::acceptCalibrationFolder(const QString &chosen)
{
    // An empty string means the dialog was cancelled.
    if (chosen.isEmpty())
        return false;
    // The program's own folder is replaced on every update: calibrations kept there would
    // be lost, so such a folder is refused silently.
    if (isInsideFolder(chosen, m_appFolder))
        return false;
    // The field shows native separators. save converts them back before it uses the path.
    ui->calibration_folder->setText(QDir::toNativeSeparators(chosen));
    return true;
}

void settings_dlg::setCertImage()
{
    chooseImage(true);
}

void settings_dlg::setStickerImage()
{
    chooseImage(false);
}

void settings_dlg::chooseImage(bool certificate)
{
    const QString file = QFileDialog::getOpenFileName(
        parentWidget() ? parentWidget() : this,
        translate(certificate ? QStringLiteral("$L_O_image_cert") : QStringLiteral("$L_O_image_sticker")),
        QDir::homePath(), translate(QStringLiteral("$L_O_image_filter")));
    acceptImage(file, certificate);
}

bool settings_dlg::acceptImage(const QString &file, bool certificate)
{
    if (file.isEmpty())
        return false;
    QImage image;
    // A file that fails to load or has no area returns false. The working copy, the preview and
    // imagesChanged then stay as they were.
    if (!image.load(file) || image.width() == 0 || image.height() == 0)
        return false;
    (certificate ? m_certImage : m_stickerImage) = image;
    showPreview(certificate ? ui->certimage : ui->stickerimage, image);
    imagesChanged = true;
    return true;
}

void settings_dlg::delCertImage()
{
    deleteImage(true);
}

void settings_dlg::delStickerImage()
{
    deleteImage(false);
}

void settings_dlg::deleteImage(bool certificate)
{
    (certificate ? m_certImage : m_stickerImage) = QImage();
    (certificate ? ui->certimage : ui->stickerimage)->clear();
    imagesChanged = true;
}

void settings_dlg::showPreview(QLabel *label, const QImage &image)
{
    if (image.isNull()) {
        label->clear();
        return;
    }
    // The width alone decides whether an image is scaled.
    if (image.width() <= PreviewWidth) {
        label->setPixmap(QPixmap::fromImage(image));
        return;
    }
    label->setPixmap(QPixmap::fromImage(
        image.scaled(PreviewWidth, PreviewHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void settings_dlg::fbuNumberEdited()
{
    ui->owner_fbunumber->setText(normalisedFbuNumber(ui->owner_fbunumber->text()));
}

void settings_dlg::save()
{
    // The calibration folder first: when it cannot be used, nothing is saved and the screen
    // stays open with the reason. Saves pass absolute paths to the database, so a relative
    // folder is made absolute here, once.
    QString newFolder = ui->calibration_folder->text().trimmed();
    if (!newFolder.isEmpty()) {
        newFolder = QDir::cleanPath(QDir(QDir::fromNativeSeparators(newFolder)).absolutePath());
        if (!usableFolder(newFolder)) {
            showFolderProblem(translate(QStringLiteral("$MSG_CalibrationFolderUnusable"))
                                  .arg(QDir::toNativeSeparators(newFolder)));
            return;
        }
        QString why;
        QString inTheWay;
        // Moves the database from the stored folder to the new one. On failure, a non-empty
        // inTheWay names a database already in the target, and otherwise why gives the reason.
        // Both paths return before any setting changes. With no database set, the folder is taken
        // without a move.
        if (m_database &&
            !m_database->moveDatabase(m_settings.calibrationFolder, newFolder, &why, &inTheWay)) {
            if (!inTheWay.isEmpty())
                showFolderProblem(translate(QStringLiteral("$MSG_DatabaseInTarget"))
                                      .arg(QDir::toNativeSeparators(newFolder),
                                           QDir::toNativeSeparators(inTheWay),
                                           QDir::toNativeSeparators(m_settings.calibrationFolder)));
            else
                showFolderProblem(translate(QStringLiteral("$MSG_DatabaseNotMoved"))
                                      .arg(QDir::toNativeSeparators(newFolder), why,
                                           QDir::toNativeSeparators(m_settings.calibrationFolder)));
            return;
        }
        // The new folder is stored only after the move has succeeded.
        m_settings.calibrationFolder = newFolder;
    }

    // A number typed and saved without leaving the field is stored in its checked form too.
    fbuNumberEdited();

    m_settings.ownerName = ui->owner_name->text();
    m_settings.ownerAddress = ui->owner_address->text();
    m_settings.ownerFbuNumber = ui->owner_fbunumber->text();
    // The workshop code is the current language's prefix followed by the checked number, for
    // example prefix + "0042".
    m_settings.ownerCode = translate(QStringLiteral("$L_FBUNumberPrefix")) + m_settings.ownerFbuNumber;

    m_settings.printerCert = ui->printer_cert->text();
    m_settings.printerNakleika = ui->printer_nakleika->text();

    m_settings.checkAllComPorts = ui->checkallcomports->isChecked() ? 1 : 0;
    m_settings.disableBluetoothOnExit = ui->disablebluetoothonexit->isChecked() ? 1 : 0;
    // Emitted on every save while the option is on, ahead of the other signals.
    if (m_settings.checkAllComPorts)
        emit rescanPortsRequested();

    if (imagesChanged) {
        // The main window gets the images before the files are written. A null image has height 0,
        // so its file is removed instead of saved.
        emit emblemsSaved(m_certImage, m_stickerImage);
        if (!m_configFolder.isEmpty()) {
            const QString certPath = SettingsFile::certificateEmblemPath(m_configFolder);
            const QString stickerPath = SettingsFile::stickerEmblemPath(m_configFolder);
            if (m_certImage.height() != 0)
                m_certImage.save(certPath, "PNG");
            else
                QFile::remove(certPath);
            if (m_stickerImage.height() != 0)
                m_stickerImage.save(stickerPath, "PNG");
            else
                QFile::remove(stickerPath);
        }
        imagesChanged = false;
    }

    // Missing and empty rows are left out, and the table order is kept.
    QStringList masters;
    for (int row = 0; row < ui->masterlist->rowCount(); ++row) {
        const QTableWidgetItem *item = ui->masterlist->item(row, 0);
        if (item && !item->text().isEmpty())
            masters.append(item->text());
    }
    m_settings.masters = masters;

    // The account is stored and announced on every save, even when it is unchanged.
    m_settings.accessEmail = email;
    m_settings.accessToken = token;
    emit accountSaved(email, token);

    m_settings.autoSync = ui->autosync->isChecked() ? 1 : 0;
    if (!m_trainingRun) // the box shows this run's training, not the stored choice
        m_settings.emulationMode = ui->emulationmode->isChecked() ? 1 : 0;
    m_settings.checkForUpdates = ui->checkforupdates->isChecked() ? 1 : 0;
    // Stored for the next start; this run keeps its texts.
    if (ui->language->currentIndex() >= 0)
        m_settings.language = ui->language->currentData().toString();

    // Emitted only after every field is copied, so the written file holds the new values.
    emit writeSettingsRequested();
    emit backToMainMenu();
}

void settings_dlg::showFolderProblem(const QString &text)
{
    // The box is window-modal, does not block and deletes itself on close. save has already
    // returned when the user sees it.
    auto *box = new QMessageBox(QMessageBox::Warning, translate(QStringLiteral("$L_MSG_Error")), text,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("folderProblem"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void settings_dlg::exit()
{
    // The page is left first. Only the simple fields are reloaded; masters, emblems and account
    // are taken again by the next refresh.
    emit backToMainMenu();
    loadFromMain();
}

void settings_dlg::indexDatabse()
{
    // Without a database nothing happens.
    if (m_database)
        m_database->indexDatabase();
}

void settings_dlg::onDbloginddialogClicked()
{
    // Passes the working email, which may not be saved yet, so the dialog starts from what the
    // screen shows.
    emit accountDialogRequested(email);
}

// Changes only the working copies. The stored account changes on save.
void settings_dlg::setAccount(const QString &newEmail, const QString &newToken)
{
    email = newEmail;
    token = newToken;
    ui->syncemail->setText(email);
    updateSyncGroup();
}

void settings_dlg::checkForUpdates()
{
    emit checkForUpdatesRequested();
}

void settings_dlg::linkActivated(const QString &link)
{
    if (link == QLatin1String("hardware"))
        emit firmwareFolderRequested();
}

void settings_dlg::fitMastersColumn()
{
    // One column as wide as the viewport fills the table with no horizontal scroll.
    ui->masterlist->setColumnWidth(0, ui->masterlist->viewport()->width());
}

bool settings_dlg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->masterlist->viewport() && event->type() == QEvent::Resize) {
        // The viewport already has its new size at the Resize event, so the width is fitted after
        // the base handling.
        const bool handled = QWidget::eventFilter(watched, event);
        fitMastersColumn();
        return handled;
    }
    if (watched == ui->syncemail) {
        // The wheel is swallowed and a press opens the account dialog instead of editing. Other
        // events on the field pass through.
        if (event->type() == QEvent::Wheel)
            return true;
        if (event->type() == QEvent::MouseButtonPress) {
            onDbloginddialogClicked();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
