// The code-page tables of the data folder ("ISO8859/8859-N.TXT", "MICSFT/CP1251.TXT"): the
// mapping-file parser. Each character encodes to the byte of its first line, so a table
// never encodes more characters than it has lines.

#include "codepages.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const codepages::Table table = codepages::parseTable(fuzz::bytes(data, size));
    FUZZ_CHECK(table.entries >= table.fromUnicode.size());
    uchar byte = 0;
    for (auto it = table.fromUnicode.cbegin(); it != table.fromUnicode.cend(); ++it)
        byte ^= it.value();
    (void)byte;
    return 0;
}
