// The "miscdb" blob from the web service (customer templates, last order number). What it
// reads must be written and read back unchanged, since the client uploads it again.

#include "databaseblobs.h"
#include "fuzzsupport.h"

using namespace databaseblobs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const MiscData read = parseMisc(fuzz::bytes(data, size));
    QByteArray written;
    writeMisc(written, read.updated, read.lastOrderNo, read.customers);
    const MiscData again = parseMisc(written);
    FUZZ_CHECK(again.recognised && again.hasCustomers && again.hasLastOrderNo);
    FUZZ_CHECK(again.updated == read.updated);
    FUZZ_CHECK(again.lastOrderNo == read.lastOrderNo);
    FUZZ_CHECK(again.customers == read.customers);
    return 0;
}
