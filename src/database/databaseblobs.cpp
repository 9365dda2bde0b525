#include "databaseblobs.h"

#include "database.h"

#include <QtEndian>

#include <cstring>

namespace databaseblobs {
namespace {

void putInt(QByteArray &out, qint32 v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    out.append(b, 4);
}

void putString(QByteArray &out, const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    putInt(out, qint32(utf8.size()));
    out.append(utf8);
}

void putSection(QByteArray &out, const char *name, const QByteArray &data)
{
    putString(out, QString::fromLatin1(name));
    putInt(out, qint32(data.size()));
    out.append(data);
}

// Reads the primitives from one span of bytes. Never reads past the end: a short int32
// takes the bytes that remain into a zero value, a string's count is clamped to what remains.
class Reader
{
  public:
    Reader(const char *data, qsizetype size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos >= m_size; }
    qsizetype remaining() const { return m_size - m_pos; }
    // Whether a read ran short (an int32 or a string cut by the end of the data): the data
    // was not what its counts claim.
    bool ranShort() const { return m_short; }

    qint32 readInt()
    {
        unsigned char b[4] = {0, 0, 0, 0};
        const qsizetype n = std::min<qsizetype>(4, remaining());
        if (n < 4)
            m_short = true;
        if (n > 0)
            std::memcpy(b, m_data + m_pos, size_t(n));
        m_pos += n;
        return qFromLittleEndian<qint32>(b);
    }

    QString readString()
    {
        const qint32 count = readInt();
        if (count < 0)
            m_short = true;
        if (count <= 0)
            return {};
        if (count > remaining())
            m_short = true;
        const qsizetype n = std::min<qsizetype>(count, remaining());
        const char *start = m_data + m_pos;
        m_pos += n;
        // Decoded up to the first zero byte.
        const void *zero = std::memchr(start, 0, size_t(n));
        const qsizetype len = zero ? static_cast<const char *>(zero) - start : n;
        return QString::fromUtf8(start, len);
    }

    // Takes the next section: false at the end of the data or when the section's byte
    // count is negative or larger than what remains (damage: the caller stops).
    bool readSection(QString &name, Reader &section)
    {
        if (atEnd())
            return false;
        name = readString();
        if (remaining() < 4) // a section header cut short is damage, not an empty section
            return false;
        const qint32 bytes = readInt();
        if (bytes < 0 || bytes > remaining())
            return false;
        section = Reader(m_data + m_pos, bytes);
        m_pos += bytes;
        return true;
    }

    QByteArray rest() const { return QByteArray(m_data + m_pos, remaining()); }

  private:
    const char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_pos = 0;
    bool m_short = false;
};

// A list section holds exactly its count of entries and nothing after them.
bool consistent(const Reader &section, qint32 count, qint32 read)
{
    return count >= 0 && read == count && section.atEnd() && !section.ranShort();
}

QByteArray customersSection(const QList<customerrecord> &customers)
{
    QByteArray data;
    putInt(data, qint32(customers.size()));
    for (const customerrecord &c : customers) {
        putString(data, c.CustomerName);
        putString(data, c.CustomerAddress);
        putString(data, c.VehicleManufacturer);
        putString(data, c.VehicleModel);
    }
    return data;
}

} // namespace

void writeMisc(QByteArray &out, qint32 updated, const QString &lastOrderNo,
               const QList<customerrecord> &customers)
{
    putInt(out, updated);
    putInt(out, 1);
    putSection(out, "lastorderno", lastOrderNo.toUtf8());
    putSection(out, "customers", customersSection(customers));
    putSection(out, "eof", {});
}

void writeCard(QByteArray &out, qint32 updated, const QList<cardrecord> &cards,
               const QList<cardcalibrationrecord> &calibrations)
{
    putInt(out, updated);
    putInt(out, 1);
    QByteArray data;
    putInt(data, qint32(cards.size()));
    for (const cardrecord &c : cards) {
        putString(data, c.cardnumber);
        putString(data, c.workshopName);
        putString(data, c.workshopAddress);
        putString(data, c.holderSurname);
        putString(data, c.holderFirstNames);
    }
    putSection(out, "cards", data);
    data.clear();
    putInt(data, qint32(calibrations.size()));
    for (const cardcalibrationrecord &r : calibrations) {
        putString(data, r.cardnumber);
        putInt(data, r.calibrationPurpose);
        putString(data, r.vehicleIdentificationNumber);
        putString(data, r.vehicleRegistrationNumber);
        putInt(data, r.wVehicleCharacteristicConstant);
        putInt(data, r.kConstantOfRecordingEquipment);
        putInt(data, r.lTyreCircumference);
        putString(data, r.tyreSize);
        putInt(data, r.authorisedSpeed);
        putInt(data, r.oldOdometerValue);
        putInt(data, r.newOdometerValue);
        putInt(data, r.oldTimeValue);
        putInt(data, r.newTimeValue);
        putInt(data, r.nextCalibrationDate);
        putString(data, r.vuPartNumber);
        putString(data, r.vuSerialNumber);
    }
    putSection(out, "cardcalibrations", data);
    putSection(out, "eof", {});
}

MiscData parseMisc(const QByteArray &blob)
{
    MiscData result;
    Reader reader(blob.constData(), blob.size());
    result.updated = reader.readInt();
    result.format = reader.readInt();
    bool consistentSections = !reader.ranShort();
    QString name;
    Reader section(nullptr, 0);
    while (reader.readSection(name, section)) {
        if (name == u"eof") {
            result.recognised = true;
            // Both parts must be there: a blob without one says nothing about it.
            result.complete =
                consistentSections && result.hasLastOrderNo && result.hasCustomers && !reader.ranShort();
            break;
        }
        if (name == u"lastorderno") {
            result.recognised = true;
            result.hasLastOrderNo = true;
            result.lastOrderNo = QString::fromUtf8(section.rest());
        } else if (name == u"customers") {
            result.recognised = true;
            result.hasCustomers = true;
            result.customers.clear();
            const qint32 count = section.readInt();
            // The count is only an upper bound: the entries end with the section's data.
            qint32 read = 0;
            for (; read < count && !section.atEnd(); ++read) {
                customerrecord c;
                c.CustomerName = section.readString();
                c.CustomerAddress = section.readString();
                c.VehicleManufacturer = section.readString();
                c.VehicleModel = section.readString();
                result.customers.append(c);
            }
            consistentSections = consistentSections && consistent(section, count, read);
        }
    }
    return result;
}

CardData parseCard(const QByteArray &blob)
{
    CardData result;
    Reader reader(blob.constData(), blob.size());
    result.updated = reader.readInt();
    result.format = reader.readInt();
    bool consistentSections = !reader.ranShort();
    bool hasCards = false, hasCalibrations = false;
    QString name;
    Reader section(nullptr, 0);
    while (reader.readSection(name, section)) {
        if (name == u"eof") {
            result.recognised = true;
            // Both lists must be there: a blob without one would empty it here.
            result.complete = consistentSections && hasCards && hasCalibrations && !reader.ranShort();
            break;
        }
        if (name == u"cards") {
            result.recognised = true;
            hasCards = true;
            const qint32 count = section.readInt();
            qint32 read = 0;
            for (; read < count && !section.atEnd(); ++read) {
                cardrecord c;
                c.cardnumber = section.readString();
                c.workshopName = section.readString();
                c.workshopAddress = section.readString();
                c.holderSurname = section.readString();
                c.holderFirstNames = section.readString();
                result.cards.append(c);
            }
            consistentSections = consistentSections && consistent(section, count, read);
        } else if (name == u"cardcalibrations") {
            result.recognised = true;
            hasCalibrations = true;
            const qint32 count = section.readInt();
            qint32 read = 0;
            for (; read < count && !section.atEnd(); ++read) {
                cardcalibrationrecord r;
                r.cardnumber = section.readString();
                r.calibrationPurpose = section.readInt();
                r.vehicleIdentificationNumber = section.readString();
                r.vehicleRegistrationNumber = section.readString();
                r.wVehicleCharacteristicConstant = section.readInt();
                r.kConstantOfRecordingEquipment = section.readInt();
                r.lTyreCircumference = section.readInt();
                r.tyreSize = section.readString();
                r.authorisedSpeed = section.readInt();
                r.oldOdometerValue = section.readInt();
                r.newOdometerValue = section.readInt();
                r.oldTimeValue = section.readInt();
                r.newTimeValue = section.readInt();
                r.nextCalibrationDate = section.readInt();
                r.vuPartNumber = section.readString();
                r.vuSerialNumber = section.readString();
                result.calibrations.append(r);
            }
            consistentSections = consistentSections && consistent(section, count, read);
        }
    }
    return result;
}

} // namespace databaseblobs

// The store's side of the two blobs: what is exported, and the import that replaces local data.
void database::writeMiscData(QByteArray &out) const
{
    QList<customerrecord> customers;
    getCustomers(customers);
    databaseblobs::writeMisc(out, readMiscFileTime(), getParameterValue(QStringLiteral("lastorderno")),
                             customers);
}

void database::writeCardData(QByteArray &out) const
{
    QList<cardrecord> cards;
    QList<cardcalibrationrecord> calibrations;
    getCards(cards);
    getCardCalibrations(QString(), calibrations);
    databaseblobs::writeCard(out, readCardFileTime(), cards, calibrations);
}

bool database::readMiscData(const QByteArray &blob)
{
    // Parsed whole before anything is replaced: a blob that is not one at all (an error
    // page, a truncated header) or one cut short must not wipe the local customers, nor
    // set the change time that would keep the loss from ever being repaired.
    const databaseblobs::MiscData data = databaseblobs::parseMisc(blob);
    if (!data.complete)
        return false;
    writeMiscFileTime(data.updated < 0 ? 0 : data.updated);
    const bool begun = beginIfSupported();
    if (data.hasLastOrderNo)
        setParameterValue(QStringLiteral("lastorderno"), data.lastOrderNo);
    if (data.hasCustomers) {
        deleteAllCustomers();
        for (customerrecord c : data.customers)
            addCustomer(c);
    }
    commitIfBegun(begun);
    return true;
}

bool database::readCardData(const QByteArray &blob)
{
    const databaseblobs::CardData data = databaseblobs::parseCard(blob);
    if (!data.complete)
        return false;
    writeCardFileTime(data.updated < 0 ? 0 : data.updated);
    const bool begun = beginIfSupported();
    // The blob carries no second-generation details: those kept here stay with the rows that
    // come back, and go with the rows that do not.
    deleteCardRows(false);
    for (const cardrecord &c : data.cards)
        addCard(c);
    for (const cardcalibrationrecord &r : data.calibrations)
        addCardCalibration(r);
    deleteOrphanedCardCalibrations2();
    commitIfBegun(begun);
    return true;
}
