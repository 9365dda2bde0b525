/*
 * Draws the calibration certificate and the installation sticker for one calibration document with
 * a QPainter, and wraps either drawing in a single begun-and-ended page of a paged device. Each
 * painter first scales the viewport to a fixed logical space. It then draws frames and texts block
 * by block, moving the origin with translate so that each block's coordinates start at its own top
 * left corner. Every text goes through drawBoxText, which clips it to its box. Entries come
 * straight from the document's keys through text and integer. The workshop's name, code, address
 * and emblems come from WorkshopDetails.
 */
#include "documentpainters.h"

#include <QFont>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPen>
#include <QStringList>

#include "calibrationfile.h"
#include "korvanconf.h"

namespace {

// Headings are centred both ways. Texts are left-aligned but still vertically centred, so a
// multi-line value sits in the middle of its box's height. Both wrap at word breaks inside the box
// width.
constexpr int HeadingFlags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap;
constexpr int TextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

QString text(const calibrationfile &document, const char *key)
{
    return document.getText(QByteArray(key));
}

// Prints the entry's number in plain decimal digits, for example 3112 becomes "3112", with no
// grouping.
QString integer(const calibrationfile &document, const char *key)
{
    return QString::number(document.getInteger(QByteArray(key)));
}

// Draws text in rect, clipped to clip (the rect, possibly narrowed to its block): a value
// longer than its box is cut at the box instead of running over the next one.
void drawBoxText(QPainter &painter, const QRectF &rect, int flags, const QString &value, const QRectF &clip)
{
    // Nothing would be drawn for an empty value, so the save, clip and restore round trip is
    // skipped.
    if (value.isEmpty())
        return;
    // Saving and restoring around the clip keeps one box's narrowed clip from carrying over to the
    // next box. IntersectClip also keeps any clip the caller had already set.
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    painter.drawText(rect, flags, value);
    painter.restore();
}

// The documents' boxes are measured for Arial-like letter widths; the installation setting
// "documents/font_family" names such families, in order of preference, separated by commas
// (an empty setting keeps the painter's own family).
QFont fontOfPixelSize(const QPainter &painter, int pixelSize, QFont::Weight weight)
{
    // Starting from the painter's current family means an empty or missing setting leaves the
    // typeface as it was, and only size and weight change.
    QFont font(painter.font().family());
    QStringList families;
    // The INI reader already splits a comma-separated value into a list.
    for (const QString &family : korvanconf::value(QStringLiteral("documents/font_family")).toStringList())
        if (!family.trimmed().isEmpty())
            families << family.trimmed();
    // With several families, Qt uses the first one it can find and falls back along the list.
    if (!families.isEmpty())
        font.setFamilies(families);
    // The pixel size is in the painter's logical units after scaling. On the certificate, 32 means
    // 32 of the page's 2970 units of height.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPen documentPen(const QPainter &painter)
{
    QPen pen = painter.pen();
    // The width of 3 is in logical units and scales with the page. Flat caps end each line exactly
    // at its end points, and miter joins give the frames sharp corners, so dividers meet the frame
    // edges without overhang.
    pen.setWidth(3);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

// The certificate's blocks are 1800 units wide; every text stays within its block.
constexpr qreal BlockWidth = 1800;

void certText(QPainter &painter, qreal x, qreal y, qreal w, qreal h, int flags, const QString &value)
{
    const QRectF rect(x, y, w, h);
    // The clip keeps the box's own height but limits its width to the block's 0 to 1800. A box at
    // x=1470 with w=310 ends at 1780 and is drawn whole. One at x=1500 with w=400 would be cut at
    // 1800.
    drawBoxText(painter, rect, flags, value, rect.intersected(QRectF(0, y, BlockWidth, h)));
}

} // namespace

QString stickerModelText(const QString &vuType)
{
    QString model = vuType;
    return model.replace(QStringLiteral("\" RX"), QStringLiteral("\"\nRX"));
}

void paintCertificate(QPainter &painter, const calibrationfile &d, const WorkshopDetails &workshop)
{
    painter.save();
    const QRect viewport = painter.viewport();
    // The two axes scale independently. A 1050 x 1485 viewport gives sx = sy = 0.5, while a
    // viewport that is not A4-shaped stretches one axis more than the other.
    const qreal sx = viewport.width() / 2100.0;
    const qreal sy = viewport.height() / 2970.0;

    // The emblem in device pixels, fitted into the left cell of the title block.
    if (!workshop.certificateEmblem.isNull()) {
        // The emblem is resampled once, in device pixels, before painter.scale. The box is the 596
        // x 196 logical cell converted with sx and sy, and qMax keeps it at least 1 x 1 on a tiny
        // viewport. KeepAspectRatio may leave part of the box empty.
        const QSize box(qMax(1, qRound(596 * sx)), qMax(1, qRound(196 * sy)));
        const QImage emblem =
            workshop.certificateEmblem.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // (152, 102) is the title block's origin (150, 100) plus a 2-unit inset. The 596-unit
        // emblem therefore ends at 748, inside the block's first cell, whose divider is at 750.
        painter.drawImage(QPointF(152 * sx, 102 * sy), emblem);
    }

    // From here on, every coordinate, pen width and font size is in units of the 2100 x 2970 page.
    painter.scale(sx, sy);
    painter.setPen(documentPen(painter));
    const QFont normal = fontOfPixelSize(painter, 32, QFont::Normal);
    const QFont title = fontOfPixelSize(painter, 50, QFont::Normal);
    const QFont heading = fontOfPixelSize(painter, 40, QFont::Bold);

    // Title block.
    painter.translate(150, 100);
    // Each later translate moves the origin by the previous block's height plus a gap. The blocks'
    // tops are at y = 100, 440, 910, 1360, 1720, 1930 and 2240, with the signatures at 2550.
    painter.drawRect(QRectF(0, 0, 1800, 200));
    painter.drawLine(QLineF(600, 0, 600, 200));
    painter.drawLine(QLineF(1250, 0, 1250, 200));
    painter.setFont(title);
    certText(painter, 600, 0, 650, 200, HeadingFlags, QStringLiteral("Сертификат настройки тахографа"));
    painter.setFont(normal);
    // Captions and values are paired line by line: the first line of each column is the order
    // number, the second the date.
    certText(painter, 1270, 10, 160, 180, TextFlags, QStringLiteral("Заказ №:\nДата:"));
    certText(painter, 1470, 10, 310, 180, TextFlags, text(d, "OrderNo") + u'\n' + text(d, "OrderDate"));

    // Customer and workshop.
    painter.translate(0, 340);
    painter.drawRect(QRectF(0, 0, 1800, 330));
    painter.drawLine(QLineF(0, 60, 1800, 60));
    painter.drawLine(QLineF(0, 160, 1800, 160));
    painter.drawLine(QLineF(1500, 0, 1500, 60));
    painter.drawLine(QLineF(900, 0, 900, 330));
    painter.setFont(heading);
    certText(painter, 0, 0, 900, 60, HeadingFlags, QStringLiteral("Заказчик"));
    certText(painter, 900, 0, 600, 60, HeadingFlags, QStringLiteral("Мастерская"));
    certText(painter, 1500, 0, 300, 60, HeadingFlags, workshop.code);
    painter.setFont(normal);
    certText(painter, 20, 70, 860, 80, TextFlags, text(d, "CustomerName"));
    certText(painter, 20, 170, 860, 150, TextFlags, text(d, "CustomerAddress"));
    certText(painter, 920, 70, 860, 80, TextFlags, workshop.name);
    certText(painter, 920, 170, 860, 150, TextFlags, workshop.address);

    // Tachograph and vehicle.
    painter.translate(0, 470);
    painter.drawRect(QRectF(0, 0, 1800, 310));
    painter.drawLine(QLineF(0, 60, 1800, 60));
    painter.drawLine(QLineF(900, 0, 900, 310));
    painter.setFont(heading);
    certText(painter, 0, 0, 900, 60, HeadingFlags, QStringLiteral("Тахограф"));
    certText(painter, 900, 0, 900, 60, HeadingFlags, QStringLiteral("Транспортное средство"));
    painter.setFont(normal);
    // Without a security-module serial, the caption column drops its fifth caption but keeps the
    // trailing newline. The value column still joins five entries, the last of them empty.
    const bool hasNkm = !text(d, "VUNKMSerNo").isEmpty();
    certText(painter, 20, 70, 360, 230, TextFlags,
             hasNkm ? QStringLiteral("Производитель:\nМодель:\nСерийный номер:\nДата производства:\nСКЗИ:")
                    : QStringLiteral("Производитель:\nМодель:\nСерийный номер:\nДата производства:\n"));
    // Joining keeps an empty entry as its own line, so each value stays on the same row as its
    // caption in the column to its left.
    certText(painter, 320, 70, 660, 230, TextFlags,
             QStringList{text(d, "VUManufacturer"), text(d, "VUType"), text(d, "VUSerNo"),
                         text(d, "VUManufacturingDate"), text(d, "VUNKMSerNo")}
                 .join(u'\n'));
    certText(painter, 920, 70, 360, 230, TextFlags,
             QStringLiteral("Рег. номер:\nМарка:\nМодель:\nVIN:\nОдометр, км:"));
    certText(painter, 1320, 70, 460, 230, TextFlags,
             QStringList{text(d, "VehicleRegistrationNumber"), text(d, "VehicleManufacturer"),
                         text(d, "VehicleModel"), text(d, "VehicleIdentificationNumber"),
                         text(d, "HighResOdometer")}
                 .join(u'\n'));

    // Calibration data.
    painter.translate(0, 450);
    painter.drawRect(QRectF(0, 0, 1800, 210));
    painter.drawLine(QLineF(0, 60, 1800, 60));
    painter.drawLine(QLineF(900, 60, 900, 210));
    painter.setFont(heading);
    certText(painter, 0, 0, 1800, 60, HeadingFlags, QStringLiteral("Данные настройки тахографа"));
    painter.setFont(normal);
    certText(painter, 20, 70, 360, 130, TextFlags,
             QStringLiteral("Дата настройки:\nW [imp/km]:\nK [imp/km]:"));
    // W, K and L are printed as integers. The two dates are printed as the text stored in the
    // document.
    certText(painter, 420, 70, 460, 130, TextFlags,
             QStringList{text(d, "OrderDate"), integer(d, "W_VehicleCharacteristicConstant"),
                         integer(d, "K_ConstantOfRecordingEquipment")}
                 .join(u'\n'));
    certText(painter, 920, 70, 460, 130, TextFlags,
             QStringLiteral("Следующая настройка:\nМаркировка шин:\nL, мм:"));
    certText(
        painter, 1420, 70, 460, 130, TextFlags,
        QStringList{text(d, "NextCalibrationDate"), text(d, "TyreSize"), integer(d, "L_TyreCircumference")}
            .join(u'\n'));

    // Installation plaque.
    painter.translate(0, 360);
    painter.drawRect(QRectF(0, 0, 1800, 60));
    painter.drawLine(QLineF(900, 0, 900, 60));
    painter.setFont(heading);
    certText(painter, 0, 0, 900, 60, HeadingFlags, QStringLiteral("Расположение установочной таблицы:"));
    painter.setFont(normal);
    certText(painter, 920, 10, 860, 40, TextFlags, text(d, "ResultLabel"));

    // Inspection.
    painter.translate(0, 210);
    painter.drawRect(QRectF(0, 0, 1800, 120));
    painter.drawLine(QLineF(0, 60, 1800, 60));
    painter.drawLine(QLineF(900, 0, 900, 120));
    painter.setFont(heading);
    certText(painter, 0, 0, 900, 60, HeadingFlags, QStringLiteral("Результат инспекции:"));
    certText(painter, 0, 60, 900, 60, HeadingFlags, QStringLiteral("Признаки манипуляции:"));
    painter.setFont(normal);
    // Any non-zero value, cut to 32 bits, reads as a positive result or as signs of manipulation.
    // This is the same rule the form and printedDocument use.
    const bool positive = qint32(d.getInteger(QByteArrayLiteral("ResultTest"))) != 0;
    const bool manipulated = qint32(d.getInteger(QByteArrayLiteral("ResultManitulation"))) != 0;
    certText(painter, 920, 10, 860, 40, TextFlags,
             positive ? QStringLiteral("Положительный") : QStringLiteral("Отрицательный"));
    certText(painter, 920, 70, 860, 40, TextFlags,
             manipulated ? QStringLiteral("Присутствуют") : QStringLiteral("Отсутствуют"));

    // Remarks.
    painter.translate(0, 270);
    painter.drawRect(QRectF(0, 0, 1800, 160));
    painter.drawLine(QLineF(0, 60, 1800, 60));
    painter.setFont(heading);
    certText(painter, 0, 0, 1800, 60, HeadingFlags, QStringLiteral("Особые отметки"));
    painter.setFont(normal);
    certText(painter, 20, 70, 1760, 80, TextFlags, text(d, "ResultRemark"));

    // Signatures.
    painter.translate(0, 310);
    const QString master = text(d, "OrderMaster");
    const QString responsible = text(d, "OrderResp");
    // Two names are printed when the responsible person comes from a workshop card or sits at a
    // non-zero form index, and differs from the master. Index 0 is the form's "no responsible"
    // entry. With a card holder present, the card decides. When both names are equal, a single
    // master line is printed.
    const bool twoSigners = (d.contains(QByteArrayLiteral("MasterCardName")) ||
                             d.getInteger(QByteArrayLiteral("OrderResp")) != 0) &&
                            master != responsible;
    if (twoSigners) {
        certText(painter, 20, 10, 360, 180, TextFlags, QStringLiteral("Ответственный:\n\nМастер:"));
        // The blank line between the two names lines them up with their captions in the left box.
        // The signature box's leading blank lines place its line on the same row.
        certText(painter, 420, 10, 760, 180, TextFlags, responsible + QStringLiteral("\n\n") + master);
        certText(painter, 1220, 10, 560, 180, TextFlags,
                 QStringLiteral("  \n\nПодпись:   _________________   М.П."));
    } else {
        certText(painter, 20, 10, 1160, 180, TextFlags, QStringLiteral("\nМастер:   ") + master);
        certText(painter, 1220, 10, 560, 180, TextFlags,
                 QStringLiteral("\nПодпись:   _________________   М.П."));
    }
    // Undoes the scale, every translate, the pen and the font, so the caller's painter is as it
    // was.
    painter.restore();
}

namespace {

// The sticker's logical space: a 100-unit emblem strip on the left, then a 1200 x 180 data area.
constexpr qreal LabelWidth = 1300;
constexpr qreal LabelHeight = 180;

// Sticker texts: clipped to their own columns and to the label; vertically a line may use a
// few units beyond its box (the parameter lines overlap by design), never beyond the label.
void labelText(QPainter &painter, qreal x, qreal y, qreal w, qreal h, int flags, const QString &value)
{
    const QRectF rect(x, y, w, h);
    // The data area starts at label x = 100; its own coordinates run from 0 to 1200.
    const QRectF clip = rect.adjusted(0, -3, 0, 3).intersected(QRectF(0, 0, LabelWidth - 100, LabelHeight));
    drawBoxText(painter, rect, flags, value, clip);
}

} // namespace

void paintLabel(QPainter &painter, const calibrationfile &d, const WorkshopDetails &workshop)
{
    painter.save();
    const QRect viewport = painter.viewport();
    // The whole viewport maps onto 1300 x 180, stretched independently in x and y.
    painter.scale(viewport.width() / LabelWidth, viewport.height() / LabelHeight);
    painter.setPen(documentPen(painter));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

    // Emblem strip, turned by a quarter: the first axis runs up the label, the second to the
    // right.
    painter.translate(0, LabelHeight);
    // After translate(0, 180) and rotate(-90), the origin is at the label's bottom left. The first
    // axis points up the label and the second to the right, so a rect 180 long by 100 wide fills
    // the strip.
    painter.rotate(-90);
    // A null emblem leaves the strip blank; the bands are still drawn.
    if (!workshop.stickerEmblem.isNull())
        painter.drawImage(QRectF(0, 0, 180, 100), workshop.stickerEmblem);

    // Caption bands, still turned.
    painter.translate(0, 100);
    // White text on the black bands. The pen is a copy, so it is switched back to black for the
    // data area below.
    QPen pen = painter.pen();
    pen.setColor(QColor(QStringLiteral("white")));
    painter.setPen(pen);
    const QFont normal = fontOfPixelSize(painter, 26, QFont::Normal);
    const QFont bold = fontOfPixelSize(painter, 26, QFont::Bold);
    painter.setFont(normal);
    struct Band
    {
        qreal at;
        qreal width;
        qreal captionWidth;
        QString caption;
        bool bold;
    };
    // "at" is the band's offset from label x = 100, "width" its black fill, and "captionWidth" the
    // text box laid along it. The first band's caption box is 100 units wide, against a fill of
    // 95.
    const Band bands[] = {
        {0, 95, 100, QStringLiteral("Мастерская\n") + workshop.code, false},
        {440, 80, 80, QStringLiteral("Транспортное\nсредство"), false},
        {930, 50, 50, QStringLiteral("Параметры"), false},
        {1150, 50, 50, QStringLiteral("Zelvar"), true},
    };
    for (const Band &band : bands) {
        // In the turned frame, (0, at, 180, width) covers the full label height across the band's
        // width.
        painter.fillRect(QRectF(0, band.at, LabelHeight, band.width), Qt::black);
        painter.setFont(band.bold ? bold : normal);
        const QRectF caption(0, band.at, LabelHeight, band.captionWidth);
        // The caption's own box is its clip, so an overlong caption does not spill onto the data
        // area.
        drawBoxText(painter, caption, HeadingFlags, band.caption, caption);
    }

    // Data area, upright again, origin at label x = 100.
    painter.rotate(90);
    // Rotating back leaves the origin at label (100, 180); this translate moves it to the data
    // area's top, label (100, 0).
    painter.translate(0, -LabelHeight);
    pen.setColor(QColor(QStringLiteral("black")));
    painter.setPen(pen);
    painter.setFont(normal);
    painter.drawRect(QRectF(0, 0, 1199, 179));
    labelText(painter, 105, 0, 330, 180, TextFlags, workshop.name + u'\n' + workshop.address);
    labelText(painter, 530, 0, 80, 29, TextFlags, QStringLiteral("VIN:"));
    labelText(painter, 530, 29, 80, 29, TextFlags, QStringLiteral("VRN:"));
    labelText(painter, 620, 0, 320, 29, TextFlags, text(d, "VehicleIdentificationNumber"));
    labelText(painter, 620, 29, 320, 29, TextFlags, text(d, "VehicleRegistrationNumber"));
    QString tachograph = stickerModelText(text(d, "VUType")) + QStringLiteral("\nс/н: ") + text(d, "VUSerNo");
    if (!text(d, "VUNKMSerNo").isEmpty())
        tachograph += QStringLiteral("\nСКЗИ: ") + text(d, "VUNKMSerNo");
    // Up to three lines (model, serial, security module) share one 120-unit box. A two-line model
    // from stickerModelText makes up to four lines.
    labelText(painter, 530, 58, 390, 120, TextFlags, tachograph);

    // Parameter rows start every 24 units but their boxes are 30 units tall, so neighbours overlap
    // by 6. labelText's ±3 allowance covers this. The last box spans 144 to 174 and may draw up to
    // 177, still inside 180.
    labelText(painter, 985, 0, 180, 30, TextFlags, QStringLiteral("W="));
    labelText(painter, 1040, 0, 110, 30, TextFlags, integer(d, "W_VehicleCharacteristicConstant"));
    labelText(painter, 985, 24, 180, 30, TextFlags, QStringLiteral("K="));
    labelText(painter, 1040, 24, 110, 30, TextFlags, integer(d, "K_ConstantOfRecordingEquipment"));
    labelText(painter, 985, 48, 180, 30, TextFlags, QStringLiteral("L="));
    labelText(painter, 1040, 48, 110, 30, TextFlags, integer(d, "L_TyreCircumference"));
    labelText(painter, 985, 72, 180, 30, TextFlags, QStringLiteral("Шины:"));
    labelText(painter, 985, 96, 180, 30, TextFlags, text(d, "TyreSize"));
    labelText(painter, 985, 120, 180, 30, TextFlags, QStringLiteral("дата настр.:"));
    labelText(painter, 985, 144, 180, 30, TextFlags, text(d, "OrderDate"));
    painter.restore();
}

namespace {

template <typename Paint> bool paintOnePage(QPagedPaintDevice *device, Paint paint)
{
    // A null device returns false without creating a painter.
    if (!device)
        return false;
    QPainter painter;
    if (!painter.begin(device))
        return false;
    paint(painter);
    // The result of end is returned, so a print job that fails only when it finishes still reports
    // false.
    return painter.end();
}

} // namespace

bool paintRequested_Certificate(QPagedPaintDevice *device, const calibrationfile &document,
                                const WorkshopDetails &workshop)
{
    // Each document kind passes its painter as a lambda, so the begin, paint and end sequence is
    // written once.
    return paintOnePage(device, [&](QPainter &p) { paintCertificate(p, document, workshop); });
}

bool paintRequested_Label(QPagedPaintDevice *device, const calibrationfile &document,
                          const WorkshopDetails &workshop)
{
    return paintOnePage(device, [&](QPainter &p) { paintLabel(p, document, workshop); });
}
