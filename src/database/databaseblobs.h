#pragma once

#include "databaserecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The two data files exchanged with the web service, as pure byte functions:
// "miscdb" (customer templates and the last order number) and "carddb" (workshop cards and
// their calibration records). Little-endian int32s, strings as an int32 byte count and
// UTF-8, sections as a name string, an int32 byte count and the data; "eof" ends a blob.
//
// Parsing treats the blob as untrusted: counts never drive an allocation, a section whose
// byte count exceeds the rest of the blob ends the parse, and an entry list ends where its
// section's data ends, whatever its count claims. Only a complete blob (its "eof" section
// reached, each section holding exactly the entries its count claims) may replace local data:
// a blob cut in transit still parses into a plausible prefix.
namespace databaseblobs {

struct MiscData
{
    qint32 updated = 0;
    qint32 format = 1;
    bool hasLastOrderNo = false;
    QString lastOrderNo;
    bool hasCustomers = false;       // a "customers" section was read: it replaces the local list
    QList<customerrecord> customers; // PhoneNumber and CustomerId are not carried
    bool recognised = false;         // at least one known section (or "eof") was read
    bool complete = false;           // both parts and "eof" read, every section exactly as long as its counts
};

struct CardData
{
    qint32 updated = 0;
    qint32 format = 1;
    QList<cardrecord> cards;
    QList<cardcalibrationrecord> calibrations;
    bool recognised = false;
    bool complete = false; // both lists and "eof" read, every section exactly as long as its counts
};

void writeMisc(QByteArray &out, qint32 updated, const QString &lastOrderNo,
               const QList<customerrecord> &customers);
void writeCard(QByteArray &out, qint32 updated, const QList<cardrecord> &cards,
               const QList<cardcalibrationrecord> &calibrations);

MiscData parseMisc(const QByteArray &blob);
CardData parseCard(const QByteArray &blob);

} // namespace databaseblobs
