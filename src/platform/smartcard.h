#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// The PC/SC seam (pcsc-lite here, WinSCard on Windows): one context per process and one card
// connection per read. No PC/SC type leaves this header.

// A reader and whether a card is in it.
struct SmartCardReaderState
{
    QString name;
    bool cardPresent = false;
};

// The process's PC/SC context. Established once by its owner (the main window, or korvanctl
// for one command); the GUI thread lists readers with it while the card reader thread
// connects through it, which pcsc-lite allows on one context.
class SmartCardContext final
{
  public:
    SmartCardContext() = default;
    ~SmartCardContext();
    Q_DISABLE_COPY_MOVE(SmartCardContext)

    // Establishes the context in user scope. False when there is no smart-card service; the
    // reason is in errorString(). Any thread, but not while another call uses the context.
    bool establish();
    bool isValid() const { return m_context != 0; }
    QString errorString() const { return m_error; }

    // The names of the attached readers, of all reader groups; empty without a service or
    // without readers.
    QStringList readers() const;
    // The attached readers with whether each holds a card, in the order of readers(); a reader
    // whose state cannot be read counts as empty.
    QList<SmartCardReaderState> readerStates() const;

    std::intptr_t handle() const { return m_context; }

  private:
    std::intptr_t m_context = 0;
    QString m_error;
};

// One connected card: exclusive access, T=0 or T=1. Used by one thread (the card reader's).
class SmartCardConnection final
{
  public:
    explicit SmartCardConnection(const SmartCardContext &context) : m_context(context) {}
    ~SmartCardConnection() { disconnect(); }
    Q_DISABLE_COPY_MOVE(SmartCardConnection)

    // False when the card cannot be connected or its active protocol is neither T=0 nor T=1
    // (the card is then left again).
    bool connect(const QString &reader);
    // Sends one command APDU; returns the response without its status word and sets sw to
    // the status word (0x9000 success). A failed transmission, or an answer shorter than a
    // status word, gives sw 0xFFFF and no data.
    QByteArray transmit(const QByteArray &apdu, quint16 &sw);
    // Leaves the card with the eject disposition; nothing when not connected.
    void disconnect();

  private:
    const SmartCardContext &m_context;
    std::intptr_t m_card = 0;
    unsigned long m_protocol = 0;
};
