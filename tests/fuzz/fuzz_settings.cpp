// "config.cfg": the settings file, with the access token unprotected by the real SecretBox
// (a key in a private temporary folder). What it reads must be written back and read again
// unchanged; the second round uses a plain reversible protection so that the comparison does
// not depend on the random nonce.

#include "appsettings.h"
#include "fuzzsupport.h"

#include <QTemporaryDir>

namespace {

const TokenProtection &secretBox()
{
    static QTemporaryDir folder;
    static const TokenProtection protection = [] {
        TokenProtection p = SettingsFile::secretBoxProtection(folder.path());
        (void)p.protect("make the key"); // the key file exists from the first input on
        return p;
    }();
    return protection;
}

const TokenProtection &plain()
{
    static const TokenProtection protection{
        [](const QByteArray &token) { return std::optional<QByteArray>(QByteArray("P:") + token); },
        [](const QByteArray &blob) {
            return blob.startsWith("P:") ? std::optional<QByteArray>(blob.mid(2)) : std::nullopt;
        }};
    return protection;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const QByteArray content = fuzz::bytes(data, size);
    AppSettings read;
    SettingsFile::decode(content, read, secretBox());

    const QByteArray written = SettingsFile::encode(read, plain());
    AppSettings again;
    SettingsFile::decode(written, again, plain());
    FUZZ_CHECK(SettingsFile::encode(again, plain()) == written);
    FUZZ_CHECK(again.masters == read.masters);
    FUZZ_CHECK(again.accessToken == read.accessToken);
    return 0;
}
