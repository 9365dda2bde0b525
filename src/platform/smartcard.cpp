/*
 * Wraps pcsc-lite for listing readers and for exchanging APDUs with one card. Handles are kept as
 * std::intptr_t so that callers see no PC/SC type. A SmartCardConnection works only once the
 * SmartCardContext it refers to has been established, and that context must outlive the
 * connection.
 */
#include "smartcard.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <vector>

#include "log.h"

namespace {

QString pcscError(LONG rv)
{
    // The code is cast to 32 bits and printed as eight zero-padded hex digits after the library's
    // own message.
    return QStringLiteral("%1 (0x%2)")
        .arg(QString::fromLocal8Bit(pcsc_stringify_error(rv)))
        .arg(quint32(rv), 8, 16, QLatin1Char('0'));
}

} // namespace

SmartCardContext::~SmartCardContext()
{
    if (m_context)
        SCardReleaseContext(SCARDCONTEXT(m_context));
}

bool SmartCardContext::establish()
{
    // A second call keeps the existing context. After a failure m_context stays 0, so isValid() is
    // false and a later call tries again.
    if (m_context)
        return true;
    SCARDCONTEXT context = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        m_error = pcscError(rv);
        log(LogInfo, "No smart-card service: %s\n", qUtf8Printable(m_error));
        return false;
    }
    m_context = std::intptr_t(context);
    m_error.clear();
    return true;
}

QStringList SmartCardContext::readers() const
{
    QStringList names;
    if (!m_context)
        return names;
    DWORD length = 0;
    // The first call passes no buffer and only asks for the size. The second fills a buffer that
    // is one byte larger and zeroed, so the last name is terminated even if the list is not.
    LONG rv = SCardListReaders(SCARDCONTEXT(m_context), nullptr, nullptr, &length);
    if (rv != SCARD_S_SUCCESS || length == 0)
        return names;
    std::vector<char> buffer(length + 1, 0);
    rv = SCardListReaders(SCARDCONTEXT(m_context), nullptr, buffer.data(), &length);
    if (rv != SCARD_S_SUCCESS)
        return names;
    // A multi-string: names ended by 0, the list ended by an empty name.
    const char *p = buffer.data();
    const char *end = buffer.data() + std::min<size_t>(length, buffer.size() - 1);
    // For "A\0B\0\0" with length 5: "A" is read at 0 and "B" at 2, then the empty name at 4 stops
    // the loop.
    while (p < end && *p) {
        const QString name = QString::fromLocal8Bit(p);
        names.append(name);
        p += qstrlen(p) + 1;
    }
    return names;
}

QList<SmartCardReaderState> SmartCardContext::readerStates() const
{
    QList<SmartCardReaderState> states;
    const QStringList names = readers();
    if (names.isEmpty())
        return states;
    std::vector<QByteArray> encoded;
    // Reserving means no push_back reallocates, so each szReader taken from encoded.back() stays
    // valid until the query runs.
    encoded.reserve(size_t(names.size()));
    std::vector<SCARD_READERSTATE> query(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        encoded.push_back(names.at(i).toLocal8Bit());
        query[size_t(i)] = SCARD_READERSTATE{};
        query[size_t(i)].szReader = encoded.back().constData();
        query[size_t(i)].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    // A zero time-out only reads the current states.
    const LONG rv = SCardGetStatusChange(SCARDCONTEXT(m_context), 0, query.data(), DWORD(query.size()));
    if (rv != SCARD_S_SUCCESS && rv != LONG(SCARD_E_TIMEOUT))
        log(LogError, "Card reader states not read: %s\n", qUtf8Printable(pcscError(rv)));
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Only a successful call is trusted; on a time-out or an error every reader counts as
        // empty.
        const bool present =
            rv == SCARD_S_SUCCESS && (query[size_t(i)].dwEventState & SCARD_STATE_PRESENT) != 0;
        states.append({names.at(i), present});
    }
    return states;
}

bool SmartCardConnection::connect(const QString &reader)
{
    disconnect();
    if (!m_context.isValid())
        return false;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const QByteArray name = reader.toLocal8Bit();
    // Exclusive sharing keeps other PC/SC clients off the card while it is connected.
    const LONG rv = SCardConnect(SCARDCONTEXT(m_context.handle()), name.constData(), SCARD_SHARE_EXCLUSIVE,
                                 SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv != SCARD_S_SUCCESS) {
        log(LogError, "Card in \"%s\" not connected: %s\n", name.constData(), qUtf8Printable(pcscError(rv)));
        return false;
    }
    m_card = std::intptr_t(card);
    m_protocol = protocol;
    // The handle is recorded before this check so that disconnect() can release the card.
    if (protocol != SCARD_PROTOCOL_T0 && protocol != SCARD_PROTOCOL_T1) {
        log(LogError, "Card in \"%s\" speaks protocol %lu\n", name.constData(),
            static_cast<unsigned long>(protocol));
        disconnect();
        return false;
    }
    return true;
}

QByteArray SmartCardConnection::transmit(const QByteArray &apdu, quint16 &sw)
{
    // Set before any return, so every failed path leaves sw at 0xFFFF.
    sw = 0xFFFF;
    if (!m_card)
        return {};
    const SCARD_IO_REQUEST *pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    // The largest short response: 256 bytes and the status word.
    unsigned char answer[258];
    DWORD length = sizeof answer;
    const LONG rv =
        SCardTransmit(SCARDHANDLE(m_card), pci, reinterpret_cast<const unsigned char *>(apdu.constData()),
                      DWORD(apdu.size()), nullptr, answer, &length);
    if (rv != SCARD_S_SUCCESS) {
        log(LogError, "Card transmission failed: %s\n", qUtf8Printable(pcscError(rv)));
        return {};
    }
    if (length < 2 || length > sizeof answer)
        return {};
    // The status word is the last two bytes, high byte first. A 6-byte answer ending 0x90 0x00
    // gives sw 0x9000 and 4 data bytes.
    sw = quint16((answer[length - 2] << 8) | answer[length - 1]);
    return QByteArray(reinterpret_cast<const char *>(answer), int(length - 2));
}

void SmartCardConnection::disconnect()
{
    if (!m_card)
        return;
    SCardDisconnect(SCARDHANDLE(m_card), SCARD_EJECT_CARD);
    m_card = 0;
    m_protocol = 0;
}
