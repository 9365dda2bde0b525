#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include "databaserecords.h"

// The card download format and the decoding of a workshop card's identification (EF 0x0520)
// and calibration (EF 0x050A) files. Pure functions on bytes: the card is outside input, so
// every length is checked and nothing is read past its record. Names are decoded with the
// code-page tables of the data folder (codepages::table), which must be loadable.

// One record of a download: 2-byte file identifier, 1-byte type (0 data, 1 signature of the
// first-generation application; 2 data, 3 signature of the second-generation application),
// 2-byte length N (all big-endian), N bytes.
struct CardFileRecord
{
    quint16 fileId = 0;
    quint8 type = 0;
    QByteArray data;
};

enum CardRecordType : quint8
{
    CardRecordData = 0,
    CardRecordSignature = 1,
    CardRecordData2 = 2,      // second-generation application
    CardRecordSignature2 = 3, // second-generation application
};

// Appends one record to a download. Data longer than 65535 bytes cannot be recorded (false).
bool appendCardRecord(QByteArray &download, quint16 fileId, quint8 type, const QByteArray &data);

// Splits a download into its records; false when a record runs past the end of the bytes
// (the records before it are in records).
bool parseCardDownload(const QByteArray &download, QList<CardFileRecord> &records);

// EF 0x0520 of a workshop card.
struct CardIdentification
{
    int issuingState = 0;
    QString cardNumber;
    QString issuingAuthority;
    quint32 issueDate = 0; // times: seconds since 1970 UTC, 0 = not valid
    quint32 validityBegin = 0;
    quint32 expiryDate = 0;
    QString workshopName;
    QString workshopAddress;
    QString holderSurname;
    QString holderFirstNames;
    QString preferredLanguage;
};

// One seal of a second-generation calibration record.
struct CardSeal
{
    int equipmentType = 0;
    int manufacturer = 0;  // manufacturer code, 2 bytes
    QByteArray identifier; // 8 bytes, card order
    bool operator==(const CardSeal &) const = default;
};

// One calibration record of EF 0x050A as the card holds it (texts without their padding).
// A second-generation record is the first-generation one followed by the fields below.
struct CardCalibration
{
    int generation = 1; // 1 or 2: the application the record was read from
    int purpose = 0;
    QString vin;
    int nation = 0;
    int vrnCodePage = 1; // the page the number was decoded with
    QString vrn;
    int w = 0;
    int k = 0;
    int l = 0;
    QString tyreSize;
    int speedAuthorised = 0;
    int oldOdometer = 0; // 0xFFFFFF reads as 0
    int newOdometer = 0;
    quint32 oldTime = 0; // 0xFFFFFFFF reads as 0, not valid
    quint32 newTime = 0;
    quint32 nextCalibration = 0;
    QString vuPartNumber;
    QByteArray vuSerial;     // 8 bytes, card order
    QByteArray sensorSerial; // 8 bytes, card order
    // Second generation only.
    QByteArray sensorGnssSerial; // 8 bytes, card order
    QByteArray rcmSerial;        // 8 bytes, card order (remote communication module)
    int vuAbility = 0;
    int sealCount = 0;     // as the card says, 0 to 255
    QList<CardSeal> seals; // the first min(sealCount, 5) seal records
};

struct CardDownloadContents
{
    CardIdentification identification;
    int totalNumber = 0;
    int newestPointer = 0;
    QList<CardCalibration> calibrations; // the used slots, in slot order
    // The second-generation application's EF 0x050A, when the download holds it. Its slots
    // are read as the first application's are, at most 255 of them.
    bool hasSecondGeneration = false;
    int totalNumber2 = 0;
    int newestPointer2 = 0;
    QList<CardCalibration> calibrations2; // the whole slots up to the total, in slot order
};

enum class CardDecodeError
{
    None,
    Truncated,       // a record runs past the end of the download
    NotWorkshopCard, // EF 0x0520 or EF 0x050A is missing
    ShortFile,       // EF 0x0520 or the head of EF 0x050A is shorter than its structure
};

// Decodes a download; contents is filled only on CardDecodeError::None.
CardDecodeError decodeCardDownload(const QByteArray &download, CardDownloadContents &contents);
QString cardDecodeErrorText(CardDecodeError error);

// The slot indexes of contents.calibrations, newest first: from the newest-record pointer
// backwards, wrapping. A pointer past the last used slot starts at the last used slot.
QList<int> newestFirst(const CardDownloadContents &contents);
QList<int> newestFirst(int count, int newestPointer);

// The calibrations the card recorded, each once: the second application's, newest first, then
// the first application's that the second does not hold (same VIN, purpose and new time),
// newest first. A second-generation slot of zeros is no calibration. For a card without the
// second application this is newestFirst's order of the first application's slots.
QList<CardCalibration> cardCalibrations(const CardDownloadContents &contents);

// The database rows of a decoded card. An invalid new time is replaced by the old time.
cardrecord toCardRecord(const CardIdentification &identification);
cardcalibrationrecord toCardCalibrationRecord(const QString &cardNumber, const CardCalibration &calibration);
// The second-generation fields of a calibration, keyed as its toCardCalibrationRecord row.
cardcalibration2record toCardCalibration2Record(const QString &cardNumber,
                                                const CardCalibration &calibration);
// The seals of a stored record in the form sealsDisplay shows.
QList<CardSeal> cardSeals(const cardcalibration2record &record);

// 8 serial-number bytes as the 16 upper-case hexadecimal digits of the card order.
QString serialHex(const QByteArray &serial);
// The display of a stored serial: serial number (decimal, 8 digits), month and year, type,
// manufacturer code: "%08u/%02u %02u/%02u/%02X". Month, year and type show the two digits of
// their BCD bytes as the card holds them. Text that is not 16 hexadecimal digits is shown
// unchanged.
QString serialDisplay(const QString &hex);
// The seals of a record for display: "type/manufacturer/identifier" per seal, "; " between.
QString sealsDisplay(const QList<CardSeal> &seals);
