#pragma once

#include "databaserecords.h"

#include <QLatin1StringView>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <span>

// One column of a table and the record field it holds: the statements of a table name, bind
// and read its columns from one list, so that no column is listed twice or in another order.
//
// A TEXT column is bound as the Base64 form of the UTF-8 bytes of its text (the file format of
// the store) and read back through the same encoding; an INTEGER column as the integer. A
// field that is not a plain text (a list) gives its column text through toText and takes it
// back through fromText.
template <class Record> struct dbcolumn
{
    const char *name;
    QString Record::*text = nullptr;
    qint32 Record::*int32 = nullptr;
    qint64 Record::*int64 = nullptr;
    QString (*toText)(const Record &) = nullptr;
    void (*fromText)(Record &, const QString &) = nullptr;

    constexpr dbcolumn(const char *n, QString Record::*field) : name(n), text(field) {}
    constexpr dbcolumn(const char *n, qint32 Record::*field) : name(n), int32(field) {}
    constexpr dbcolumn(const char *n, qint64 Record::*field) : name(n), int64(field) {}
    constexpr dbcolumn(const char *n, QString (*to)(const Record &), void (*from)(Record &, const QString &))
        : name(n), toText(to), fromText(from)
    {
    }
};

namespace dbcolumns {

QString encodeText(const QString &text);
QString decodeText(const QVariant &stored);
// An INTEGER column's value truncated to the 32 bits of the record's times and counts.
qint32 int32Of(const QVariant &value);

template <class Record>
QString joined(std::span<const dbcolumn<Record>> columns, const char *format, const char *separator)
{
    QStringList parts;
    parts.reserve(qsizetype(columns.size()));
    for (const dbcolumn<Record> &c : columns)
        parts.append(QString::fromLatin1(format).arg(QLatin1StringView(c.name)));
    return parts.join(QLatin1StringView(separator));
}

// "a, b, c"
template <class Record> QString names(std::span<const dbcolumn<Record>> columns)
{
    return joined(columns, "%1", ", ");
}
// "?, ?, ?"
inline QString placeholders(qsizetype count)
{
    QStringList marks;
    marks.fill(QStringLiteral("?"), count);
    return marks.join(QStringLiteral(", "));
}
// "a = ?, b = ?"
template <class Record> QString assignments(std::span<const dbcolumn<Record>> columns)
{
    return joined(columns, "%1 = ?", ", ");
}
// "a IS ? AND b IS ?": every column equal, NULL equal to NULL.
template <class Record> QString allEqual(std::span<const dbcolumn<Record>> columns)
{
    return joined(columns, "%1 IS ?", " AND ");
}

// The record's values of columns, appended to the query's bound values in column order.
template <class Record>
void bindColumns(QSqlQuery &query, std::span<const dbcolumn<Record>> columns, const Record &r)
{
    for (const dbcolumn<Record> &c : columns) {
        if (c.text)
            query.addBindValue(encodeText(r.*c.text));
        else if (c.int32)
            query.addBindValue(r.*c.int32);
        else if (c.int64)
            query.addBindValue(r.*c.int64);
        else
            query.addBindValue(encodeText(c.toText(r)));
    }
}

// A record from the current row of a query whose result columns start with columns.
template <class Record> Record read(const QSqlQuery &query, std::span<const dbcolumn<Record>> columns)
{
    Record r;
    int i = 0;
    for (const dbcolumn<Record> &c : columns) {
        const QVariant value = query.value(i++);
        if (c.text)
            r.*c.text = decodeText(value);
        else if (c.int32)
            r.*c.int32 = int32Of(value);
        else if (c.int64)
            r.*c.int64 = value.toLongLong();
        else
            c.fromText(r, decodeText(value));
    }
    return r;
}

} // namespace dbcolumns

// The calibration index, in the order of the table's columns (the table code and re-indexing
// both write it).
inline constexpr std::array<dbcolumn<calibrationrecord>, 9> CalibrationColumns{{
    {"OrderNo", &calibrationrecord::OrderNo},
    {"CustomerName", &calibrationrecord::CustomerName},
    {"VehicleRegistrationNumber", &calibrationrecord::VehicleRegistrationNumber},
    {"OrderDate", &calibrationrecord::OrderDate},
    {"NextCalibrationDate", &calibrationrecord::NextCalibrationDate},
    {"OrderMaster", &calibrationrecord::OrderMaster},
    {"modified", &calibrationrecord::modified},
    {"iscalibration", &calibrationrecord::iscalibration},
    {"filename", &calibrationrecord::filename},
}};
