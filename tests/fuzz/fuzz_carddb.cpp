// The "carddb" blob from the web service (workshop cards and their calibration records).
// What it reads must be written and read back unchanged, since the client uploads it again.

#include "databaseblobs.h"
#include "fuzzsupport.h"

using namespace databaseblobs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const CardData read = parseCard(fuzz::bytes(data, size));
    QByteArray written;
    writeCard(written, read.updated, read.cards, read.calibrations);
    const CardData again = parseCard(written);
    FUZZ_CHECK(again.recognised);
    FUZZ_CHECK(again.updated == read.updated);
    FUZZ_CHECK(again.cards == read.cards);
    FUZZ_CHECK(again.calibrations == read.calibrations);
    return 0;
}
