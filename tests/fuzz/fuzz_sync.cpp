// The sync reply reader: the body of a web-service reply, strict JSON or the service's flat
// form, read into text maps.

#include "fuzzsupport.h"
#include "replyreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const syncreply reply = readSyncReply(text);
    const syncreply flat = readFlatReply(text);
    for (const syncreply &r : {reply, flat}) {
        FUZZ_CHECK(r.valid || (r.fields.isEmpty() && r.items.isEmpty()));
        for (auto it = r.fields.cbegin(); it != r.fields.cend(); ++it)
            (void)replyInt(r.fields, it.key());
        for (const auto &item : r.items)
            (void)replyInt(item, QStringLiteral("id"));
    }
    return 0;
}
