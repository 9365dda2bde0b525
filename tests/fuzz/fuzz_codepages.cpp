// The code-page tables of the data folder ("ISO8859/8859-N.TXT", "MICSFT/CP1251.TXT"): the
// mapping-file parser. Each character encodes to the byte of its first line, so a table
// never encodes more characters than it has lines; and a table written out again as a mapping
// file parses to the same table.

#include "codepages.h"
#include "fuzzsupport.h"

#include <QSet>

namespace {

QByteArray line(uchar byte, ushort unicode)
{
    return "0x" + QByteArray::number(byte, 16).rightJustified(2, '0') + "\t0x" +
           QByteArray::number(unicode, 16).rightJustified(4, '0') + '\n';
}

// The table as a mapping file: first the line of each character's encoding (the first line
// for a character is the one that counts), then every byte's decoding (the last line for a
// byte is the one that counts).
QByteArray render(const codepages::Table &table)
{
    QByteArray text = "# rendered again\n";
    QSet<uchar> encoded;
    for (auto it = table.fromUnicode.cbegin(); it != table.fromUnicode.cend(); ++it) {
        text += line(it.value(), it.key());
        encoded.insert(it.value());
    }
    for (int byte = 0; byte < 256; ++byte) {
        if (table.toUnicode[byte] != 0 || encoded.contains(uchar(byte)))
            text += line(uchar(byte), table.toUnicode[byte]);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const codepages::Table table = codepages::parseTable(fuzz::bytes(data, size));
    FUZZ_CHECK(table.entries >= table.fromUnicode.size());
    const codepages::Table again = codepages::parseTable(render(table));
    FUZZ_CHECK(again.toUnicode == table.toUnicode);
    FUZZ_CHECK(again.fromUnicode == table.fromUnicode);
    return 0;
}
