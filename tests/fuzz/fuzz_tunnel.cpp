// The tunnel unwrap: the read-back of a tunnelled request (22 01 06) checked and turned into
// an ordinary read answer of its identifier, and the tunnelled write built around a request.
//
// Input: the low 12 bits of the tunnelled identifier, a sequence byte, then the service data.

#include "fuzzsupport.h"
#include "linkframes.h"
#include "tachosocket.h"

using namespace linkframe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    fuzz::Input in(data, size);
    const int id = 0x7000 | (in.word() & 0x0FFF);
    const quint8 sequence = in.byte();
    const QByteArray service = in.rest();

    QByteArray result("untouched");
    const int code = tunnelAnswer(service, id, result);
    if (code == KV_OK) {
        // 62, the identifier, then what the tunnel carried between its header and its CRC.
        FUZZ_CHECK(result.size() == service.size() - 10 + 3);
        FUZZ_CHECK(quint8(result.at(0)) == 0x62);
        FUZZ_CHECK((quint8(result.at(1)) << 8 | quint8(result.at(2))) == id);
    } else {
        FUZZ_CHECK(code == KV_ERROR_ACCESS_DENIED || code == KV_ERROR_CRC_BROKEN);
        FUZZ_CHECK(result == "untouched");
    }
    (void)tunnelRequest(service, sequence);
    (void)tunnelCrc8(service);
    return 0;
}
