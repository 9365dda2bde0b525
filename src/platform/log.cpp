/*
 * Formats printf-style diagnostics and sends each one to standard error, to the installed window's
 * addLogMessage slot, or to both. Both targets are held in atomics, so any thread may log or
 * change them.
 */
#include "log.h"
#include "logenabled.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
std::atomic<QObject *> g_window{nullptr};
std::atomic<bool> g_stderr{false};
} // namespace

void setLogWindow(QObject *window)
{
    g_window.store(window);
}
QObject *logWindow()
{
    return g_window.load();
}
void setLogToStderr(bool on)
{
    g_stderr.store(on);
}
bool logEnabled()
{
    return g_window.load() != nullptr || g_stderr.load();
}

void log(int type, const char *format, ...)
{
    QObject *window = g_window.load();
    // Each target is read once, so a change made while this message is being formatted does not
    // split it between two settings.
    const bool toStderr = g_stderr.load();
    if (!window && !toStderr)
        return;

    va_list args;
    va_start(args, format);
    va_list copy;
    // vsnprintf consumes a va_list, so the sizing pass works on a copy and the real pass on args.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        va_end(args);
        return;
    }
    // One extra byte holds the terminating NUL that vsnprintf writes.
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);

    const QString text = QString::fromUtf8(buffer.data(), needed);
    if (toStderr)
        std::fputs(buffer.data(), stderr);
    if (window)
        QMetaObject::invokeMethod(window, "addLogMessage", Qt::AutoConnection, Q_ARG(int, type),
                                  Q_ARG(QString, text));
}
