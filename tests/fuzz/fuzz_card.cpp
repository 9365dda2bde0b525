// The card download decoder: the bytes read from a workshop card, split into records and
// decoded into the identification and calibration records the card screen and the database
// take, with the second-generation application's calibrations.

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
    // The second application: never more than 255 slots, five seals; the joined list holds
    // every second-generation calibration that is not all zeros, and no more than both lists.
    FUZZ_CHECK(contents.calibrations2.size() <= 255);
    const QList<CardCalibration> all = cardCalibrations(contents);
    FUZZ_CHECK(all.size() <= contents.calibrations.size() + contents.calibrations2.size());
    for (const CardCalibration &calibration : all) {
        FUZZ_CHECK(calibration.generation == 1 || calibration.generation == 2);
        FUZZ_CHECK(calibration.seals.size() <= 5 && calibration.seals.size() <= calibration.sealCount);
        for (const CardSeal &seal : calibration.seals)
            FUZZ_CHECK(seal.identifier.size() == 8);
        if (calibration.generation == 2)
            FUZZ_CHECK(calibration.sensorGnssSerial.size() == 8 && calibration.rcmSerial.size() == 8);
        (void)sealsDisplay(calibration.seals);
    }
    const cardrecord card = toCardRecord(contents.identification);
    for (const CardCalibration &calibration : contents.calibrations) {
        const cardcalibrationrecord row = toCardCalibrationRecord(card.cardnumber, calibration);
        (void)serialDisplay(row.vuSerialNumber);
        (void)serialDisplay(serialHex(calibration.sensorSerial));
    }
    return 0;
}
