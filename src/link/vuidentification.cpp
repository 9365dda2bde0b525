/*
 * Identifies a VU over a link whose transport is already open. identify() first sends start
 * communication raw on serial lines. Unless the line is direct, it then goes through the adapter,
 * checking and possibly updating the firmware of the adapter's module. It then runs the family-1
 * probe chain or the probes of the other families. Every VU request goes through command() and the
 * shared LinkIo with its retry rule, and a baud switch asks the VU first and then sets the port or
 * the adapter. The link mode and the fallback flag found in the first steps steer every later
 * step, and module images that loaded correctly stay cached by hardware id across calls.
 */
#include "vuidentification.h"

#include "codepages.h"
#include "korvanconf.h"
#include "log.h"
#include "paths.h"
#include "querymanager.h"
#include "transport.h"
#include "tripledes.h"
#include "wakeevent.h"

#include <QFile>

#include <thread>

using namespace linkframe;

namespace {

constexpr int AnswerMs = 3000;
constexpr qsizetype MaxModuleImageBytes = 4 << 20;
constexpr int MaxModuleRestarts = 3;

// Gives the rate as four bytes, most significant first: 9600 (0x2580) gives 00 00 25 80, as
// appended to the baud-switch request.
QByteArray bigEndian32(quint32 value)
{
    return bytes(
        {int(value >> 24) & 0xFF, int(value >> 16) & 0xFF, int(value >> 8) & 0xFF, int(value) & 0xFF});
}

// One 8-byte value of the [auth] settings; empty when missing or malformed.
QByteArray authValue(const char *key)
{
    // The value needs exactly 16 hex characters. Checking the text length as well as the decoded
    // size rejects text whose invalid characters fromHex would skip.
    const QByteArray hex =
        korvanconf::text(QStringLiteral("auth/") + QLatin1String(key)).trimmed().toLatin1();
    QByteArray value = QByteArray::fromHex(hex);
    if (value.size() != 8 || hex.size() != 16)
        return {};
    return value;
}

} // namespace

int VuIdentification::identify(VuIdentity &id)
{
    // A fresh run starts with no known session and no fallback, so the later requestSession(0)
    // really sends its request.
    m_session = -1;
    m_link.io.fallback = false;
    int code = KV_OK;
    // A serial port, and a VU with Bluetooth of its own: start communication goes out raw.
    if (m_link.mode == ModeSerialAdapter || m_link.mode == ModeDirect)
        code = identifySerialLine();
    if (code == KV_OK && m_link.mode != ModeDirect) {
        code = identifyAdapter();
        if (code == KV_OK) {
            waitingMessage(QStringLiteral("$L_ConnectingToDevice"), 20);
            code = startCommunicationOnAdapter(id);
        }
    } else if (code == KV_OK) {
        m_link.io.fallback = true;
        id.manufacturer = 1;
        waitingMessage(QStringLiteral("$L_ConnectingToDevice"), 20);
    }
    // These are two tests, not if/else. identifyFamily1() sets manufacturer to -1 when its first
    // read times out, so the other families' probes then run with its result as code.
    if (id.manufacturer == 1)
        code = identifyFamily1(id);
    if (id.manufacturer != 1)
        code = identifyOtherFamilies(id, code);
    return code;
}

// Reorders the arguments for LinkIo::command, with the channel last so that most callers leave it
// at its default.
int VuIdentification::command(const QByteArray &service, LinkAnswer &answer, int timeoutMs, int attempts,
                              int channel)
{
    return m_link.io.command(service, channel, timeoutMs, answer, attempts);
}

bool VuIdentification::sleepMs(int ms)
{
    // The abort event ends a pause at once, so that quit() never waits for a step to finish.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    while (elapsed() < ms) {
        if (m_link.abort.isSet())
            return false;
        // Sleeps in steps of at most 5 ms, the last one cut to the time left, so an abort is
        // noticed within about 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(qMin<qint64>(5, ms - elapsed())));
    }
    return true;
}

void VuIdentification::setMode(int mode)
{
    // Keeps the link's shared mode and the I/O layer's copy equal; identifySerialLine() lets them
    // differ only during its read.
    m_link.mode = mode;
    m_link.io.mode = mode;
}

void VuIdentification::waitingMessage(const QString &text, int seconds)
{
    m_link.manager->waitingDisconnectMessage(text, seconds);
}

int VuIdentification::identifySerialLine()
{
    m_link.transport.pulseDtr();
    // Every channel buffer is emptied before the raw start communication, so stale bytes are not
    // read as its answer.
    m_link.io.clearBuffers();
    m_link.io.writeRaw(startCommunication());
    // The answer is read raw: an adapter answers with its own frame, a VU on a plain cable
    // with a diagnostic frame.
    m_link.io.mode = ModeDirect;
    LinkAnswer answer;
    const int rc = m_link.io.readAnswer(ChannelKLine, AnswerMs, answer);
    // Any failed read counts as a timeout, whatever readAnswer returned, and puts the line back in
    // adapter mode.
    if (rc != KV_OK) {
        setMode(ModeSerialAdapter);
        return KV_ERROR_TIMEDOUT;
    }
    // An answer with protocol byte 0xAA is the adapter's: the port moves to 115200 baud, and the
    // buffers are emptied again so that leftover raw bytes are dropped.
    if (answer.prot == 0xAA) {
        setMode(ModeSerialAdapter);
        m_link.io.clearBuffers();
        if (!m_link.transport.setBaud(115200))
            return KV_ERROR_WRONG_PROTOCOL;
        sleepMs(20);
        return KV_OK;
    }
    setMode(ModeDirect);
    return KV_OK;
}

int VuIdentification::identifyAdapter()
{
    // Only the control and impulse buffers are emptied.
    m_link.io.clearBuffers(ChannelControl, ChannelImpulse);
    m_link.io.writeData(ChannelControl, controlMessage(0x00, 1));
    const QByteArray reply = m_link.io.take(ChannelControl, 5, AnswerMs);
    if (reply.size() < 5)
        return KV_ERROR_TIMEDOUT;
    // Reply bytes 1 to 4 form a little-endian word, with the firmware version in the low half and
    // the hardware id in the high half. For example, 34 12 02 00 gives version 0x1234 and hardware
    // 0x0002.
    const quint32 value = quint32(quint8(reply.at(1))) | quint32(quint8(reply.at(2))) << 8 |
                          quint32(quint8(reply.at(3))) << 16 | quint32(quint8(reply.at(4))) << 24;
    const quint16 version = quint16(value & 0xFFFF);
    const quint16 hardwareId = quint16(value >> 16);
    log(LogInfo, "Adapter firmware %04X hardware %04X\n", version, hardwareId);
    bool updated = false;
    const int rc = checkModuleFirmware(version, hardwareId, updated);
    // After an update, identification stops with the update's result, which is never KV_OK.
    if (updated)
        return rc;
    // Stops impulse generation a previous session may have left running.
    m_link.io.writeData(ChannelImpulse, impulseMessage(0x13, 0, 0));
    // The impulse reply is read only to take it out of the buffer; its content is not checked.
    m_link.io.take(ChannelImpulse, 9, AnswerMs);
    return KV_OK;
}

int VuIdentification::checkModuleFirmware(quint16 version, quint16 hardwareId, bool &updated)
{
    updated = false;
    // A missing file or one of impossible size is never cached, so it is opened again on every
    // identification.
    auto it = m_moduleImages.find(hardwareId);
    if (it == m_moduleImages.end()) {
        const QString path =
            paths::dataFolder() + QString::asprintf("/firmware/bluetooth/btupdate%04X.btf", hardwareId);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return KV_OK; // no image for this adapter: looked for again next time
        ModuleImage image;
        // Reading one byte past the cap makes an oversized file fail the size check instead of
        // being cut to 4 MiB.
        image.bytes = file.read(MaxModuleImageBytes + 1);
        if (image.bytes.size() < 12 || image.bytes.size() > MaxModuleImageBytes) {
            log(LogError, "Module image %s has an impossible size\n", qPrintable(path));
            return KV_OK;
        }
        // The version is the little-endian 16-bit value at bytes 2 and 3. The computed checksum
        // then overwrites bytes 8 to 11, low byte first.
        image.version = quint16(quint8(image.bytes.at(2)) | quint8(image.bytes.at(3)) << 8);
        image.checksum = moduleImageChecksum(image.bytes);
        for (int i = 0; i < 4; ++i)
            image.bytes[8 + i] = char((image.checksum >> (8 * i)) & 0xFF);
        it = m_moduleImages.insert(hardwareId, image);
    }
    // Only an adapter whose firmware is older than the image is updated.
    if (version >= it->version)
        return KV_OK;
    updated = true;
    return sendModuleImage(*it);
}

int VuIdentification::sendModuleImage(const ModuleImage &image)
{
    const QString message = m_link.mode == ModeBluetoothAdapter ? QStringLiteral("$L_UpdatingBT")
                                                                : QStringLiteral("$L_UpdatingCable");
    waitingMessage(message, 30);
    // Each module reply is a little-endian 32-bit status, waited for up to 10 s. A short reply
    // gives -1, which ends the update as refused.
    const auto answer = [&]() -> qint64 {
        const QByteArray reply = m_link.io.take(ChannelModule, 4, 10000);
        if (reply.size() < 4)
            return -1;
        return qint64(quint32(quint8(reply.at(0))) | quint32(quint8(reply.at(1))) << 8 |
                      quint32(quint8(reply.at(2))) << 16 | quint32(quint8(reply.at(3))) << 24);
    };
    int restarts = 0;
    for (qsizetype offset = 0; offset < image.bytes.size();) {
        // A block is the byte 0x00, the offset little-endian, then up to 1024 image bytes. Offset
        // 2048 gives 00 00 08 00 00 followed by image bytes 2048 to 3071.
        QByteArray block(1, char(0x00));
        for (int i = 0; i < 4; ++i)
            block.append(char((quint32(offset) >> (8 * i)) & 0xFF));
        block.append(image.bytes.mid(offset, 1024));
        // One block is one adapter message, whatever its size.
        m_link.io.writeRaw(envelope(ChannelModule, block));
        const qint64 reply = answer();
        // Status 0 moves on to the next block, and status 6 restarts from offset 0 at most three
        // times. Any other status, a fourth 6 or no reply aborts the update.
        if (reply == 0) {
            offset += 1024;
        } else if (reply == 6 && ++restarts <= MaxModuleRestarts) {
            offset = 0; // the module lost its place: the whole image again
        } else {
            log(LogError, "Module update: block at %lld answered %lld\n", static_cast<long long>(offset),
                reply);
            return KV_ERROR_ACCESS_DENIED;
        }
    }
    waitingMessage(message, 30);
    // The closing message carries 0x01, image bytes 4 to 7, then the checksum, low byte first.
    QByteArray closing(1, char(0x01));
    closing.append(image.bytes.mid(4, 4));
    for (int i = 0; i < 4; ++i)
        closing.append(char((image.checksum >> (8 * i)) & 0xFF));
    m_link.io.writeRaw(envelope(ChannelModule, closing));
    // Only when the module accepts the closing message is the adapter version request repeated,
    // and its reply is drained unchecked.
    if (answer() == 0) {
        m_link.io.writeData(ChannelControl, controlMessage(0x00, 1));
        m_link.io.take(ChannelControl, 5, AnswerMs);
    }
    // The next connection meets the updated module.
    return KV_ERROR_TIMEDOUT;
}

int VuIdentification::startCommunicationOnAdapter(VuIdentity &id)
{
    LinkAnswer answer;
    // There are at most two attempts. The first runs as things stand. The second runs under the
    // fallback flag, so baudSwitch only sets the local rate to 9600 without asking the VU.
    for (int attempt = 0;; ++attempt) {
        if (m_link.io.fallback)
            baudSwitch(9600, false);
        m_link.io.writeData(ChannelKLineOld, startCommunication());
        const int rc = m_link.io.readAnswer(ChannelKLineOld, AnswerMs, answer);
        if (rc == KV_OK)
            break;
        if (attempt == 1) {
            id.manufacturer = -1;
            return rc;
        }
        m_link.io.fallback = true;
    }
    // A negative answer is refused only outside fallback; under fallback it still counts as
    // started communication.
    if (answer.negative() && !m_link.io.fallback)
        return KV_ERROR_ACCESS_DENIED;
    LinkAnswer probe;
    const int rc = command(bytes({0x22, 0x00, 0x17}), probe);
    if (rc != KV_OK) {
        id.manufacturer = -1;
        return rc;
    }
    // Under fallback the VU counts as family 1 even when the probe was refused.
    id.manufacturer = (probe.positive() || m_link.io.fallback) ? 1 : -1;
    // m_session was reset by identify(), so this request is sent; its result is not checked.
    requestSession(0);
    return KV_OK;
}

int VuIdentification::identifyFamily1(VuIdentity &id)
{
    int rc = baudSwitch(9600, false);
    if (rc != KV_OK)
        return rc;
    LinkAnswer a;
    rc = command(bytes({0x22, 0x20, 0x01}), a);
    // A timeout outside fallback hands over to the other families: start communication is sent
    // again, and its read result becomes their code.
    if (rc == KV_ERROR_TIMEDOUT && !m_link.io.fallback) {
        // Silent to the family-1 read: maybe a VU of another family.
        id.manufacturer = -1;
        m_link.io.writeData(ChannelKLineOld, startCommunication());
        return m_link.io.readAnswer(ChannelKLineOld, AnswerMs, a);
    }
    if (rc != KV_OK)
        return rc;
    // A hwVersion of -1 marks a VU that refused the hardware read; later steps accept some
    // refusals only in that case.
    id.hwVersion = a.negative() ? -1 : qint32(answerValue(a.service));

    // Switches to the rate chosen for the hardware version; under fallback the challenge-response
    // follows.
    rc = baudSwitch(baudForHardware(id.hwVersion), true);
    if (rc != KV_OK)
        return rc;

    rc = command(bytes({0x22, 0x69, 0x01}), a);
    if (rc != KV_OK)
        return rc;
    id.swVersion = a.negative() ? 0 : qint32(answerValue(a.service));

    // Runs up to five rounds, 500 ms apart, while hardware 4 to 7 reports either identifier as 0;
    // round 4 keeps what it got. An abort during the pause ends identification as a timeout.
    for (int round = 0;; ++round) {
        rc = command(bytes({0x22, 0x02, 0x02}), a);
        if (rc != KV_OK)
            return rc;
        id.ident0202 = a.negative() ? 0 : qint32(answerValue(a.service));
        if (id.hwVersion >= 4) {
            rc = command(bytes({0x22, 0x17, 0x02}), a);
            if (rc != KV_OK)
                return rc;
            if (a.negative()) {
                id.ident1702 = 0;
                // A refusal on software 334 or later is access denied rather than a zero
                // identifier.
                if (id.swVersion >= 334)
                    return KV_ERROR_ACCESS_DENIED;
            } else {
                id.ident1702 = qint32(answerValue(a.service));
            }
        }
        const bool incomplete =
            id.hwVersion >= 4 && id.hwVersion <= 7 && (id.ident1702 == 0 || id.ident0202 == 0);
        if (!incomplete || round == 4)
            break;
        if (!sleepMs(500))
            return KV_ERROR_TIMEDOUT;
    }

    rc = command(bytes({0x22, 0x06, 0x02}), a);
    if (rc != KV_OK)
        return rc;
    id.ident0602 = a.negative() ? 0 : qint32(answerValue(a.service));

    rc = command(bytes({0x22, 0x13, 0x00}), a);
    if (rc != KV_OK)
        return rc;
    // Refusals of this read and of the next one are accepted only from a VU with unknown hardware
    // version.
    if (a.negative()) {
        if (id.hwVersion != -1)
            return KV_ERROR_ACCESS_DENIED;
    } else {
        id.versionText = answerText(answerData(a.service));
    }

    rc = command(bytes({0x22, 0x16, 0x00}), a);
    if (rc != KV_OK)
        return rc;
    if (a.negative()) {
        if (id.hwVersion != -1)
            return KV_ERROR_ACCESS_DENIED;
    } else {
        id.vuComposition = qint32(answerValue(a.service));
    }

    rc = command(bytes({0x22, 0x12, 0x00}), a);
    if (rc != KV_OK)
        return rc;
    // On a refused serial read, unknown hardware gets a placeholder text, and hardware 2 or later
    // with software 174 or later is a protocol error. Any other VU keeps its serial text
    // unchanged.
    if (a.negative()) {
        if (id.hwVersion == -1)
            id.serialText = QStringLiteral("\?\?\?\?\?\?\?\?/\?\? \?\?/\?\?/FA");
        else if (id.hwVersion >= 2 && id.swVersion >= 174)
            return KV_ERROR_WRONG_PROTOCOL;
    } else {
        id.serialText = extendedSerial(answerData(a.service));
    }

    // The VU clock is read only for hardware versions 2 to 8; a refusal gives 0.
    if (id.hwVersion >= 2 && id.hwVersion <= 8) {
        rc = command(bytes({0x22, 0x0B, 0xF9}), a);
        if (rc != KV_OK)
            return rc;
        id.vuTime = a.negative() ? 0 : vuClock(a.service);
    }
    return KV_OK;
}

namespace {

// VUs of the other families write their version and serial texts in Windows-1251
// ("\xD2\xD6\xC0" is "ТЦА"). A byte the table does not map (or a missing table) keeps its
// Latin-1 reading rather than vanishing.
QString windows1251Text(const QByteArray &bytes)
{
    const codepages::Table &table = codepages::table(codepages::Cp1251);
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const uchar b = uchar(c);
        const ushort u = table.toUnicode[b];
        // The b == 0 test keeps the table's entry for the zero byte, so a zero there is not taken
        // for an unmapped byte.
        text.append(QChar(u != 0 || b == 0 ? u : ushort(b)));
    }
    return text;
}

} // namespace

int VuIdentification::identifyOtherFamilies(VuIdentity &id, int code)
{
    // The family-1 fields are cleared even when code already holds an error, so a failed family-1
    // pass leaves no partial values.
    id.swVersion = id.ident0202 = id.hwVersion = id.vuComposition = 0;
    id.serialText.clear();
    id.versionText.clear();
    if (code != KV_OK)
        return code;
    LinkAnswer a;
    int rc = command(bytes({0x22, 0xF1, 0x92}), a);
    if (rc != KV_OK)
        return rc;
    if (a.negative())
        return KV_ERROR_ACCESS_DENIED;
    const QByteArray version = answerData(a.service);
    id.versionText += windows1251Text(version);
    // Manufacturer is set from the version prefix only when the text has at least 4 bytes; any
    // other prefix leaves it as it was.
    if (version.size() >= 4 && version.startsWith(QByteArray::fromHex("D2D6C0")))
        id.manufacturer = 3;
    else if (version.size() >= 4 && version.startsWith("3283"))
        id.manufacturer = 2;

    rc = command(bytes({0x22, 0xF1, 0x8C}), a);
    if (rc != KV_OK)
        return rc;
    if (a.negative())
        return KV_ERROR_ACCESS_DENIED;
    id.serialText += windows1251Text(answerData(a.service));

    rc = command(bytes({0x22, 0xFD, 0x5B}), a);
    if (rc != KV_OK)
        return rc;
    // This read may be refused without failing. A positive answer of 4 or more bytes loses its
    // trailing zero bytes, never going below 4. One ending in "F3" then replaces the serial text
    // and sets manufacturer 4.
    QByteArray extra = answerData(a.service);
    if (a.positive() && extra.size() >= 4) {
        while (extra.size() > 4 && extra.endsWith('\0'))
            extra.chop(1);
        if (extra.endsWith("F3")) {
            id.serialText = windows1251Text(extra);
            id.manufacturer = 4;
        }
    }
    return KV_OK;
}

int VuIdentification::baudSwitch(int rate, bool authenticateAfter)
{
    bool skipLocal = false;
    // Under fallback, a switch to 9600 skips the VU request and only sets the local rate.
    if (!(m_link.io.fallback && rate == 9600)) {
        LinkAnswer a;
        // The rate follows the service bytes big-endian. A negative answer means the VU keeps its
        // rate, so the local side keeps it too.
        const int rc = command(bytes({0x2E, 0x77, 0x01}) + bigEndian32(quint32(rate)), a);
        if (rc != KV_OK)
            return rc;
        skipLocal = a.negative();
    }
    if (!skipLocal) {
        const int rc = setLocalBaud(rate);
        if (rc != KV_OK)
            return rc;
    }
    // Authentication follows only under fallback, and only when the caller asks for it.
    if (m_link.io.fallback && authenticateAfter)
        return authenticate();
    return KV_OK;
}

int VuIdentification::setLocalBaud(int rate)
{
    // A direct line sets the port's rate. Through an adapter, a control message carries the rate
    // and its answer is not read.
    if (m_link.mode == ModeDirect) {
        if (!m_link.transport.setBaud(rate))
            return KV_ERROR_WRONG_PROTOCOL;
    } else {
        m_link.io.writeData(ChannelControl, controlMessage(0x01, quint32(rate)));
    }
    sleepMs(20);
    return KV_OK;
}

int VuIdentification::authenticate()
{
    LinkAnswer a;
    int rc = command(bytes({0x22, 0x02, 0x00}), a);
    if (rc != KV_OK)
        return rc;
    if (a.negative())
        return KV_ERROR_ACCESS_DENIED;
    // The first 8 bytes of the answer data are the challenge; fewer than 8 means a broken answer.
    QByteArray challenge = answerData(a.service).left(8);
    if (challenge.size() < 8)
        return KV_ERROR_DATA_BROKEN;
    QByteArray mask = authValue("mask");
    // The three 8-byte keys form one 24-byte key. A missing or malformed one leaves the key short,
    // which fails the check below.
    QByteArray key = authValue("key1") + authValue("key2") + authValue("key3");
    if (mask.size() != 8 || key.size() != 24) {
        log(LogError, "Authentication: the [auth] mask and keys are not configured\n");
        tripledes::wipe(mask);
        tripledes::wipe(key);
        return KV_ERROR_ACCESS_DENIED;
    }
    // The challenge is XORed with the mask byte by byte and then encrypted with the key. The mask,
    // key and challenge are wiped before the response size is checked.
    for (int i = 0; i < 8; ++i)
        challenge[i] = char(challenge.at(i) ^ mask.at(i));
    const QByteArray response = tripledes::encryptBlock(challenge, key);
    tripledes::wipe(mask);
    tripledes::wipe(key);
    tripledes::wipe(challenge);
    if (response.size() != 8)
        return KV_ERROR_ACCESS_DENIED;
    // The 8-byte response is written back after the three service bytes.
    rc = command(bytes({0x2E, 0x02, 0x00}) + response, a);
    if (rc != KV_OK)
        return rc;
    // A refused response is a failed authentication, not a success.
    return a.negative() ? KV_ERROR_ACCESS_DENIED : KV_OK;
}

int VuIdentification::requestSession(int session)
{
    // A request for the current session sends nothing.
    if (session == m_session)
        return KV_OK;
    // Sessions 0, 1 and 2 map to these codes; any other number is rejected as broken data.
    static const int codes[] = {0x81, 0x85, 0x87};
    if (session < 0 || session > 2)
        return KV_ERROR_DATA_BROKEN;
    LinkAnswer a;
    const int rc = command(bytes({0x10, codes[session]}), a);
    // m_session changes only on a positive answer; a negative one still returns KV_OK and leaves
    // the session as it was.
    if (rc == KV_OK && a.positive())
        m_session = session;
    return rc;
}
