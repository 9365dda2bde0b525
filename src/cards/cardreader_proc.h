#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

class SmartCardConnection;
class SmartCardContext;
struct SmartCardReaderState;

// The reader a read takes without asking: the only reader attached, or, among several, the
// only one that holds a card. Empty when there is no reader or when the user must choose
// (several readers, and none or more than one of them holds a card). Pure; any thread.
QString readerToTake(const QList<SmartCardReaderState> &states);

// Reads a tachograph card in a PC/SC reader with the card download procedure: select the
// tachograph application, read each elementary file, have the card sign the files that need
// it, and collect everything in the download format (carddownload.h). Only workshop cards are
// read to the end; any other card is refused after its certificate.
//
// Lives on the GUI thread; run() is the card reader thread. The owner sets readerName and
// calls startRead(); cancel() may be called from any thread. Exactly one readingResult is
// emitted per read; both signals reach GUI-thread receivers queued. The PC/SC context
// belongs to the caller and outlives the worker.
class cardreader_proc final : public QThread
{
    Q_OBJECT

  public:
    enum Result
    {
        ResultOk = 0,
        ResultCantOpen = 1,
        ResultReadingError = 2,
        ResultWrongCard = 3,
        ResultCancelled = 4
    };

    explicit cardreader_proc(const SmartCardContext &context, QObject *parent = nullptr);
    ~cardreader_proc() override; // cancels a running read and waits for it
    Q_DISABLE_COPY_MOVE(cardreader_proc)

    QString readerName; // set before startRead, GUI thread

    // Clears the cancel flag and starts the thread (nothing when a read is running).
    void startRead();
    // Ends the running read at its next step (or within the file being read).
    void cancel() { m_cancel.store(true); }
    // The collected download after a readingResult with code 0; empty otherwise.
    QByteArray downloadData() const;

    static QString resultText(int code);

  signals:
    void readingProcess(int percent);
    void readingResult(int code, QString text);

  protected:
    void run() override;

  private:
    int download(SmartCardConnection &card, QByteArray &out);

    const SmartCardContext &m_context;
    std::atomic_bool m_cancel{false};
    mutable std::mutex m_dataLock;
    QByteArray m_data;
};
