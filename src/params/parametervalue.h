#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Value type codes of the dictionary.
enum ParameterType
{
    TypeNone = 0,
    TypeUint32 = 1,
    TypeUint16 = 2,
    TypeUint8 = 3,
    TypeSerial = 4,    // "sn"
    TypeIa5 = 5,       // "ia5"
    TypeCpText = 6,    // "cptext"
    TypeArray = 7,     // "array"
    TypeDateTime = 8,  // "dt"
    TypeDateTime2 = 9, // "dt2"
    TypeDate3 = 10,    // "date3"
    TypeDate = 11      // "date"
};

// Broken-down time of the time types (UTC unless gmtOffset says otherwise).
struct BrokenDownTime
{
    int year = 0;  // full year, e.g. 2019
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    bool operator==(const BrokenDownTime &) const = default;
};

// One parameter value as it travels between the link, the query manager, the scripts and
// the page elements: the raw device bytes and what they decode to. A plain value type;
// whoever creates one owns it.
struct ParameterValue
{
    int type = TypeNone;
    int id = 0;
    QByteArray raw;
    qint64 value = 0;
    BrokenDownTime brokenDown;
    qint64 time = 0;
    int gmtOffset = 0; // minutes
    QString text;
    bool complete = false; // arrays delivered in pieces: set on the final delivery
};

// One entry of the parameter dictionary; owned by the dictionary for the whole run.
struct DictionaryEntry
{
    QString name;
    int type = TypeNone;
    qint64 min = 0; // for "ia5" and "cptext": the fixed byte length
    qint64 max = 0;
    QString enumeration; // "key:label;key:label;"
    int decimals = 0;
    int step = 0;
};
