/*
 * Runs a private PC/SC daemon in a mount namespace of its own and plays virtual cards against it
 * from child Python processes. start() picks two free adjacent TCP ports, writes a reader
 * configuration naming them, and launches pcscd through unshare so that its socket lands in the
 * temporary folder; it then exports that socket path for PC/SC clients in this process.
 * insertCard() and removeCard() start and end one card process per slot, kept in m_cards, and both
 * confirm the result by polling the reader state through cardState(). start() must succeed before
 * any card is inserted, since each card's port is derived from m_port.
 */
#include "pcscdprocess.h"

#include "scriptserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace {

constexpr const char *VpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

// Probes the port by binding a fresh socket to it and closing it again; a failed socket() counts
// as a taken port.
bool portFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY); // vpcd listens on every address
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// Two consecutive free ports: vpcd opens one per slot.
int freePortPair()
{
    // Draws random ports from 20000 to 60000 so that concurrent test runs rarely collide. A port
    // qualifies only when it and the next one both bind, so a draw of 31000 needs 31000 and 31001
    // free. After 200 misses the result is 0, which start() treats as failure.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 60000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        if (portFree(port) && portFree(port + 1))
            return port;
    }
    return 0;
}

} // namespace

PcscdProcess::PcscdProcess()
{
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
}

PcscdProcess::~PcscdProcess()
{
    // keys() returns a copy, which matters because removeCard() takes entries out of m_cards while
    // the loop runs.
    for (int slot : m_cards.keys())
        removeCard(slot);
    // The daemon stops only after the cards, so removeCard() can still wait for pcscd to see each
    // card go. SIGTERM gets 5 s, then a kill gets 2 s more.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate(); // SIGTERM to the daemon's own process id
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(2000);
        }
    }
}

QString PcscdProcess::python()
{
    return scriptInterpreter();
}

QString PcscdProcess::toolPath(const QString &name)
{
    return qEnvironmentVariable("KORVAN_SOURCE_DIR") + QStringLiteral("/tools/vcard/") + name;
}

QString PcscdProcess::socketPath() const
{
    return m_dir.path() + QStringLiteral("/run/pcscd.comm");
}

QString PcscdProcess::readerName(int slot) const
{
    // The slot is padded to two decimal digits, so slot 1 gives a name ending in "00 01".
    return QStringLiteral("Korvan Test 00 %1").arg(slot, 2, 10, QLatin1Char('0'));
}

// Each failed check fills m_skip and returns false, so the test can skip with the reason instead
// of failing.
bool PcscdProcess::start(int timeoutMs)
{
    const QString pcscd =
        QStandardPaths::findExecutable(QStringLiteral("pcscd"), {"/usr/sbin", "/sbin", "/usr/bin"});
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"), {"/usr/bin", "/bin"});
    if (pcscd.isEmpty()) {
        m_skip = QStringLiteral("pcscd is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    if (!QFileInfo::exists(QString::fromLatin1(VpcdDriver))) {
        m_skip = QStringLiteral("the vsmartcard reader driver is missing (package vsmartcard-vpcd)");
        return false;
    }
    if (unshare.isEmpty() || !m_dir.isValid()) {
        m_skip = QStringLiteral("unshare or a temporary folder is not available");
        return false;
    }
    m_port = freePortPair();
    if (m_port == 0) {
        m_skip = QStringLiteral("no two free TCP ports for the virtual reader");
        return false;
    }
    QDir(m_dir.path()).mkpath(QStringLiteral("run"));
    QDir(m_dir.path()).mkpath(QStringLiteral("conf"));
    QFile conf(m_dir.path() + QStringLiteral("/conf/vpcd"));
    if (!conf.open(QIODevice::WriteOnly)) {
        m_skip = QStringLiteral("cannot write the reader configuration");
        return false;
    }
    // DEVICENAME and CHANNELID carry the base port in hex: an m_port of 30000 is written as
    // 0x7530. The driver serves that port and the next one, one for each slot.
    conf.write(QStringLiteral(
                   "FRIENDLYNAME \"Korvan Test\"\nDEVICENAME /dev/null:0x%1\nLIBPATH %2\nCHANNELID 0x%1\n")
                   .arg(m_port, 0, 16)
                   .arg(QString::fromLatin1(VpcdDriver))
                   .toLatin1());
    conf.close();

    // /run/pcscd must exist as a mount point; the bind mount is seen by the daemon only.
    QDir().mkpath(QStringLiteral("/run/pcscd"));
    // The shell gets $0 = "sh", then $1 = the folder bound over /run/pcscd, $2 = the pcscd binary
    // and $3 = its configuration folder. exec replaces the shell, so the process QProcess tracks
    // is pcscd itself and terminate() reaches it; -f keeps pcscd in the foreground.
    const QString script =
        QStringLiteral("mount --bind \"$1\" /run/pcscd || exit 97; exec \"$2\" -f -c \"$3\"");
    m_daemon.start(unshare,
                   {"-m", "sh", "-c", script, "sh", m_dir.path() + "/run", pcscd, m_dir.path() + "/conf"});
    if (!m_daemon.waitForStarted(5000)) {
        m_skip = QStringLiteral("pcscd could not be started: ") + m_daemon.errorString();
        return false;
    }
    // The daemon counts as ready once its socket file appears. The wait ends early if the daemon
    // exits, and its merged output then becomes the skip reason.
    const QDeadlineTimer deadline(timeoutMs);
    while (!QFileInfo::exists(socketPath())) {
        if (m_daemon.state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_daemon.waitForFinished(100);
            m_skip = QStringLiteral("pcscd did not start in a private mount namespace (needs root or user "
                                    "namespaces): ") +
                     QString::fromLocal8Bit(m_daemon.readAll()).trimmed();
            return false;
        }
        m_daemon.waitForReadyRead(50);
    }
    // This is set only after the socket exists, so PC/SC contexts created afterwards connect to
    // this daemon.
    qputenv("PCSCLITE_CSOCK_NAME", socketPath().toLocal8Bit());
    return true;
}

bool PcscdProcess::generateCard(const QString &out, const QStringList &arguments)
{
    QProcess gen;
    gen.setProcessChannelMode(QProcess::MergedChannels);
    // Runs "python gencard.py <out> <arguments...>" with 30 s to finish. A timeout, a crash or a
    // nonzero exit each set m_error, with the tool's merged output appended.
    gen.start(python(), QStringList{toolPath(QStringLiteral("gencard.py")), out} + arguments);
    if (!gen.waitForFinished(30000) || gen.exitStatus() != QProcess::NormalExit || gen.exitCode() != 0) {
        m_error = QStringLiteral("gencard.py failed: ") + QString::fromLocal8Bit(gen.readAll());
        return false;
    }
    return true;
}

bool PcscdProcess::insertCard(const QStringList &cardArguments, int slot, int timeoutMs)
{
    // Any card already in the slot is removed first. The new process goes into m_cards before it
    // starts, so a failed start is still cleaned up by removeCard() or the destructor.
    removeCard(slot);
    auto *card = new QProcess;
    m_cards.insert(slot, card);
    // The card's stderr goes straight to the test's stderr, while stdout stays readable for the
    // READY line and for cardOutput().
    card->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Slot n connects to m_port + n; for example, slot 1 with an m_port of 30000 uses 30001.
    card->start(python(),
                QStringList{toolPath(QStringLiteral("vcard.py")), "--port", QString::number(m_port + slot)} +
                    cardArguments);
    if (!card->waitForStarted(5000)) {
        m_error = QStringLiteral("vcard.py did not start");
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!card->canReadLine()) {
        if (card->state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_error = QStringLiteral("the virtual card did not connect to the reader");
            return false;
        }
        card->waitForReadyRead(100);
    }
    const QByteArray line = card->readLine().trimmed();
    if (line != "READY") {
        m_error = QStringLiteral("virtual card: ") + QString::fromLocal8Bit(line);
        return false;
    }
    // The time left on the same deadline bounds the wait for pcscd, so the whole insertion stays
    // within timeoutMs.
    if (!cardState(slot, true, int(deadline.remainingTime()))) {
        m_error = QStringLiteral("pcscd does not see the virtual card");
        return false;
    }
    return true;
}

bool PcscdProcess::cardState(int slot, bool present, int timeoutMs)
{
    // Opens a new context on every call; it reaches the private daemon through the
    // PCSCLITE_CSOCK_NAME variable that start() sets.
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    const QByteArray name = readerName(slot).toLocal8Bit();
    SCARD_READERSTATE state{};
    state.szReader = name.constData();
    // UNAWARE makes the first status call report the current state at once. After that,
    // dwCurrentState takes the last event state, so each 200 ms call waits for a change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const QDeadlineTimer deadline(timeoutMs);
    bool reached = false;
    while (!deadline.hasExpired()) {
        const LONG rv = SCardGetStatusChange(context, 200, &state, 1);
        // A timeout still leaves a usable dwEventState to compare. Any other error is retried
        // after 50 ms until the deadline runs out.
        if (rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT) {
            if (bool(state.dwEventState & SCARD_STATE_PRESENT) == present) {
                reached = true;
                break;
            }
            state.dwCurrentState = state.dwEventState;
        } else {
            QThread::msleep(50);
        }
    }
    SCardReleaseContext(context);
    return reached;
}

void PcscdProcess::removeCard(int slot)
{
    // take() removes the entry, so a second call for the same slot returns at once.
    QProcess *card = m_cards.take(slot);
    if (!card)
        return;
    card->closeWriteChannel(); // the card ends at the end of its stdin
    // The card gets 3 s to exit on its own before it is killed.
    if (!card->waitForFinished(3000)) {
        card->kill();
        card->waitForFinished(2000);
    }
    delete card;
    // pcscd notices the card gone at its next poll of the reader.
    if (m_daemon.state() == QProcess::Running)
        cardState(slot, false, 10000);
}

QString PcscdProcess::cardOutput(int slot)
{
    // readAll() consumes what it returns, so each call gives only the output printed since the
    // previous read. The READY line was already read by insertCard().
    QProcess *card = m_cards.value(slot);
    return card ? QString::fromLocal8Bit(card->readAll()) : QString();
}
