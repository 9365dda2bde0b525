// The ".clb" loader: a calibration file from another workstation or from the web service.
// What it reads must survive being written and read again unchanged, since a file that is
// re-saved (documents, re-indexing) must not lose or alter a record.

#include "calibrationfile.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    calibrationfile file;
    const bool complete = file.parse(fuzz::bytes(data, size));
    FUZZ_CHECK(complete == file.lastReadComplete());

    const QByteArray image = file.toBytes();
    calibrationfile again;
    FUZZ_CHECK(again.parse(image));
    FUZZ_CHECK(again.size() == file.size());
    FUZZ_CHECK(again.toBytes() == image);
    for (const auto &[key, record] : file.entries()) {
        FUZZ_CHECK(calibrationfile::isStorableKey(key));
        FUZZ_CHECK(again.getText(key) == record.text);
        FUZZ_CHECK(again.getInteger(key) == record.value);
    }
    return 0;
}
