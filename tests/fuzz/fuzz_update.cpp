// The update reply readers: the application server's version reply, the firmware list and
// the local names listed files are saved under. A name from the list never leaves the
// firmware folder.

#include "fuzzsupport.h"
#include "updaterules.h"
#include "firmwarefiles.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    static QTemporaryDir firmwareFolder;
    const QByteArray reply = fuzz::bytes(data, size);

    const VersionReply version = parseVersionReply(reply);
    FUZZ_CHECK(!version.valid || version.build > 0);

    QList<FirmwareListing> listed;
    if (parseFirmwareList(reply, listed)) {
        for (const FirmwareListing &listing : listed) {
            FUZZ_CHECK(listing.version > 0 && !listing.name.isEmpty());
            const QString local = firmwareLocalName(listing.name);
            if (local.isEmpty())
                continue;
            FUZZ_CHECK(!local.contains('/') && !local.contains('\\') && !local.contains(QChar(0)));
            FUZZ_CHECK(!local.startsWith('.'));
        }
        QStringList skipped;
        (void)collectFirmwareDownloads(firmwareFolder.path(), listed, &skipped);
    }
    (void)resourcesVersionOf(reply);
    return 0;
}
