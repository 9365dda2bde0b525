/*
 * Shows at most one script message or question box at a time, parented to the window and
 * application-modal. The any-thread entry points, showMessage and requestAnswer, capture their
 * arguments by value and post show or ask to the GUI thread through ThreadPost. Each box's buttons
 * are mapped to answer names in m_answerNames. present wires buttonClicked to answered, which
 * disposes of the box and hands the clicked button's name to the query manager as an event. close
 * and ask also tear down an open box and clear the map.
 */
#include "scriptmessages.h"

#include <QAbstractButton>
#include <QDir>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "databasenotice.h"
#include "languagetexts.h"
#include "log.h"
#include "querymanager.h"
#include "threadpost.h"

namespace {

// A button wide and tall enough for its caption in the button's own font.
QPushButton *captionedButton(QMessageBox *box, const QString &caption, QMessageBox::ButtonRole role)
{
    QPushButton *button = box->addButton(caption, role);
    const QRect bounds = QFontMetrics(button->font()).boundingRect(caption);
    // The caption's bounds are grown by 1.3 and truncated: a 100 x 16 caption gives a 130 x 20
    // minimum.
    button->setMinimumSize(int(float(bounds.width()) * 1.3f), int(float(bounds.height()) * 1.3f));
    return button;
}

} // namespace

ScriptMessages::ScriptMessages(QueryManager &manager, ThreadPost &guiThread, QWidget *window,
                               AutoSave autoSave)
    : m_manager(manager), m_guiThread(guiThread), m_window(window), m_autoSave(std::move(autoSave))
{
}

void ScriptMessages::showMessage(const QString &title, const QString &message, int type, int doexit)
{
    // Title and message are translated on the calling thread and copied into the task.
    m_guiThread.run([this, title = translate(title), message = translate(message), type, doexit] {
        show(title, message, type, doexit);
    });
}

void ScriptMessages::show(const QString &title, const QString &message, int type, int doexit)
{
    // A message that arrives while a box is open is dropped, not queued.
    if (m_messageBox)
        return;
    const QMessageBox::Icon icon = type == 1 ? QMessageBox::Critical : QMessageBox::Question;

    calibrationsaver::AutoSaveResult saved;
    bool saveFailed = false;
    // The save runs only for types 2 and 3 with a callback set, and calibration is true only for
    // type 2. A false return leaves saveFailed false, so no write-failure note is added.
    if ((type == 2 || type == 3) && m_autoSave && m_autoSave(type == 2, saved)) {
        saveFailed = !saved.written;
        if (saveFailed)
            log(LogError, "The calibration file %s could not be written\n", qUtf8Printable(saved.path));
        else if (saved.recorded)
            emit calibrationRecorded();
    }

    // The leave signal goes out before the end-session task is queued on the current link,
    // whatever the save did.
    if (doexit != 0) {
        emit leaveRequested();
        auto task = std::make_unique<LinkTask>();
        task->type = TaskEndSession;
        task->value = 1;
        m_manager.queueOnCurrent(std::move(task), true);
    }

    QString text = translate(message);
    // A failed write outranks a failed database record, so the text carries at most one of the two
    // notes.
    if (saveFailed) {
        // The device has the values, but the workshop's record of them is missing: say so.
        text += QStringLiteral("\n\n") +
                translate(QStringLiteral("$L_CalibFileNotSaved")).arg(QDir::toNativeSeparators(saved.path));
    } else if (saved.recordFailed) {
        // The file is safe, but the calibrations list will not show it until re-indexed.
        text += QStringLiteral("\n\n") + databasenotice::listNotUpdatedText(saved.recordBusy);
    }
    m_messageBox = new QMessageBox(icon, translate(title), text, QMessageBox::NoButton, m_window,
                                   Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    m_messageBox->setObjectName(QStringLiteral("messageBox"));
    // Cleared before the new buttons are added, so answered only ever maps this box's buttons.
    m_answerNames.clear();
    // Enter picks the documents answer and Escape picks close. Other types get a single OK with no
    // answer name, so clicking it sends no event.
    if (type == 2) {
        // A failed save must not send "gotodocs" to the previous calibration's file.
        m_lastSavedPath = saveFailed ? QString() : saved.path;
        QPushButton *docs = captionedButton(m_messageBox, translate(QStringLiteral("$L_CalibOK_gotodocs")),
                                            QMessageBox::YesRole);
        QPushButton *close =
            captionedButton(m_messageBox, translate(QStringLiteral("$L_CalibOK_close")), QMessageBox::NoRole);
        m_answerNames.insert(docs, QStringLiteral("gotodocs"));
        m_answerNames.insert(close, QStringLiteral("close"));
        m_messageBox->setDefaultButton(docs);
        m_messageBox->setEscapeButton(close);
    } else {
        QPushButton *ok = m_messageBox->addButton(QMessageBox::Ok);
        m_messageBox->setDefaultButton(ok);
        m_messageBox->setEscapeButton(ok);
    }
    present();
}

void ScriptMessages::requestAnswer(int kind, const QString &title, const QString &text,
                                   const QStringList &answers)
{
    m_guiThread.run([this, kind, title, text, answers] { ask(kind, title, text, answers); });
}

void ScriptMessages::ask(int kind, const QString &title, const QString &text, const QStringList &answers)
{
    m_answerNames.clear();
    // Unlike show, a question replaces any open box. deleteLater leaves the actual deletion to the
    // event loop.
    if (m_messageBox) {
        m_messageBox->hide();
        m_messageBox->deleteLater();
        m_messageBox = nullptr;
    }
    const QMessageBox::Icon icon = kind == 1 ? QMessageBox::Critical : QMessageBox::Question;
    // Title, text and answers are keys behind "$L_". The button shows translate("$L_yes") for the
    // answer "yes", but the unprefixed "yes" is what goes back.
    m_messageBox = new QMessageBox(icon, translate(QStringLiteral("$L_") + title),
                                   translate(QStringLiteral("$L_") + text), QMessageBox::NoButton, m_window,
                                   Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    m_messageBox->setObjectName(QStringLiteral("messageBox"));
    QPushButton *first = nullptr;
    QPushButton *last = nullptr;
    for (const QString &answer : answers) {
        QPushButton *button =
            m_messageBox->addButton(translate(QStringLiteral("$L_") + answer), QMessageBox::NoRole);
        m_answerNames.insert(button, answer);
        if (!first)
            first = button;
        last = button;
    }
    // The first answer is the default and the last the escape; one answer is both. An empty list
    // gives a box with no buttons and neither set.
    if (first)
        m_messageBox->setDefaultButton(first);
    if (last)
        m_messageBox->setEscapeButton(last);
    present();
}

void ScriptMessages::present()
{
    // Each box is new, so it gets exactly one connection.
    connect(m_messageBox, &QMessageBox::buttonClicked, this, &ScriptMessages::answered);
    m_messageBox->setWindowModality(Qt::ApplicationModal);
    m_messageBox->show();
}

void ScriptMessages::answered(QAbstractButton *button)
{
    if (m_messageBox) {
        m_messageBox->hide();
        m_messageBox->deleteLater();
        m_messageBox = nullptr;
    }
    // A button missing from the map, such as the plain OK, yields an empty name, and no event is
    // sent.
    const QString name = m_answerNames.value(button);
    m_answerNames.clear();
    if (!name.isEmpty())
        m_manager.handleEvent(name, 0, QString());
}

void ScriptMessages::close()
{
    // Closing sends no answer to the script.
    if (!m_messageBox)
        return;
    m_messageBox->hide();
    m_messageBox->deleteLater();
    m_messageBox = nullptr;
    m_answerNames.clear();
}
