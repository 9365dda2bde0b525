#include "imageloader_dlg.h"
#include "ui_imageloader_dlg.h"

#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>

#include "languagetexts.h"
#include "logoimage.h"
#include "querymanager.h"
#include "tachosocket.h"
#include "widgettexts.h"

imageloader_dlg::imageloader_dlg(QueryManager *manager, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::imageloader_dlg>()), m_manager(manager), m_window(parent)
{
    ui->setupUi(this);
    translateWidgetTexts(this);
    if (m_window) {
        const int h = m_window->height();
        resize(h, h * 67 / 100);
    }
    ui->logo->installEventFilter(this);
    connect(ui->pushButton, &QPushButton::clicked, this, &imageloader_dlg::chooseLogo);
    connect(ui->pushButton_2, &QPushButton::clicked, this, &imageloader_dlg::uploadLogo);
    connect(ui->pushButton_4, &QPushButton::clicked, this, &imageloader_dlg::invertLogo);
    connect(ui->pushButton_3, &QPushButton::clicked, this, &QDialog::accept);

    // A logo exists from the start: the built-in picture until the user picks one.
    convertPicture(defaultLogoPicture());
}

imageloader_dlg::~imageloader_dlg() = default;

void imageloader_dlg::convertPicture(const QImage &picture)
{
    const LogoConversion result = convertLogo(picture);
    if (result.bytes.isEmpty())
        return;
    m_logoBytes = result.bytes;
    m_mostlyDark = result.mostlyDark;
    m_preview = QImage::fromData(m_logoBytes, "BMP");
    if (m_manager)
        m_manager->setLogoImage(m_logoBytes);
    ui->logo->update();
}

bool imageloader_dlg::loadLogoFile(const QString &path)
{
    const QImage picture = loadLogoPicture(path);
    if (picture.isNull()) {
        QMessageBox::warning(this, translate(QStringLiteral("$LOGO_ErrorTitle")),
                             translate(QStringLiteral("$LOGO_ErrorText")), QMessageBox::Ok);
        return false;
    }
    convertPicture(picture);
    if (m_mostlyDark)
        invertLogo();
    return true;
}

void imageloader_dlg::chooseLogo()
{
    const QString path = QFileDialog::getOpenFileName(m_window ? m_window : this,
                                                      translate(QStringLiteral("$LOGO_FileTitle")));
    if (!path.isEmpty())
        loadLogoFile(path);
}

void imageloader_dlg::uploadLogo()
{
    if (!m_manager || m_logoBytes.isEmpty())
        return;
    // startFirmwareUpload checks again, under the manager lock, that the link is still known.
    TachoSocket *link = m_manager->currentLink();
    if (link && link->isConnected())
        m_manager->startFirmwareUpload(link, 4);
}

void imageloader_dlg::invertLogo()
{
    if (m_preview.isNull())
        return;
    QImage inverted = m_preview.convertToFormat(QImage::Format_RGB32);
    inverted.invertPixels();
    convertPicture(inverted);
}

bool imageloader_dlg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->logo && event->type() == QEvent::Paint) {
        paintLogo();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The logo over the full width of the area at its own proportions (scaled by the area's
// width, so that it is never squeezed); the part of the area it does not cover is drawn as
// an empty frame with both diagonals.
void imageloader_dlg::paintLogo()
{
    QPainter p(ui->logo);
    const int w = ui->logo->width();
    const int h = ui->logo->height();
    p.fillRect(ui->logo->rect(), Qt::white);
    p.setPen(Qt::black);
    auto emptyFrame = [&p](const QRect &r) {
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.topRight());
    };
    if (m_logoBytes.isEmpty() || m_preview.isNull()) {
        emptyFrame(QRect(0, 0, w, h));
        return;
    }
    const int pictureHeight = (w + 1) * m_preview.height() / m_preview.width();
    if (pictureHeight > h) {
        // A tall logo would be cut off at the bottom: fit it to the height, centred.
        const int fitWidth = h * m_preview.width() / m_preview.height();
        const QRect target((w - fitWidth) / 2, 0, fitWidth, h);
        p.drawImage(target, m_preview);
        p.drawRect(target.adjusted(0, 0, -1, -1));
        return;
    }
    p.drawImage(QRect(0, 0, w, pictureHeight), m_preview);
    // A frame around the logo, so that the printed width shows even on a white margin.
    p.drawRect(QRect(0, 0, w, pictureHeight).adjusted(0, 0, -1, -1));
    if (pictureHeight < h)
        emptyFrame(QRect(0, pictureHeight, w, h - pictureHeight));
}
