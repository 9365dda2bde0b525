#pragma once

#include <QByteArray>
#include <QHash>

#include <array>

// Single-byte code-page tables. The tables of the data folder are read once per process
// (see codepages::load in parameterdictionary.h) and are read-only afterwards, so any thread
// may use them without a lock.
namespace codepages {

// Page numbers besides 1..11 (ISO/IEC 8859-N).
constexpr int Cp1251 = 1251;

// One table file: byte -> Unicode and Unicode -> byte.
struct Table
{
    std::array<ushort, 256> toUnicode{}; // 0 where the file has no mapping
    QHash<ushort, uchar> fromUnicode;
    int entries = 0; // lines that parsed
};

// Parses the text of a mapping file: lines "0xBB<whitespace>0xUUUU", everything from "#" to
// the end of a line ignored, lines that do not parse skipped. Pure; no I/O.
Table parseTable(const QByteArray &text);

// The loaded table of a page (1..11 or Cp1251); an empty table for any other page or when
// its file was missing. Loads the tables from paths::dataFolder() when nothing loaded them
// yet.
const Table &table(int page);

} // namespace codepages
