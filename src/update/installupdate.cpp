// korvan-install-update INSTALLER SIGNATURE: the privileged step of an application update.
//
// Korvan downloads the installer and its detached signature into the user's config folder and
// starts this program through pkexec. Everything the user's processes can reach is untrusted
// here: the two files (another program of the user may swap them at any moment after Korvan's
// own check), the environment and the working folder. So this program
//   1. reads the maker's public key only from the installation's data folder beside its own
//      executable (a folder and a "korvan.conf" that only root, or the user running it, may
//      write), never from the user's config folder;
//   2. reads the installer once into memory, verifies the Ed25519 signature over exactly those
//      bytes, and writes them into a fresh folder of its own (mode 0700, owned by whoever runs
//      this program: root under pkexec);
//   3. runs that copy, never the user's file, waits for it and removes its folder.
// Exit status: the installer's own; 2 wrong use; 3 refused (no valid signature over the
// file); 4 the installation or the temporary folder is not usable.
//
// KORVAN_DATA_DIR names the data folder only when this program was not started through
// pkexec or sudo (tests, development): a privileged run never takes it from the caller.
#include "signaturecheck.h"

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int ExitUsage = 2;
constexpr int ExitRefused = 3;
constexpr int ExitUnusable = 4;
// Installers are tens of megabytes; a path to a device or a huge file is not one.
constexpr off_t MaxInstallerBytes = off_t(1) << 30;
constexpr off_t MaxSignatureBytes = 4096;

int say(int status, const char *format, const char *detail = "")
{
    std::fprintf(stderr, "korvan-install-update: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n");
    return status;
}

// Owned by root or by the user running this program, and writable by nobody else.
bool trustedPath(const QByteArray &path, bool directory)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return false;
    if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return false;
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QByteArray ownFolder()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    QByteArray path(self, int(length));
    return path.left(path.lastIndexOf('/'));
}

// The installation's data folder: beside the executable (build tree) or in share/korvan.
QByteArray dataFolder()
{
    const bool privileged = qEnvironmentVariableIsSet("PKEXEC_UID") || qEnvironmentVariableIsSet("SUDO_UID");
    if (!privileged && qEnvironmentVariableIsSet("KORVAN_DATA_DIR"))
        return qgetenv("KORVAN_DATA_DIR");
    const QByteArray own = ownFolder();
    for (const QByteArray &candidate :
         {own + "/data", own + "/../share/korvan/data", own + "/../../share/korvan/data"}) {
        char resolved[PATH_MAX];
        if (::realpath(candidate.constData(), resolved))
            return QByteArray(resolved);
    }
    return {};
}

// The whole of a regular file of at most limit bytes, read through one descriptor; false
// for anything else (a link, a device, a FIFO, a file that changes size while read).
bool readWhole(const char *path, off_t limit, QByteArray &bytes)
{
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit;
    if (ok) {
        bytes.resize(qsizetype(info.st_size));
        qsizetype done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            ok = got > 0;
            done += got > 0 ? got : 0;
        }
        char extra;
        ok = ok && ::read(fd, &extra, 1) == 0;
    }
    ::close(fd);
    return ok;
}

bool writeWhole(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        ok = put > 0;
        done += put > 0 ? put : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// A fresh folder only this user may enter, in the first temporary folder that takes one.
QByteArray privateFolder()
{
    for (const char *base : {"/var/tmp", "/tmp"}) {
        QByteArray name = QByteArray(base) + "/korvan-update-XXXXXX";
        if (::mkdtemp(name.data()))
            return name;
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return say(ExitUsage, "usage: korvan-install-update INSTALLER SIGNATURE%s");

    const QByteArray data = dataFolder();
    const QByteArray conf = data + "/korvan.conf";
    if (data.isEmpty() || !trustedPath(data, true) || !trustedPath(conf, false))
        return say(ExitUnusable,
                   "the installation's data folder or its korvan.conf is missing or writable by others: %s",
                   conf.constData());
    const QByteArray key =
        signaturecheck::publicKeyFromSetting(QSettings(QFile::decodeName(conf), QSettings::IniFormat)
                                                 .value(QStringLiteral("update/public_key"))
                                                 .toString());
    if (key.isEmpty())
        return say(ExitUnusable, "no valid update/public_key in %s", conf.constData());

    QByteArray installer;
    QByteArray signature;
    if (!readWhole(argv[1], MaxInstallerBytes, installer))
        return say(ExitRefused, "cannot read the installer %s as one regular file", argv[1]);
    if (!readWhole(argv[2], MaxSignatureBytes, signature))
        return say(ExitRefused, "cannot read the signature %s", argv[2]);
    if (!signaturecheck::verifyEd25519(installer, signature, key))
        return say(ExitRefused, "%s is not signed by the maker: not run", argv[1]);

    const QByteArray folder = privateFolder();
    if (folder.isEmpty())
        return say(ExitUnusable, "cannot create a temporary folder: %s", std::strerror(errno));
    const QByteArray copy = folder + "/installer";
    if (!writeWhole(copy, installer)) {
        const int error = errno;
        ::unlink(copy.constData());
        ::rmdir(folder.constData());
        return say(ExitUnusable, "cannot write the verified copy: %s", std::strerror(error));
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(copy.constData(), copy.constData(), "--silent", static_cast<char *>(nullptr));
        std::fprintf(stderr, "korvan-install-update: cannot run the installer: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::unlink(copy.constData());
    ::rmdir(folder.constData());
    if (child < 0)
        return say(ExitUnusable, "cannot start the installer: %s", std::strerror(errno));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
