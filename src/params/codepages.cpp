/*
 * Loads single-byte code-page mapping files from the data folder into a fixed array of tables,
 * once per process, and answers byte-to-Unicode and Unicode-to-byte lookups from them. Whichever
 * of load() or table() runs first triggers the single load through the shared once flag. That
 * first call's folder is the only one ever read. Afterwards the tables are only read.
 */
#include "codepages.h"

#include "log.h"
#include "parameterdictionary.h"
#include "paths.h"

#include <QFile>

#include <mutex>

namespace {

constexpr int IsoPages = 11;

// Index 1..11: ISO/IEC 8859-N; index 0: Windows-1251.
std::array<codepages::Table, IsoPages + 1> g_tables;
std::once_flag g_loadOnce;

// Maps a page number to its array slot: Cp1251 to 0, 1..11 to themselves, anything else to -1
// (e.g. 0 or 12).
int slotOf(int page)
{
    if (page == codepages::Cp1251)
        return 0;
    if (page >= 1 && page <= IsoPages)
        return page;
    return -1;
}

// Accepts only "0x" or "0X" followed by at least one hex digit, with the value no larger than
// limit; e.g. "0x100" fails for limit 0xFF. out is written only on success.
bool parseHex(const QByteArray &token, uint limit, uint &out)
{
    if (token.size() < 3 || token[0] != '0' || (token[1] != 'x' && token[1] != 'X'))
        return false;
    bool ok = false;
    const uint value = token.mid(2).toUInt(&ok, 16);
    if (!ok || value > limit)
        return false;
    out = value;
    return true;
}

void loadAll(const QString &dataFolder)
{
    // Runs one pass past the ISO pages: pass 12 stands for CP1251 and stores into slot 0.
    for (int page = 1; page <= IsoPages + 1; ++page) {
        const bool cp1251 = page == IsoPages + 1;
        const QString path = cp1251 ? dataFolder + "/MICSFT/CP1251.TXT"
                                    : dataFolder + QString("/ISO8859/8859-%1.TXT").arg(page);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // A missing table only disables the texts of that code page.
            log(LogError, "Code page table %s not found\n", qPrintable(path));
            continue;
        }
        g_tables[cp1251 ? 0 : page] = codepages::parseTable(file.readAll());
    }
}

} // namespace

namespace codepages {

Table parseTable(const QByteArray &text)
{
    Table table;
    for (QByteArray line : text.split('\n')) {
        const int hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        const QList<QByteArray> tokens = line.simplified().split(' ');
        if (tokens.size() < 2)
            continue;
        uint byte = 0;
        uint unicode = 0;
        if (!parseHex(tokens[0], 0xFF, byte) || !parseHex(tokens[1], 0xFFFF, unicode))
            continue;
        // A byte listed twice keeps its last mapping here, unlike the reverse map below.
        table.toUnicode[byte] = ushort(unicode);
        // The first byte for a character wins, so that a table listing one character twice
        // still encodes deterministically.
        if (!table.fromUnicode.contains(ushort(unicode)))
            table.fromUnicode.insert(ushort(unicode), uchar(byte));
        // Counts every parsed line, repeated bytes or characters included.
        ++table.entries;
    }
    return table;
}

// Any thread; only the first call (of this or of table()) reads the files.
void load(const QString &dataFolder)
{
    std::call_once(g_loadOnce, loadAll, dataFolder);
}

const Table &table(int page)
{
    // Unknown pages share this empty table, so the returned reference stays valid for the whole
    // run.
    static const Table empty;
    std::call_once(g_loadOnce, loadAll, paths::dataFolder());
    const int slot = slotOf(page);
    return slot < 0 ? empty : g_tables[size_t(slot)];
}

ushort toUnicode(int page, uchar byte)
{
    return table(page).toUnicode[byte];
}

bool fromUnicode(int page, ushort unicode, uchar &byte)
{
    const Table &t = table(page);
    const auto it = t.fromUnicode.constFind(unicode);
    if (it == t.fromUnicode.constEnd())
        return false;
    byte = it.value();
    return true;
}

} // namespace codepages
