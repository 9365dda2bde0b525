/*
 * Turns a workshop card download into decoded identification and calibration data, database rows
 * and display texts. A download is a chain of records, each a five-byte big-endian head (file id,
 * type, length) followed by its bytes. parseCardDownload splits the chain, decodeCardDownload
 * picks out the first application's identification and calibration files and the second
 * application's calibration file, and the decode functions read each file field by field through
 * Fields, a cursor over one record. cardCalibrations merges both applications' calibrations newest
 * first, without duplicates. The to* functions map a decoded calibration to stored rows, and
 * serialHex, serialDisplay and sealsDisplay give the texts stored and shown for serials and seals.
 */
#include "carddownload.h"

#include "codepages.h"

#include <QStringList>

#include <algorithm>

namespace {

// The sum of the fields decodeIdentification reads: 1 + 16 + 36 + 3 × 4 + 4 × 36 + 2 = 211.
constexpr int IdentificationSize = 211;
// The first application's head: a two-byte total and a one-byte newest pointer.
constexpr int CalibrationHeadSize = 3;
// The sum of the fields decodeCalibration reads, from the one-byte purpose to the two eight-byte
// serials.
constexpr int CalibrationRecordSize = 105;
// The second application's head: a two-byte total and a two-byte newest pointer.
constexpr int CalibrationHeadSize2 = 4;
// 105 + 8 + 8 + 1 + 1 + 5 × 11 = 178.
constexpr int CalibrationRecordSize2 = 178;
constexpr int MaxCalibrationRecords2 = 255;
constexpr int SealSlots = 5;
constexpr int SealSize = 11;
constexpr int NameSize = 36;

// A bounded reader over one record: every take checks the length first.
class Fields
{
  public:
    explicit Fields(const QByteArray &data) : m_data(data) {}
    // Whether n more bytes remain after the cursor; the slot loops check it before they take a
    // whole record.
    bool has(int n) const { return m_pos + n <= m_data.size(); }
    QByteArray take(int n)
    {
        // mid() returns fewer bytes if the record ends early, but the cursor still advances by n.
        const QByteArray out = m_data.mid(m_pos, n);
        m_pos += n;
        return out;
    }
    quint32 number(int n)
    {
        // Big-endian: with n = 2, the bytes 0x01 0x2C give 300.
        quint32 value = 0;
        for (int i = 0; i < n; ++i)
            value = (value << 8) | quint8(m_data.at(m_pos + i));
        m_pos += n;
        return value;
    }
    quint32 time()
    {
        const quint32 value = number(4);
        // An all-ones time is the card's "not set" and reads as 0.
        return value == 0xFFFFFFFFu ? 0 : value;
    }

  private:
    const QByteArray &m_data;
    int m_pos = 0;
};

QString withoutPadding(QString text)
{
    qsizetype end = text.size();
    // Only trailing spaces are dropped; leading spaces stay.
    while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
        --end;
    text.truncate(end);
    return text;
}

// Text of n bytes: 0 bytes are blanks, the bytes are Latin-1.
QString cardText(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    // Zero bytes are turned into spaces first, so zero padding is trimmed along with space
    // padding.
    copy.replace('\0', ' ');
    return withoutPadding(QString::fromLatin1(copy));
}

int namePage(quint8 page)
{
    // Page bytes of 0 and of 10 or more fall back to page 1: 15 decodes as page 1, 7 as page 7.
    return (page == 0 || page >= 10) ? 1 : page;
}

// A code-page byte and the following bytes as ISO/IEC 8859 text of that page.
QString cardName(const QByteArray &bytes, int *usedPage = nullptr)
{
    const int page = namePage(quint8(bytes.at(0)));
    if (usedPage)
        *usedPage = page;
    const codepages::Table &table = codepages::table(page);
    QString text;
    text.reserve(bytes.size() - 1);
    // The loop starts at 1 because byte 0 is the page, so a 36-byte name yields at most 35
    // characters.
    for (qsizetype i = 1; i < bytes.size(); ++i) {
        const quint8 byte = quint8(bytes.at(i));
        // Zero bytes are blanks; a byte that has no character in the page's table becomes U+FFFD.
        if (byte == 0)
            text.append(QLatin1Char(' '));
        else if (table.entries == 0 && page == 1)
            text.append(QChar(byte)); // 8859-1 is Latin-1 even without its table file
        else if (table.toUnicode[byte] != 0)
            text.append(QChar(table.toUnicode[byte]));
        else
            text.append(QChar(0xFFFD));
    }
    return withoutPadding(text);
}

bool decodeIdentification(const QByteArray &data, CardIdentification &id)
{
    // Only the minimum length is checked; any bytes after the first 211 are ignored.
    if (data.size() < IdentificationSize)
        return false;
    Fields f(data);
    id.issuingState = int(f.number(1));
    id.cardNumber = cardText(f.take(16));
    id.issuingAuthority = cardName(f.take(NameSize));
    id.issueDate = f.time();
    id.validityBegin = f.time();
    id.expiryDate = f.time();
    id.workshopName = cardName(f.take(NameSize));
    id.workshopAddress = cardName(f.take(NameSize));
    id.holderSurname = cardName(f.take(NameSize));
    id.holderFirstNames = cardName(f.take(NameSize));
    id.preferredLanguage = cardText(f.take(2));
    return true;
}

CardCalibration decodeCalibration(const QByteArray &record)
{
    Fields f(record);
    CardCalibration c;
    c.purpose = int(f.number(1));
    c.vin = cardText(f.take(17));
    c.nation = int(f.number(1));
    c.vrn = cardName(f.take(14), &c.vrnCodePage);
    c.w = int(f.number(2));
    c.k = int(f.number(2));
    c.l = int(f.number(2));
    c.tyreSize = cardText(f.take(15));
    c.speedAuthorised = int(f.number(1));
    const quint32 oldOdometer = f.number(3);
    const quint32 newOdometer = f.number(3);
    // Odometer values are three bytes, and all ones (0xFFFFFF) read as 0.
    c.oldOdometer = oldOdometer == 0xFFFFFF ? 0 : int(oldOdometer);
    c.newOdometer = newOdometer == 0xFFFFFF ? 0 : int(newOdometer);
    c.oldTime = f.time();
    c.newTime = f.time();
    c.nextCalibration = f.time();
    c.vuPartNumber = cardText(f.take(16));
    c.vuSerial = f.take(8);
    c.sensorSerial = f.take(8);
    return c;
}

// A second-generation record: the first-generation record, then the fields of the smart
// tachograph. Takes exactly 178 bytes.
CardCalibration decodeCalibration2(const QByteArray &record)
{
    // The first 105 bytes are decoded as a first-generation record; a second cursor then skips
    // them to reach the added fields.
    CardCalibration c = decodeCalibration(record.left(CalibrationRecordSize));
    c.generation = 2;
    Fields f(record);
    f.take(CalibrationRecordSize);
    c.sensorGnssSerial = f.take(8);
    c.rcmSerial = f.take(8);
    c.vuAbility = int(f.number(1));
    // The card's count is kept as it is, even above five.
    c.sealCount = int(f.number(1));
    // The record always has five seal slots; a count above five names no more of them.
    for (int i = 0; i < SealSlots; ++i) {
        const QByteArray seal = f.take(SealSize);
        if (i >= c.sealCount)
            continue;
        Fields s(seal);
        CardSeal out;
        out.equipmentType = int(s.number(1));
        out.manufacturer = int(s.number(2));
        out.identifier = s.take(8);
        c.seals.append(out);
    }
    return c;
}

bool decodeCalibrations2(const QByteArray &data, CardDownloadContents &contents)
{
    if (data.size() < CalibrationHeadSize2)
        return false;
    Fields f(data);
    contents.totalNumber2 = int(f.number(2));
    contents.newestPointer2 = int(f.number(2));
    contents.calibrations2.clear();
    // At most 255 slots are read even if the total claims more, and reading stops at the first
    // slot that is cut short.
    const int slotCount = std::min(contents.totalNumber2, MaxCalibrationRecords2);
    for (int slot = 0; slot < slotCount && f.has(CalibrationRecordSize2); ++slot)
        contents.calibrations2.append(decodeCalibration2(f.take(CalibrationRecordSize2)));
    return true;
}

bool decodeCalibrations(const QByteArray &data, CardDownloadContents &contents)
{
    if (data.size() < CalibrationHeadSize)
        return false;
    Fields f(data);
    contents.totalNumber = int(f.number(2));
    contents.newestPointer = int(f.number(1));
    contents.calibrations.clear();
    // Whole records only, at most the total number: a slot cut short is never read.
    for (int slot = 0; slot < contents.totalNumber && f.has(CalibrationRecordSize); ++slot)
        contents.calibrations.append(decodeCalibration(f.take(CalibrationRecordSize)));
    return true;
}

} // namespace

bool appendCardRecord(QByteArray &download, quint16 fileId, quint8 type, const QByteArray &data)
{
    // The length field has 16 bits. For example, fileId 0x050A, type 2 and 300 data bytes give the
    // head 05 0A 02 01 2C.
    if (data.size() > 0xFFFF)
        return false;
    const char head[5] = {char(fileId >> 8), char(fileId & 0xFF), char(type), char(data.size() >> 8),
                          char(data.size() & 0xFF)};
    download.append(head, 5);
    download.append(data);
    return true;
}

bool parseCardDownload(const QByteArray &download, QList<CardFileRecord> &records)
{
    // records is cleared first, so on failure it holds only the records before the broken one.
    records.clear();
    qsizetype pos = 0;
    while (pos < download.size()) {
        // A head that is cut short fails, and so does a length that reaches past the end.
        if (pos + 5 > download.size())
            return false;
        const auto byte = [&](qsizetype i) { return quint8(download.at(pos + i)); };
        CardFileRecord record;
        record.fileId = quint16((byte(0) << 8) | byte(1));
        record.type = byte(2);
        const int length = (byte(3) << 8) | byte(4);
        if (pos + 5 + length > download.size())
            return false;
        record.data = download.mid(pos + 5, length);
        records.append(record);
        pos += 5 + length;
    }
    return true;
}

CardDecodeError decodeCardDownload(const QByteArray &download, CardDownloadContents &contents)
{
    QList<CardFileRecord> records;
    if (!parseCardDownload(download, records))
        return CardDecodeError::Truncated;
    const CardFileRecord *identification = nullptr;
    const CardFileRecord *calibrations = nullptr;
    const CardFileRecord *calibrations2 = nullptr;
    // If a file appears twice, the later record wins; signature records are skipped.
    for (const CardFileRecord &record : std::as_const(records)) {
        if (record.type == CardRecordData) {
            if (record.fileId == 0x0520)
                identification = &record;
            else if (record.fileId == 0x050A)
                calibrations = &record;
        } else if (record.type == CardRecordData2 && record.fileId == 0x050A) {
            calibrations2 = &record;
        }
    }
    // Both first-application files are required; the second application's file alone is not
    // enough.
    if (!identification || !calibrations)
        return CardDecodeError::NotWorkshopCard;
    // Decoding goes into a local, so contents stays untouched on every error.
    CardDownloadContents decoded;
    if (!decodeIdentification(identification->data, decoded.identification) ||
        !decodeCalibrations(calibrations->data, decoded))
        return CardDecodeError::ShortFile;
    // The second application is an addition: a file of it shorter than its head leaves the
    // first application's records as they are.
    if (calibrations2)
        decoded.hasSecondGeneration = decodeCalibrations2(calibrations2->data, decoded);
    contents = std::move(decoded);
    return CardDecodeError::None;
}

QString cardDecodeErrorText(CardDecodeError error)
{
    switch (error) {
    case CardDecodeError::None:
        return {};
    case CardDecodeError::Truncated:
        return QStringLiteral("a record runs past the end of the download");
    case CardDecodeError::NotWorkshopCard:
        return QStringLiteral("not a workshop card download (no identification or calibration file)");
    case CardDecodeError::ShortFile:
        return QStringLiteral("the identification or calibration file is shorter than its structure");
    }
    // Reached only for a value outside the named cases.
    return {};
}

QList<int> newestFirst(const CardDownloadContents &contents)
{
    return newestFirst(int(contents.calibrations.size()), contents.newestPointer);
}

QList<int> newestFirst(int count, int newestPointer)
{
    QList<int> order;
    if (count <= 0)
        return order;
    // With count 5 and pointer 2 the order is 2, 1, 0, 4, 3; with pointer 7 or −1 it starts at
    // slot 4 and gives 4, 3, 2, 1, 0.
    const int newest = newestPointer >= 0 && newestPointer < count ? newestPointer : count - 1;
    for (int i = 0; i < count; ++i)
        order.append((newest - i + count) % count);
    return order;
}

QList<CardCalibration> cardCalibrations(const CardDownloadContents &contents)
{
    QList<CardCalibration> out;
    const auto same = [](const CardCalibration &a, const CardCalibration &b) {
        // The card number is not compared, because both lists come from one card.
        return a.vin == b.vin && a.purpose == b.purpose && a.newTime == b.newTime;
    };
    // The eight-byte serial fields of an unused slot equal eight zero bytes, which is what
    // zeros.left(8) supplies.
    const QByteArray zeros(CalibrationRecordSize, '\0');
    for (const int slot : newestFirst(int(contents.calibrations2.size()), contents.newestPointer2)) {
        const CardCalibration &c = contents.calibrations2.at(slot);
        const bool empty = c.purpose == 0 && c.vin.isEmpty() && c.oldTime == 0 && c.newTime == 0 &&
                           c.vuSerial == zeros.left(8) && c.sensorGnssSerial == zeros.left(8) &&
                           c.rcmSerial == zeros.left(8) && c.sealCount == 0;
        if (!empty)
            out.append(c);
    }
    // Only the second application's entries are searched, so duplicates within the first
    // application are all kept.
    const qsizetype second = out.size();
    for (const int slot : newestFirst(contents)) {
        const CardCalibration &c = contents.calibrations.at(slot);
        bool held = false;
        for (qsizetype i = 0; i < second && !held; ++i)
            held = same(out.at(i), c);
        if (!held)
            out.append(c);
    }
    return out;
}

cardrecord toCardRecord(const CardIdentification &identification)
{
    cardrecord card;
    card.cardnumber = identification.cardNumber;
    card.workshopName = identification.workshopName;
    card.workshopAddress = identification.workshopAddress;
    card.holderSurname = identification.holderSurname;
    card.holderFirstNames = identification.holderFirstNames;
    return card;
}

cardcalibrationrecord toCardCalibrationRecord(const QString &cardNumber, const CardCalibration &c)
{
    cardcalibrationrecord r;
    r.cardnumber = cardNumber;
    r.calibrationPurpose = c.purpose;
    r.vehicleIdentificationNumber = c.vin;
    r.vehicleRegistrationNumber = c.vrn;
    r.wVehicleCharacteristicConstant = c.w;
    r.kConstantOfRecordingEquipment = c.k;
    r.lTyreCircumference = c.l;
    r.tyreSize = c.tyreSize;
    r.authorisedSpeed = c.speedAuthorised;
    r.oldOdometerValue = c.oldOdometer;
    r.newOdometerValue = c.newOdometer;
    r.oldTimeValue = qint32(c.oldTime);
    // An unset new time (0) is replaced by the old time; if both are 0, the row time stays 0.
    r.newTimeValue = qint32(c.newTime != 0 ? c.newTime : c.oldTime);
    r.nextCalibrationDate = qint32(c.nextCalibration);
    r.vuPartNumber = c.vuPartNumber;
    r.vuSerialNumber = serialHex(c.vuSerial);
    return r;
}

cardcalibration2record toCardCalibration2Record(const QString &cardNumber, const CardCalibration &c)
{
    // Building this from the first-generation row gives both rows the same key: card number, VIN,
    // purpose and the new time after its replacement.
    const cardcalibrationrecord row = toCardCalibrationRecord(cardNumber, c);
    cardcalibration2record r;
    r.cardnumber = row.cardnumber;
    r.vehicleIdentificationNumber = row.vehicleIdentificationNumber;
    r.calibrationPurpose = row.calibrationPurpose;
    r.newTimeValue = row.newTimeValue;
    r.sensorGnssSerial = serialHex(c.sensorGnssSerial);
    r.rcmSerial = serialHex(c.rcmSerial);
    r.vuAbility = c.vuAbility;
    for (const CardSeal &seal : c.seals)
        r.seals.append({seal.equipmentType, seal.manufacturer, serialHex(seal.identifier)});
    return r;
}

QList<CardSeal> cardSeals(const cardcalibration2record &record)
{
    QList<CardSeal> seals;
    for (const cardsealrecord &seal : record.seals)
        seals.append(
            {seal.equipmentType, seal.manufacturer, QByteArray::fromHex(seal.identifier.toLatin1())});
    return seals;
}

QString serialHex(const QByteArray &serial)
{
    return QString::fromLatin1(serial.toHex().toUpper());
}

QString sealsDisplay(const QList<CardSeal> &seals)
{
    QStringList parts;
    for (const CardSeal &seal : seals)
        parts.append(QStringLiteral("%1/%2/%3")
                         .arg(seal.equipmentType)
                         .arg(seal.manufacturer, 4, 16, QLatin1Char('0'))
                         .arg(QString::fromLatin1(seal.identifier.toHex()))
                         .toUpper());
    return parts.join(QStringLiteral("; "));
}

QString serialDisplay(const QString &hex)
{
    // The text must be exactly 16 hex digits, in either case.
    bool ok = hex.size() == 16;
    for (const QChar c : hex)
        ok = ok && ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'));
    // For "0000303902191A05": 0x3039 = 12345 shows as "00012345", the next three byte pairs are
    // copied as "02", "19" and "1A", and the last pair, 5, shows as "05", giving "00012345/02
    // 19/1A/05".
    const quint32 number = ok ? hex.left(8).toUInt(&ok, 16) : 0;
    const uint manufacturer = ok ? hex.mid(14, 2).toUInt(&ok, 16) : 0;
    if (!ok)
        return hex;
    return QStringLiteral("%1/%2 %3/%4/%5")
        .arg(number, 8, 10, QLatin1Char('0'))
        .arg(hex.mid(8, 2), hex.mid(10, 2), hex.mid(12, 2))
        .arg(manufacturer, 2, 16, QLatin1Char('0'))
        .toUpper();
}
