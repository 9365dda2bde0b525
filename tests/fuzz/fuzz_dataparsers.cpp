// The data-parsing functions the scripts call on parameter data a VU sent (crypto module,
// CAN, thermo registers, fuel level sensors, card reader, GPRMC sentences, the "UL_" records),
// and the packing of parsed "UL_" values back into a record for a write: a record a script
// reads and writes back unchanged reads the same again, parse(pack(parse(raw))) == parse(raw).
//
// Input: a selector byte (which parser), then the raw bytes.

#include "dataparsers.h"
#include "fuzzsupport.h"

using namespace dataparsers;

namespace {

const char *const UlNames[] = {"UL_VERSIONBOOT",   "UL_VERSIONPROC", "UL_VERSIONBOOTCOP",
                               "UL_VERSIONCOP",    "UL_SIMSETTINGS", "UL_GLONASSSETTINGS",
                               "UL_WIFISETTINGS",  "UL_STATISTICS",  "UL_INPUTDATA",
                               "UL_INTERFACEDATA", "UL_FTPSETTINGS", "UL_SETUPSECONDPROC_PASSCNT"};
constexpr int RawParsers = 10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    fuzz::Input in(data, size);
    const int selector = in.byte() % (RawParsers + int(std::size(UlNames)));
    const QByteArray raw = in.rest();
    switch (selector) {
    case 0:
        (void)parseNKMInfo(raw);
        break;
    case 1:
        (void)parseNKMStatus(raw);
        break;
    case 2:
        (void)parseCANInfo(raw);
        break;
    case 3:
        (void)parseThermoregisterAddr(raw);
        break;
    case 4:
        (void)parseThermoregisterDesc(raw);
        break;
    case 5:
        (void)parseLLSData(raw);
        break;
    case 6:
        (void)parseImpMinMax(raw);
        break;
    case 7:
        (void)parseCardReaderData(raw);
        break;
    case 8:
        (void)parseGPRMC(raw, Hemispheres{"N", "S", "W", "E"});
        break;
    case 9:
        (void)bcdTime(raw, 0);
        break;
    default: {
        const QByteArray name = UlNames[selector - RawParsers];
        const QVariantList values = parseULData(name, raw);
        const QVariantList packed = packULData(name, values);
        if (!packed.isEmpty()) { // a record the scripts may write
            FUZZ_CHECK(packed.size() == 1 && packed.first().typeId() == QMetaType::QByteArray);
            FUZZ_CHECK(parseULData(name, packed.first().toByteArray()) == values);
        }
        break;
    }
    }
    return 0;
}
