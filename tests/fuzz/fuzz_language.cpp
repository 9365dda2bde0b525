// The language loader: the content of a language file parsed into keys and texts, and
// texts looked up through translate as every screen does.

#include "fuzzsupport.h"
#include "languagetexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const QMap<QByteArray, QByteArray> texts = LanguageTexts::parse(fuzz::bytes(data, size));
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        // A key ends at its line's first TAB; a text never keeps a TAB or a CR.
        FUZZ_CHECK(!it.key().contains('\t') && !it.key().contains('\n'));
        FUZZ_CHECK(!it.value().contains('\t') && !it.value().contains('\r'));
    }
    LanguageTexts::replace(texts);
    if (!texts.isEmpty()) {
        const QByteArray key = texts.firstKey();
        FUZZ_CHECK(translateUtf8("$" + key) == texts.first());
        (void)translate(QString::fromUtf8("$" + texts.lastKey()));
    }
    (void)translate(QStringLiteral("$MSG_NO_SUCH_KEY"));
    return 0;
}
