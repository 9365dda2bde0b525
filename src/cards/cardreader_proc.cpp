#include "cardreader_proc.h"

#include <QDateTime>

#include <functional>
#include <mutex>

#include "carddownload.h"
#include "log.h"
#include "smartcard.h"

QString readerToTake(const QList<SmartCardReaderState> &states)
{
    if (states.size() == 1)
        return states.first().name;
    QString holding;
    for (const SmartCardReaderState &state : states) {
        if (!state.cardPresent)
            continue;
        if (!holding.isEmpty())
            return {};
        holding = state.name;
    }
    return holding;
}

namespace {

constexpr quint16 SwOk = 0x9000;
constexpr quint16 SwWrongLength = 0x6700;
constexpr quint16 SwWrongOffset = 0x6B00;
constexpr quint16 SwCancelled = 0x0001; // not a card status: the cancel flag ended the file
constexpr int MaxPiece = 126;
constexpr int TotalUnits = 32;
constexpr int CertificateUnits = 16;
// A workshop card's second-generation application: selection with its identification file,
// the two certificates, the card identification, the calibrations.
constexpr int SecondGenerationUnits = 16;
constexpr int MinSignature2 = 64; // ECDSA signatures, as long as the card's curve makes them
constexpr int MaxSignature2 = 132;

enum CardType
{
    CardUnknown = 0,
    CardDriver = 1,
    CardWorkshop = 2,
    CardControl = 3,
    CardCompany = 4
};

QByteArray apdu(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(char(b));
    return out;
}

// One read of the card: the connection, what was collected, and the cancel flag.
class Session
{
  public:
    Session(SmartCardConnection &card, QByteArray &out, const std::atomic_bool &cancel)
        : m_card(card), m_out(out), m_cancel(cancel)
    {
    }

    quint16 selectApplication()
    {
        quint16 sw = 0;
        m_card.transmit(apdu({0x00, 0xA4, 0x04, 0x0C, 0x06, 0xFF, 0x54, 0x41, 0x43, 0x48, 0x4F}), sw);
        return sw;
    }

    // From here on, files are those of the second-generation application and are recorded
    // with the types 2 and 3.
    quint16 selectSecondApplication()
    {
        quint16 sw = 0;
        m_card.transmit(apdu({0x00, 0xA4, 0x04, 0x0C, 0x06, 0xFF, 0x53, 0x4D, 0x52, 0x44, 0x54}), sw);
        if (sw == SwOk)
            m_secondGeneration = true;
        return sw;
    }

    quint16 selectFile(quint16 id)
    {
        quint16 sw = 0;
        m_card.transmit(apdu({0x00, 0xA4, 0x02, 0x0C, 0x02, id >> 8, id & 0xFF}), sw);
        return sw;
    }

    // Reads up to size bytes of a file into data. Pieces of at most 126 bytes; a piece
    // answered "wrong length" is asked again at half its length (rounded up) and later pieces
    // keep that length; "wrong offset" for a 1-byte piece is the end of a shorter file.
    // "Wrong offset" for a longer piece is halved the same way: a file whose length is a
    // multiple of the piece ends there, and is read whole rather than failed.
    quint16 readFile(quint16 id, int size, QByteArray &data, bool wrongLengthEnds = false)
    {
        data.clear();
        quint16 sw = selectFile(id);
        if (sw != SwOk)
            return sw;
        int piece = MaxPiece;
        while (data.size() < size) {
            if (m_cancel.load())
                return SwCancelled;
            const int offset = int(data.size());
            const int length = std::min(piece, size - offset);
            const QByteArray answer =
                m_card.transmit(apdu({0x00, 0xB0, offset >> 8, offset & 0xFF, length}), sw);
            if (sw == SwOk) {
                if (answer.isEmpty())
                    return 0xFFFF; // a card that answers success without data would never end
                data.append(answer.left(length));
                continue;
            }
            if (sw == SwWrongLength && wrongLengthEnds)
                return SwOk;
            if (sw == SwWrongOffset && length == 1)
                return SwOk;
            if (sw == SwWrongLength || sw == SwWrongOffset) {
                if (length == 1)
                    return sw;
                piece = (length + 1) / 2;
                continue;
            }
            return sw;
        }
        return SwOk;
    }

    // Reads a file and records it; a signed file is followed by its signature record.
    quint16 recordFile(quint16 id, int size, bool isSigned, bool wrongLengthEnds = false)
    {
        QByteArray data;
        quint16 sw = readFile(id, size, data, wrongLengthEnds);
        if (sw != SwOk)
            return sw;
        appendCardRecord(m_out, id, m_secondGeneration ? CardRecordData2 : CardRecordData, data);
        if (!isSigned)
            return SwOk;
        if ((sw = selectFile(id)) != SwOk)
            return sw;
        m_card.transmit(apdu({0x80, 0x2A, 0x90, 0x00}), sw);
        if (sw != SwOk)
            return sw;
        // The first application's signatures are 128 bytes; the second's are ECDSA, asked
        // with no expected length and taken at the length the card gives within the sizes
        // of its curves.
        const int expected = m_secondGeneration ? 0x00 : 0x80;
        const QByteArray signature = m_card.transmit(apdu({0x00, 0x2A, 0x9E, 0x9A, expected}), sw);
        if (sw != SwOk)
            return sw;
        if (m_secondGeneration && (signature.size() < MinSignature2 || signature.size() > MaxSignature2))
            return SwWrongLength;
        appendCardRecord(m_out, id, m_secondGeneration ? CardRecordSignature2 : CardRecordSignature,
                         signature);
        return SwOk;
    }

    int cardType()
    {
        if (selectApplication() != SwOk)
            return CardUnknown;
        static constexpr std::pair<quint16, int> probes[] = {
            {0x050E, CardDriver}, {0x0509, CardWorkshop}, {0x050C, CardControl}, {0x050D, CardCompany}};
        for (const auto &[id, type] : probes) {
            QByteArray data;
            if (readFile(id, 2, data) == SwOk)
                return type;
        }
        return CardUnknown;
    }

    quint16 updateDownloadTime()
    {
        quint16 sw = selectFile(0x050E);
        if (sw != SwOk)
            return sw;
        const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
        m_card.transmit(apdu({0x00, 0xD6, 0x00, 0x00, 0x04, int(now >> 24), int((now >> 16) & 0xFF),
                              int((now >> 8) & 0xFF), int(now & 0xFF)}),
                        sw);
        return sw;
    }

  private:
    SmartCardConnection &m_card;
    QByteArray &m_out;
    const std::atomic_bool &m_cancel;
    bool m_secondGeneration = false;
};

} // namespace

cardreader_proc::cardreader_proc(const SmartCardContext &context, QObject *parent)
    : QThread(parent), m_context(context)
{
}

cardreader_proc::~cardreader_proc()
{
    cancel();
    wait();
}

void cardreader_proc::startRead()
{
    if (isRunning())
        return;
    // Cleared here, not in the thread: a cancel that comes right after the start must hold.
    m_cancel.store(false);
    start();
}

QByteArray cardreader_proc::downloadData() const
{
    const std::lock_guard locker(m_dataLock);
    return m_data;
}

QString cardreader_proc::resultText(int code)
{
    switch (code) {
    case ResultCantOpen:
        return QStringLiteral("$CR_ERROR_CANTOPEN");
    case ResultReadingError:
        return QStringLiteral("$CR_ERROR_READINGERROR");
    case ResultWrongCard:
        return QStringLiteral("$CR_ERROR_WRONGCARD");
    default:
        return {};
    }
}

void cardreader_proc::run()
{
    {
        const std::lock_guard locker(m_dataLock);
        m_data.clear();
    }
    QByteArray out;
    int code = ResultCantOpen;
    {
        SmartCardConnection card(m_context);
        if (card.connect(readerName)) {
            out.reserve(30000);
            code = download(card, out);
        }
        card.disconnect(); // eject, in every case
    }
    if (code == ResultOk) {
        const std::lock_guard locker(m_dataLock);
        m_data = out;
    }
    log(LogInfo, "Card read from \"%s\": result %d, %lld bytes\n", qUtf8Printable(readerName), code,
        static_cast<long long>(code == ResultOk ? out.size() : 0));
    emit readingResult(code, resultText(code));
}

namespace {

// After the first application of a workshop card: its second-generation application, read with
// the same commands and piece rules.
int readSecondGeneration(Session &session, QByteArray &out, int total, const std::atomic_bool &cancel,
                         const std::function<void(int)> &progress)
{
    const qsizetype firstGeneration = out.size();
    // Only the first application's records stay when the second cannot be read whole: they
    // are a complete card download, and a half of the second application is none.
    const auto withoutSecond = [&](quint16 sw) {
        log(LogError, "Card: the second-generation application answered 0x%04X; only the first is kept\n",
            sw);
        out.truncate(firstGeneration);
        progress(100);
        return cardreader_proc::ResultOk;
    };
    const auto step = [&](quint16 sw, int units) -> int {
        if (sw == SwCancelled || cancel.load())
            return cardreader_proc::ResultCancelled;
        if (sw == 0xFFFF) // the card left the reader or the reader failed: nothing of this read
            return cardreader_proc::ResultReadingError;
        if (sw != SwOk)
            return withoutSecond(sw);
        total += units;
        progress(total * 100 / (TotalUnits + SecondGenerationUnits));
        return -1;
    };
    int result = -1;
    // A card without the second application answers its selection with an error status.
    quint16 sw = session.selectSecondApplication();
    if (sw != SwOk) {
        if (sw == 0xFFFF)
            return cardreader_proc::ResultReadingError;
        progress(100);
        return cardreader_proc::ResultOk;
    }
    if ((result = step(session.recordFile(0x0501, 17, true), 4)) >= 0)
        return result;
    // Certificates of the second generation differ in length: read up to the largest, the
    // piece rules end the file where the card's ends.
    sw = session.recordFile(0xC100, 341, false);
    if (sw == SwOk)
        sw = session.recordFile(0xC108, 341, false);
    if ((result = step(sw, 4)) >= 0)
        return result;
    if ((result = step(session.recordFile(0x0520, 211, true), 4)) >= 0)
        return result;
    if ((result = step(session.recordFile(0x050A, 45394, false), 4)) >= 0)
        return result;
    return cardreader_proc::ResultOk;
}

} // namespace

int cardreader_proc::download(SmartCardConnection &card, QByteArray &out)
{
    Session session(card, out, m_cancel);
    int total = 0;
    int type = CardUnknown;
    // A workshop card also has its second application read; its share is known once the type is.
    const auto totalUnits = [&] { return TotalUnits + (type == CardWorkshop ? SecondGenerationUnits : 0); };

    // One step: its status (0x9000 success) and its progress units.
    const auto finishStep = [&](quint16 sw, int units) -> int {
        if (sw == SwCancelled || m_cancel.load())
            return ResultCancelled;
        if (sw != SwOk)
            return ResultReadingError;
        total += units;
        emit readingProcess(total * 100 / totalUnits());
        if (total == CertificateUnits && type != CardWorkshop)
            return ResultWrongCard;
        return -1; // go on
    };
    int result = -1;

    // Steps 0 and 1: the chip's identification files.
    if ((result = finishStep(session.recordFile(0x0002, 25, false), 4)) >= 0)
        return result;
    if ((result = finishStep(session.recordFile(0x0005, 8, false), 4)) >= 0)
        return result;
    // Steps 2 and 3 in one turn: the card type, then the card certificate.
    type = session.cardType();
    total += 4;
    quint16 sw = type != CardUnknown ? session.recordFile(0xC100, 194, false) : quint16(0);
    if (sw != SwOk)
        sw = session.recordFile(0xC200, 194, false);
    if ((result = finishStep(sw, 4)) >= 0)
        return result;
    // Step 4: the certificate of the member state.
    sw = session.recordFile(0xC108, 194, false);
    if (sw != SwOk && sw != SwCancelled)
        sw = session.recordFile(0xC208, 194, false);
    if ((result = finishStep(sw, 4)) >= 0)
        return result;

    const bool isDriver = type == CardDriver;
    // Step 5: application identification and card identification, signed.
    sw = session.recordFile(0x0501, 10, true);
    if (sw == SwOk)
        sw = session.recordFile(0x0520, 211, true);
    if (sw == SwOk && isDriver)
        sw = session.recordFile(0x050E, 4, true);
    if ((result = finishStep(sw, isDriver ? 12 : 8)) >= 0)
        return result;

    // Steps 6 to 13.
    struct FileStep
    {
        quint16 id;
        int size;
    };
    const auto driverStep = [&](std::initializer_list<FileStep> files, int units) -> int {
        if (!isDriver)
            return finishStep(SwOk, 0);
        quint16 stepSw = SwOk;
        for (const FileStep &file : files) {
            const bool endsAtWrongLength = file.id >= 0x0502 && file.id <= 0x0506;
            stepSw = session.recordFile(file.id, file.size, true, endsAtWrongLength);
            if (stepSw != SwOk)
                break;
        }
        return finishStep(stepSw, units);
    };
    if ((result = driverStep({{0x0502, 1728}, {0x0521, 53}}, 8)) >= 0) // step 6
        return result;
    if ((result = driverStep({{0x0503, 1152}}, 4)) >= 0) // step 7
        return result;
    if (isDriver) { // step 8
        result = driverStep({{0x0504, 13780}}, 4);
    } else {
        result = finishStep(type == CardWorkshop ? session.recordFile(0x050A, 26778, false) : quint16(SwOk),
                            type == CardWorkshop ? 4 : 0);
    }
    if (result >= 0)
        return result;
    if ((result = driverStep({{0x0505, 6202}}, 4)) >= 0) // step 9
        return result;
    if ((result = driverStep({{0x0506, 1121}}, 4)) >= 0) // step 10
        return result;
    if ((result = driverStep({{0x0507, 19}}, 4)) >= 0) // step 11
        return result;
    if ((result = driverStep({{0x0508, 46}}, 4)) >= 0) // step 12
        return result;
    if ((result = driverStep({{0x0522, 280}}, 4)) >= 0) // step 13
        return result;
    if (isDriver && session.updateDownloadTime() != SwOk)
        return ResultReadingError;
    if (type == CardWorkshop)
        return readSecondGeneration(session, out, total, m_cancel,
                                    [this](int percent) { emit readingProcess(percent); });
    return ResultOk;
}
