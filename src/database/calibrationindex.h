#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <vector>

// The calibration index as the calibrations list reads it, newest OrderDate first: per row
// the two dates, iscalibration and the five texts the list shows or opens. The texts stay
// in their stored Base64 form, back to back in blocks of a megabyte, and are decoded only
// when asked for, so that reading 100,000 rows costs no allocation per row, no copying of
// what was read, and only the rows on screen (and the search, once typed) pay for decoding.
//
// A plain value. Once filled it is only read, and then any number of threads may read it
// at the same time (the list builds its search texts on a worker thread).
class calibrationindex
{
  public:
    enum Text
    {
        OrderNo,
        CustomerName,
        VehicleRegistrationNumber,
        OrderMaster,
        filename,
        TextCount
    };

    struct Row
    {
        qint32 OrderDate = 0;
        qint32 NextCalibrationDate = 0;
        qint32 iscalibration = 0;
        bool hasOrderNo = false; // the order number is not the empty text
        // The stored texts in block `block`: the first begins at `begin`, each ends at its
        // `ends` entry and the next begins there.
        quint32 block = 0;
        quint32 begin = 0;
        std::array<quint32, TextCount> ends{};
    };

    int size() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    const Row &row(int i) const { return m_rows[size_t(i)]; }
    // The text as database::decodeText gives it: Base64, then UTF-8.
    QString text(int row, Text which) const;
    // The same text in its stored form (Base64 of UTF-8); valid as long as the index.
    QByteArrayView stored(int row, Text which) const;
    // All texts of all rows in their stored form, in bytes: more than their decoded
    // texts hold in UTF-16 units.
    qsizetype storedBytes() const;

    void clear();
    void reserve(qsizetype rows);
    // Appends a row; the texts in their stored form, in Text order. A row whose texts
    // together pass 2 GB is refused (false).
    bool append(qint32 orderDate, qint32 nextCalibrationDate, qint32 iscalibration,
                const std::array<QByteArrayView, TextCount> &stored);

  private:
    static constexpr qsizetype BlockSize = 1 << 20;

    std::vector<QByteArray> m_blocks; // never grown beyond their first capacity
    std::vector<Row> m_rows;
};
