#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include "calibrationsaver.h"

class QAbstractButton;
class QMessageBox;
class QueryManager;
class QWidget;
class ThreadPost;

// The one open message or question box that scripts and the device side ask for, and the
// names of its answers, which go back to the script as events. A message of type 2 (a written
// calibration) or 3 saves the calibration file first, and type 2 offers the documents.
//
// Lives on the GUI thread; showMessage and requestAnswer may be called on any thread and carry
// the work over through the window's ThreadPost. The manager and the ThreadPost outlive it.
class ScriptMessages final : public QObject
{
    Q_OBJECT

  public:
    // The automatic save for a message of type 2 (calibration true) or 3; false when there is
    // nothing to save from (no view).
    using AutoSave = std::function<bool(bool calibration, calibrationsaver::AutoSaveResult &result)>;

    // window: the boxes' parent.
    ScriptMessages(QueryManager &manager, ThreadPost &guiThread, QWidget *window, AutoSave autoSave);
    Q_DISABLE_COPY_MOVE(ScriptMessages)

    void showMessage(const QString &title, const QString &message, int type, int doexit); // any thread
    void show(const QString &title, const QString &message, int type, int doexit);        // GUI thread
    void requestAnswer(int kind, const QString &title, const QString &text,
                       const QStringList &answers); // any thread
    void ask(int kind, const QString &title, const QString &text, const QStringList &answers);
    // A button of the open box was clicked: the box closes, its answer goes to the script.
    void answered(QAbstractButton *button);
    // Closes an open box without an answer.
    void close();

    QMessageBox *messageBox() const { return m_messageBox; }
    // The file the last calibration message saved; empty when that save failed.
    QString lastSavedCalibration() const { return m_lastSavedPath; }

  signals:
    // doexit: leave the device screens for the main menu, the active script stopped.
    void leaveRequested();
    // The automatic save added a database row: other workstations should learn of it.
    void calibrationRecorded();

  private:
    void present();

    QueryManager &m_manager;
    ThreadPost &m_guiThread;
    QPointer<QWidget> m_window;
    AutoSave m_autoSave;
    QMessageBox *m_messageBox = nullptr; // a child of the window while open
    QMap<QAbstractButton *, QString> m_answerNames;
    QString m_lastSavedPath;
};
