#include "calibrationsearch.h"

#include "calibrationindex.h"
#include "daytexts.h"

calibrationsearch calibrationsearch::build(const calibrationindex &index, const std::atomic_bool &cancel)
{
    calibrationsearch search;
    search.m_ends.reserve(size_t(index.size()));
    // Four of the five texts and two dates of ten characters per row.
    search.m_texts.reserve(index.storedBytes() + qsizetype(index.size()) * 20);
    daytexts days;
    QString text; // one row's text, its buffer used again for every row
    for (int row = 0; row < index.size(); ++row) {
        if ((row & 1023) == 0 && cancel.load(std::memory_order_relaxed))
            break;
        const calibrationindex::Row &r = index.row(row);
        text.resize(0);
        text += index.text(row, calibrationindex::OrderNo);
        text += index.text(row, calibrationindex::CustomerName);
        text += index.text(row, calibrationindex::OrderMaster);
        text += index.text(row, calibrationindex::VehicleRegistrationNumber);
        text += days.text(r.OrderDate);
        text += days.text(r.NextCalibrationDate);
        text = pattern(std::move(text));
        search.m_texts += text;
        search.m_ends.push_back(search.m_texts.size());
    }
    return search;
}

QString calibrationsearch::pattern(QString typed)
{
    typed.remove(QLatin1Char(' '));
    return std::move(typed).toLower();
}

bool calibrationsearch::contains(int row, QStringView pattern) const
{
    if (row < 0 || row >= size())
        return false;
    const qsizetype begin = row == 0 ? 0 : m_ends[size_t(row) - 1];
    return QStringView(m_texts).sliced(begin, m_ends[size_t(row)] - begin).contains(pattern);
}
