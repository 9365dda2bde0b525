/*
 * A form for one calibration document: it shows the document's entries in widgets, collects them
 * back, saves them to a file and to the local store, and opens print previews of the certificate
 * and the sticker. m_document holds the entries, and m_path is the file they are written back to;
 * an empty path means nothing is saved on load, clear or exit. fillForm and prepareLists move
 * values from the document to the widgets, collectForm moves them back, and saveDocument always
 * collects first. The printing slots paint m_document with the shared painters.
 */
#include "documents_dlg.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QToolBar>

#include <algorithm>
#include <limits>

#include "appsettings.h"
#include "database.h"
#include "documentpainters.h"
#include "documentrules.h"
#include "documentwording.h"
#include "languagetexts.h"
#include "log.h"
#include "ui_documents_dlg.h"
#include "widgettexts.h"

namespace {

const QString DateFormat = QStringLiteral("dd.MM.yyyy");

QString fileFilter()
{
    return translate(QStringLiteral("$DOC_FILE_Filter"));
}

// A label-shaped page (1300 x 180) for a sticker that does not go to the tape printer.
const QPageSize StickerPage(QSizeF(130.0, 18.0), QPageSize::Millimeter, QStringLiteral("Sticker"),
                            QPageSize::ExactMatch);

} // namespace

documents_dlg::documents_dlg(DocumentsEnvironment environment, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::documents_dlg>()), m_env(std::move(environment))
{
    // Every method reads m_env.settings without a null check.
    Q_ASSERT(m_env.settings);
    m_ui->setupUi(this);
    translateWidgetTexts(this);

    // A calibration file holds texts of any length; the form must not cut them at the line
    // edit's default limit, or saving would lose the rest.
    for (QLineEdit *edit : findChildren<QLineEdit *>()) {
        // Line edits whose names start with "qt_" are Qt's internal editors inside spin boxes and
        // date edits, and keep their own limits.
        if (!edit->objectName().startsWith(u"qt_"))
            edit->setMaxLength(std::numeric_limits<int>::max());
    }

    // Scrolling the page must never change a value under the mouse.
    for (QWidget *w :
         {static_cast<QWidget *>(m_ui->OrderDate), static_cast<QWidget *>(m_ui->OrderMaster),
          static_cast<QWidget *>(m_ui->OrderResp), static_cast<QWidget *>(m_ui->CustomerName),
          static_cast<QWidget *>(m_ui->W_VehicleCharacteristicConstant),
          static_cast<QWidget *>(m_ui->K_ConstantOfRecordingEquipment),
          static_cast<QWidget *>(m_ui->L_TyreCircumference),
          static_cast<QWidget *>(m_ui->NextCalibrationDate), static_cast<QWidget *>(m_ui->ResultManitulation),
          static_cast<QWidget *>(m_ui->ResultTest)})
        w->installEventFilter(this);

    connect(m_ui->orderIncrement_button, &QToolButton::clicked, this, &documents_dlg::onOrderIncrement);
    connect(m_ui->listCompany_button, &QToolButton::clicked, this, &documents_dlg::onListCompany);
    connect(m_ui->save_button, &QPushButton::clicked, this, &documents_dlg::onSave);
    connect(m_ui->open_button, &QPushButton::clicked, this, &documents_dlg::onLoad);
    connect(m_ui->sticker_button, &QPushButton::clicked, this, &documents_dlg::onSticker);
    connect(m_ui->cert_button, &QPushButton::clicked, this, &documents_dlg::onCert);
    connect(m_ui->clear_button, &QPushButton::clicked, this, &documents_dlg::onClear);
    connect(m_ui->exit_button, &QPushButton::clicked, this, &documents_dlg::onExit);

    prepareLists();
    fillForm();
}

documents_dlg::~documents_dlg() = default;

bool documents_dlg::eventFilter(QObject *watched, QEvent *event)
{
    // Wheel events for the listed widgets are swallowed; every other event goes on as usual.
    if (event->type() == QEvent::Wheel)
        return true;
    return QWidget::eventFilter(watched, event);
}

bool documents_dlg::trainingMode() const
{
    // A trainingMode callback, when given, takes precedence over the emulationMode setting.
    if (m_env.trainingMode)
        return m_env.trainingMode();
    return m_env.settings->emulationMode != 0;
}

QString documents_dlg::calibrationFolder() const
{
    return m_env.settings->calibrationFolder;
}

// ---- document and form ----

void documents_dlg::openDocument(const QString &path)
{
    m_document.clear();
    m_newOrder = false;
    const bool read = m_document.load(path);
    // A file that was read but ends before its end marker is shown on the form, but m_path stays
    // empty, so no later save overwrites it with the partial content.
    const bool complete = read && m_document.lastReadComplete();
    if (!read)
        log(LogError, "Can't read document %s\n", qUtf8Printable(path));
    else if (!complete)
        log(LogError, "Document %s ends before its end marker; it is shown but not written back\n",
            qUtf8Printable(path));
    fillForm();
    m_path = complete ? path : QString();
}

void documents_dlg::closeDocument()
{
    m_document.clear();
    m_newOrder = false;
    m_path.clear();
    fillForm();
}

void documents_dlg::prepareDocument(bool returnToList, bool newOrder)
{
    prepareLists();
    m_returnToList = returnToList;
    // This only sets the new-order flag; it is cleared when a document is opened or closed.
    if (newOrder)
        m_newOrder = true;
}

void documents_dlg::prepareLists()
{
    AppSettings &settings = *m_env.settings;
    const QString master = m_document.getText(QByteArrayLiteral("OrderMaster"));
    // A master named in the document but unknown to the settings is added to the list for good.
    // The settings are written only when a writer callback exists.
    if (!master.isEmpty() && !settings.masters.contains(master)) {
        settings.masters.append(master);
        if (m_env.writeSettings)
            m_env.writeSettings();
    }
    m_ui->OrderMaster->clear();
    m_ui->OrderMaster->addItems(settings.masters);
    if (!master.isEmpty())
        m_ui->OrderMaster->setCurrentIndex(int(settings.masters.indexOf(master)));

    m_ui->OrderResp->clear();
    const QString cardHolder = m_document.getText(QByteArrayLiteral("MasterCardName"));
    // With a card holder, the combo holds only that name and is locked. collectForm then stores
    // that name with index 0.
    if (!cardHolder.isEmpty()) {
        // The holder of the workshop card used for the calibration is the responsible person.
        m_ui->OrderResp->addItem(cardHolder);
        m_ui->OrderResp->setCurrentIndex(0);
        m_ui->OrderResp->setEnabled(false);
        return;
    }
    m_ui->OrderResp->addItem(translate(QStringLiteral("$DOC_NORESP")));
    m_ui->OrderResp->addItems(settings.masters);
    m_ui->OrderResp->setEnabled(true);
    QString responsible = m_document.getText(QByteArrayLiteral("OrderResp"));
    if (responsible.isEmpty())
        responsible = master;
    // Index 0 is the "no responsible" entry, so the masters list is shifted by one. A name not in
    // the list gives indexOf -1, plus 1, which is 0, the "no responsible" entry.
    if (!responsible.isEmpty())
        m_ui->OrderResp->setCurrentIndex(int(settings.masters.indexOf(responsible)) + 1);
}

void documents_dlg::fillForm()
{
    const calibrationfile &d = m_document;
    auto text = [&d](const char *key) { return d.getText(QByteArray(key)); };
    auto has = [&d](const char *key) { return d.contains(QByteArray(key)); };
    auto integer = [&d](const char *key) { return d.getInteger(QByteArray(key)); };

    // Each edit's object name is the document key it shows. VUManufacturer, VUType and VUSerNo are
    // left out because they are derived just below.
    for (QLineEdit *edit : {m_ui->OrderNo, m_ui->CustomerName, m_ui->PhoneNumber, m_ui->CustomerAddress,
                            m_ui->VehicleManufacturer, m_ui->VehicleModel, m_ui->VehicleIdentificationNumber,
                            m_ui->VehicleRegistrationNumber, m_ui->TyreSize, m_ui->HighResOdometer,
                            m_ui->VUManufacturingDate, m_ui->VUNKMSerNo})
        edit->setText(text(edit->objectName().toUtf8().constData()));

    // OrderDate 0 or missing shows today, as printedDocument does.
    m_ui->OrderDate->setDateTime(has("OrderDate") && integer("OrderDate") != 0
                                     ? QDateTime::fromSecsSinceEpoch(integer("OrderDate"))
                                     : QDateTime::currentDateTime());

    // These three fields show the derived values from documentrules, so opening a file with no VU
    // texts fills them in, and collectForm writes them into the document.
    const auto [manufacturer, model] = vuMakerAndModel(d);
    m_ui->VUManufacturer->setText(manufacturer);
    m_ui->VUType->setText(model);
    const QString serial = text("VUSerNo");
    m_ui->VUSerNo->setText(serial.isEmpty() ? text("ECUSerialNumber") : serial);

    // The spin boxes hold 0 to 65535; a file value outside is shown at the nearest end.
    auto spinValue = [](qint64 v) { return int(std::clamp<qint64>(v, 0, 65535)); };
    const qint64 w = integer("W_VehicleCharacteristicConstant");
    m_ui->W_VehicleCharacteristicConstant->setValue(
        spinValue(w != 0 ? w : integer("K_ConstantOfRecordingEquipment")));
    m_ui->K_ConstantOfRecordingEquipment->setValue(spinValue(integer("K_ConstantOfRecordingEquipment")));
    m_ui->L_TyreCircumference->setValue(spinValue(integer("L_TyreCircumference")));

    // 0 is no date (the VU gave none): the form's default, the same as the page proposes.
    m_ui->NextCalibrationDate->setDateTime(has("NextCalibrationDate") && integer("NextCalibrationDate") != 0
                                               ? QDateTime::fromSecsSinceEpoch(integer("NextCalibrationDate"))
                                               : QDateTime::currentDateTime().addDays(1095));

    QString plaque;
    if (has("ResultLabel"))
        plaque = text("ResultLabel");
    else if (!m_env.settings->resultLabel.isEmpty())
        plaque = m_env.settings->resultLabel;
    else
        plaque = DocumentWording::defaultPlaque();
    m_ui->ResultLabel->setText(plaque);

    // The two answers are yes/no; any non-zero value in a file means "yes", as the
    // certificate prints it.
    m_ui->ResultManitulation->setCurrentIndex(
        has("ResultManitulation") && qint32(integer("ResultManitulation")) != 0 ? 1 : 0);
    // Combo index 1 is "yes": positive for the inspection, present for manipulation. A file
    // without ResultTest shows a positive result.
    m_ui->ResultTest->setCurrentIndex(!has("ResultTest") || qint32(integer("ResultTest")) != 0 ? 1 : 0);
    m_ui->ResultRemark->setText(has("ResultRemark") ? text("ResultRemark")
                                                    : DocumentWording::defaultRemark());
}

void documents_dlg::collectForm()
{
    calibrationfile &d = m_document;
    // The object names must equal the file keys, because each value is stored under its edit's
    // name. Texts get -1 as their number.
    for (QLineEdit *edit : {m_ui->OrderNo, m_ui->CustomerName, m_ui->CustomerAddress, m_ui->PhoneNumber,
                            m_ui->VehicleManufacturer, m_ui->VehicleModel, m_ui->VehicleIdentificationNumber,
                            m_ui->VehicleRegistrationNumber, m_ui->TyreSize, m_ui->HighResOdometer,
                            m_ui->VUManufacturer, m_ui->VUType, m_ui->VUSerNo, m_ui->VUManufacturingDate,
                            m_ui->VUNKMSerNo, m_ui->ResultLabel, m_ui->ResultRemark})
        d.setValue(edit->objectName(), edit->text(), -1);

    d.setValue(QStringLiteral("OrderMaster"), m_ui->OrderMaster->currentText(), -1);
    // The responsible person's combo index is stored as the number; the certificate's two-signer
    // rule tests it against 0.
    d.setValue(QStringLiteral("OrderResp"), m_ui->OrderResp->currentText(), m_ui->OrderResp->currentIndex());
    // The answers are stored in the document's own wording, not in the screen's language.
    const int manipulation = m_ui->ResultManitulation->currentIndex();
    d.setValue(QStringLiteral("ResultManitulation"), DocumentWording::manipulation(manipulation == 1),
               manipulation);
    const int inspection = m_ui->ResultTest->currentIndex();
    d.setValue(QStringLiteral("ResultTest"), DocumentWording::inspection(inspection == 1), inspection);

    // Dates are stored both as dd.MM.yyyy text and as seconds since the epoch.
    for (QDateEdit *edit : {m_ui->OrderDate, m_ui->NextCalibrationDate})
        d.setValue(edit->objectName(), edit->date().toString(DateFormat),
                   edit->dateTime().toSecsSinceEpoch());

    for (QSpinBox *spin : {static_cast<QSpinBox *>(m_ui->W_VehicleCharacteristicConstant),
                           static_cast<QSpinBox *>(m_ui->K_ConstantOfRecordingEquipment),
                           static_cast<QSpinBox *>(m_ui->L_TyreCircumference)})
        d.setValue(spin->objectName(), std::nullopt, spin->value());
}

bool documents_dlg::saveDocument(const QString &path)
{
    // Collecting comes before the path test, so even an unsaved preview paints what the form
    // currently shows.
    collectForm();
    if (path.isEmpty())
        return false;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The modification time is written into the file itself, and the same value goes into the
    // store record.
    m_document.setValue(QByteArrayLiteral("modified"), std::nullopt, now);
    if (!m_document.save(path))
        return false;

    // Without a store callback, or when it gives no store, saving to the file alone counts as
    // success.
    database *store = m_env.store ? m_env.store() : nullptr;
    if (!store)
        return true;
    const calibrationfile &d = m_document;
    calibrationrecord record;
    record.OrderNo = d.getText(QByteArrayLiteral("OrderNo"));
    record.CustomerName = d.getText(QByteArrayLiteral("CustomerName"));
    record.VehicleRegistrationNumber = d.getText(QByteArrayLiteral("VehicleRegistrationNumber"));
    record.OrderMaster = d.getText(QByteArrayLiteral("OrderMaster"));
    // Dates and the modification time are narrowed to 32 bits for the store's columns.
    record.OrderDate = qint32(d.getInteger(QByteArrayLiteral("OrderDate")));
    record.NextCalibrationDate = qint32(d.getInteger(QByteArrayLiteral("NextCalibrationDate")));
    record.filename = QFileInfo(path).absoluteFilePath();
    record.modified = qint32(now);
    // A document without an iscalibration entry is recorded as a calibration (1).
    record.iscalibration = d.contains(QByteArrayLiteral("iscalibration"))
                               ? qint32(d.getInteger(QByteArrayLiteral("iscalibration")))
                               : 1;
    // A sync is requested only after the store has accepted the record.
    if (store->updateCalibration(record, false) && m_env.requestSync)
        m_env.requestSync();

    // The last order number is remembered only for a new order, outside training mode, and when
    // the number is not empty. onOrderIncrement continues from it.
    if (m_newOrder && !trainingMode() && !record.OrderNo.isEmpty()) {
        store->setParameterValue(QStringLiteral("lastorderno"), record.OrderNo);
        store->writeMiscFileTime(-1);
    }
    return true;
}

// ---- buttons ----

void documents_dlg::onLoad()
{
    const QString chosen = QFileDialog::getOpenFileName(window(), translate(QStringLiteral("$DOC_FILE_Load")),
                                                        calibrationFolder(), fileFilter());
    if (chosen.isEmpty())
        return;
    m_returnToList = false;
    // The current document is written back before another one replaces it.
    if (!m_path.isEmpty())
        saveDocument(m_path);
    openDocument(chosen);
    // The combos are refilled after opening, because fillForm does not touch the master and
    // responsible lists.
    prepareLists();
}

void documents_dlg::onSave()
{
    const QString chosen = QFileDialog::getSaveFileName(window(), translate(QStringLiteral("$DOC_FILE_Save")),
                                                        calibrationFolder(), fileFilter());
    if (chosen.isEmpty())
        return;
    m_path = chosen;
    saveDocument(m_path);
}

void documents_dlg::onClear()
{
    // The current document is saved before the form is emptied. prepareLists runs on the empty
    // document, so the responsible combo is unlocked again.
    if (!m_path.isEmpty())
        saveDocument(m_path);
    m_document.clear();
    m_returnToList = false;
    prepareLists();
    m_path.clear();
    fillForm();
}

void documents_dlg::onExit()
{
    if (!m_path.isEmpty())
        saveDocument(m_path);
    // The signal goes out before the plaque setting is compared, carrying whether the form was
    // opened from the list.
    emit exitRequested(m_returnToList);
    AppSettings &settings = *m_env.settings;
    // The plaque text is compared with the widget as left on exit, and any difference becomes the
    // default for the next document.
    if (m_ui->ResultLabel->text() != settings.resultLabel) {
        // The last plaque location becomes the default of new documents.
        settings.resultLabel = m_ui->ResultLabel->text();
        if (m_env.writeSettings)
            m_env.writeSettings();
    }
}

void documents_dlg::onSaveCompany() {}

void documents_dlg::onListCompany()
{
    if (!m_env.chooseCustomer)
        return;
    const std::optional<customerrecord> chosen = m_env.chooseCustomer(window());
    if (!chosen)
        return;
    const std::pair<QLineEdit *, QString> fields[] = {
        {m_ui->CustomerName, chosen->CustomerName},
        {m_ui->CustomerAddress, chosen->CustomerAddress},
        {m_ui->PhoneNumber, chosen->PhoneNumber},
        {m_ui->VehicleManufacturer, chosen->VehicleManufacturer},
        {m_ui->VehicleModel, chosen->VehicleModel}};
    for (const auto &[edit, value] : fields) {
        // Only non-empty customer fields overwrite, so a customer record without a phone number
        // keeps the number already typed.
        if (!value.isEmpty())
            edit->setText(value);
    }
}

void documents_dlg::onOrderIncrement()
{
    QString start = m_ui->OrderNo->text();
    // With an empty field, the store's last order number is the start, and an empty start gives
    // "1". For example, a stored "A-19" proposes "A-20".
    if (start.isEmpty()) {
        if (database *store = m_env.store ? m_env.store() : nullptr)
            start = store->getParameterValue(QStringLiteral("lastorderno"));
    }
    m_ui->OrderNo->setText(nextOrderNumber(start));
}

void documents_dlg::onSticker()
{
    openPreview(true);
}

void documents_dlg::onCert()
{
    openPreview(false);
}

// ---- printing ----

WorkshopDetails documents_dlg::workshopDetails() const
{
    WorkshopDetails workshop;
    workshop.name = m_env.settings->ownerName;
    workshop.address = m_env.settings->ownerAddress;
    workshop.code = m_env.settings->ownerCode;
    if (m_env.certificateEmblem)
        workshop.certificateEmblem = m_env.certificateEmblem();
    if (m_env.stickerEmblem)
        workshop.stickerEmblem = m_env.stickerEmblem();
    return workshop;
}

QString documents_dlg::choosePrinter(QPrinter &printer, const QString &wanted, bool sticker,
                                     const QString &pdfPath)
{
    // A named printer that is installed is used as it is, with its own page setup.
    if (!wanted.isEmpty() && QPrinterInfo::availablePrinterNames().contains(wanted)) {
        printer.setPrinterName(wanted);
        return translate(QStringLiteral("$DOC_PRINTER")).arg(wanted);
    }
    const QString missing = wanted.isEmpty() ? translate(QStringLiteral("$DOC_PRINTER_None"))
                                             : translate(QStringLiteral("$DOC_PRINTER_Missing")).arg(wanted);
    // The sticker page size and zero margins are applied only when falling back to the default
    // printer or to a PDF, since a named sticker printer keeps its own settings.
    if (sticker) {
        printer.setPageSize(StickerPage);
        printer.setPageOrientation(QPageLayout::Portrait);
        printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    }
    const QPrinterInfo fallback = QPrinterInfo::defaultPrinter();
    if (!fallback.isNull()) {
        printer.setPrinterName(fallback.printerName());
        return translate(QStringLiteral("$DOC_PRINTER_Default")).arg(missing, fallback.printerName());
    }
    // With no default printer, the preview writes a PDF to pdfPath. The returned text says why and
    // where the output goes.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    return translate(QStringLiteral("$DOC_PRINTER_Pdf")).arg(missing, QDir::toNativeSeparators(pdfPath));
}

void documents_dlg::openPreview(bool sticker)
{
    // Collects the form into m_document before painting; with an empty path, nothing is written to
    // disk.
    saveDocument(m_path);

    // A sticker uses the printer's own resolution, while the certificate uses screen resolution.
    QPrinter printer(sticker ? QPrinter::PrinterResolution : QPrinter::ScreenResolution);
    // The PDF goes next to the document under its name: a document at dir/A-20.x gives
    // dir/A-20_sticker.pdf. Without a path, the calibration folder and "document" are used
    // instead.
    const QString base = m_path.isEmpty()
                             ? calibrationFolder() + QStringLiteral("/document")
                             : QFileInfo(m_path).absolutePath() + u'/' + QFileInfo(m_path).completeBaseName();
    const QString target = choosePrinter(
        printer, sticker ? m_env.settings->printerNakleika : m_env.settings->printerCert, sticker,
        base + (sticker ? QStringLiteral("_sticker.pdf") : QStringLiteral("_certificate.pdf")));

    QPrintPreviewDialog preview(&printer, window());
    preview.setWindowTitle(translate(sticker ? QStringLiteral("$DOC_BUTTON_Sticker")
                                             : QStringLiteral("$DOC_BUTTON_Certificate")));
    if (QToolBar *toolbar = preview.findChild<QToolBar *>()) {
        toolbar->addSeparator();
        // Shows the chosen target in the preview's toolbar, next to Qt's own buttons.
        toolbar->addWidget(new QLabel(target, toolbar)); // owned by the toolbar
    }
    // The preview calls the slot whenever it repaints, so each page redraws from m_document as it
    // is at that moment.
    if (sticker)
        connect(&preview, &QPrintPreviewDialog::paintRequested, this, &documents_dlg::paintRequested_Label);
    else
        connect(&preview, &QPrintPreviewDialog::paintRequested, this,
                &documents_dlg::paintRequested_Certificate);
    // exec blocks until the preview closes; the printer and the dialog live only for this call.
    preview.exec();
}

// The global-scope qualifier reaches the free function of the same name, which this member would
// otherwise hide.
void documents_dlg::paintRequested_Certificate(QPrinter *printer)
{
    ::paintRequested_Certificate(printer, m_document, workshopDetails());
}

void documents_dlg::paintRequested_Label(QPrinter *printer)
{
    ::paintRequested_Label(printer, m_document, workshopDetails());
}
