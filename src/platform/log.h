#pragma once

#include <QString>

class QObject;

// Diagnostic message types: 0 general, 1 data, 2 error, 3 information, 4 script.
enum LogType
{
    LogGeneral = 0,
    LogData = 1,
    LogError = 2,
    LogInfo = 3,
    LogScript = 4
};

// The program's one diagnostic call, callable from any thread. Does nothing (and formats
// nothing) until a log window has been installed with setLogWindow().
void log(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Installs the object that receives every message through its slot
// addLogMessage(int,QString), invoked with an automatic connection (queued from other
// threads). Set once at start-up; the window must live to the end of the process.
void setLogWindow(QObject *window);
QObject *logWindow();

// For headless tools: every message also goes to standard error when set.
void setLogToStderr(bool on);
