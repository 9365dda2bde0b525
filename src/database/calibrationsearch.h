#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <atomic>
#include <vector>

class calibrationindex;

// The texts the calibrations list finds its rows by, one per index row: order number,
// customer, master, registration number, order date and next calibration date
// ("dd.MM.yyyy", local time), joined, without spaces, in lower case. All in one buffer, in
// UTF-8: most of these characters are digits and Latin letters, a byte each.
//
// Built from an index on any thread (the list builds it on a worker thread while the
// table is already on screen); read-only once built.
class calibrationsearch
{
  public:
    // Stops early, leaving a search of the rows done so far, once `cancel` is set.
    static calibrationsearch build(const calibrationindex &index, const std::atomic_bool &cancel);

    // What the user typed, in the form of the search texts: without spaces, in lower case.
    static QString pattern(QString typed);

    int size() const { return int(m_ends.size()); }
    // Per row 1 when its text contains the pattern (an empty pattern is in every text), else
    // 0; by one search through all texts, far cheaper than one search per row.
    std::vector<char> rowsContaining(QStringView pattern) const;

  private:
    // Rows [first, end) of the index, their ends counted from the start of this search's texts.
    static calibrationsearch buildRows(const calibrationindex &index, int first, int end,
                                       const std::atomic_bool &cancel);

    QByteArray m_texts;
    std::array<qsizetype, 256> m_byteCounts{}; // how often each byte is in the texts
    std::vector<qsizetype> m_ends;
};
