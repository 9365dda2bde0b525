// The card download decoder: the bytes read from a workshop card, split into records and
// decoded into the identification and calibration records the card screen and the database
// take.

#include "carddownload.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const QByteArray download = fuzz::bytes(data, size);
    QList<CardFileRecord> records;
    (void)parseCardDownload(download, records);

    CardDownloadContents contents;
    const CardDecodeError error = decodeCardDownload(download, contents);
    (void)cardDecodeErrorText(error);
    if (error != CardDecodeError::None)
        return 0;

    // Newest first lists every used slot exactly once.
    const QList<int> order = newestFirst(contents);
    QList<bool> seen(contents.calibrations.size(), false);
    FUZZ_CHECK(order.size() == contents.calibrations.size());
    for (int slot : order) {
        FUZZ_CHECK(slot >= 0 && slot < contents.calibrations.size());
        FUZZ_CHECK(!seen[slot]);
        seen[slot] = true;
    }
    const cardrecord card = toCardRecord(contents.identification);
    for (const CardCalibration &calibration : contents.calibrations) {
        const cardcalibrationrecord row = toCardCalibrationRecord(card.cardnumber, calibration);
        (void)serialDisplay(row.vuSerialNumber);
        (void)serialDisplay(serialHex(calibration.sensorSerial));
    }
    return 0;
}
