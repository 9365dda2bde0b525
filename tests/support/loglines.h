#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Stands in for the log window: collects the text of every line log() hands it, through the
// window's slot addLogMessage(int,QString). Install it with setLogWindow() (platform's log.h)
// and take it out again before it goes. Lives on the test's thread; lines from other threads
// arrive queued, with that thread's event loop.
class LogLines final : public QObject
{
    Q_OBJECT
  public:
    QStringList lines;
  public slots:
    void addLogMessage(int, const QString &text) { lines << text; }
};
