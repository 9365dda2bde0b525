#pragma once

#include <QImage>
#include <QString>

class QPainter;
class QPagedPaintDevice;
class calibrationfile;

// The workshop's own data printed on every certificate and sticker: the settings
// "owner_name", "owner_address", "owner_code" and the two emblem images kept beside the
// settings file (a null image when missing).
struct WorkshopDetails
{
    QString name;
    QString address;
    QString code;
    QImage certificateEmblem;
    QImage stickerEmblem;
};

// The calibration certificate and the installation sticker, drawn from the key/value content
// of a calibration file. The painters only need QtGui, so the documents screen (print preview)
// and korvanctl (PDF files) share them.
//
// Each painter fills the painter's whole viewport: the certificate in a 2100 x 2970 logical
// space (A4 proportions, a tenth of a millimetre per unit), the sticker in 1300 x 180; the two
// axes scale independently. Texts are clipped to their boxes so that an overlong value never
// covers a neighbouring box. The painter's state is restored afterwards; the caller ends the
// page. Any thread that may paint (fonts need a QGuiApplication).
void paintCertificate(QPainter &painter, const calibrationfile &document, const WorkshopDetails &workshop);
void paintLabel(QPainter &painter, const calibrationfile &document, const WorkshopDetails &workshop);

// Begin a painter on device (a printer, a PDF writer), paint one page and end painting.
// False when the device cannot be painted on.
bool paintRequested_Certificate(QPagedPaintDevice *device, const calibrationfile &document,
                                const WorkshopDetails &workshop);
bool paintRequested_Label(QPagedPaintDevice *device, const calibrationfile &document,
                          const WorkshopDetails &workshop);

// The tachograph line of the sticker: every "\" RX" becomes "\"\nRX", so that a model name such
// as "\"Miravo\" RX 371.20.00-01" breaks after the quoted product name. Pure.
QString stickerModelText(const QString &vuType);
