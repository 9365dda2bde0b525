/*
 * Log window. Each incoming message is escaped, filtered by its type's toggle button, wrapped in a
 * colour and gathered in m_pending. Once a line break arrives, each whole line is appended as HTML
 * to the text area and the view scrolls to the end. Pausing drops messages rather than holding
 * them back.
 */
#include "debug_dialog.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

#include "ui_debug_dialog.h"

debug_dialog::debug_dialog(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::debug_dialog>())
{
    m_ui->setupUi(this);
    connect(m_ui->pushButton_clear, &QPushButton::clicked, this, &debug_dialog::clearLog);
}

debug_dialog::~debug_dialog() = default;

QString debug_dialog::shownText() const
{
    return m_ui->plainTextEdit_log->toPlainText();
}

QString debug_dialog::shownHtml() const
{
    return m_ui->plainTextEdit_log->document()->toHtml();
}

void debug_dialog::clearLog()
{
    m_ui->plainTextEdit_log->clear();
}

void debug_dialog::addLogMessage(int type, QString str)
{
    // The messages carry device bytes and script texts: they must never open markup.
    str.replace(QLatin1Char('<'), QLatin1String("&#60;"));

    // While paused, a message is discarded, not queued, so nothing received during the pause
    // appears afterwards.
    if (m_ui->pushButton_pause->isChecked())
        return;

    // Types 1 to 4 each have a toggle, and type 1 is kept uncoloured. Any other type value is
    // shown in grey and cannot be filtered out.
    switch (type) {
    case 1:
        if (!m_ui->pushButton_data->isChecked())
            return;
        m_pending += str;
        break;
    case 2:
        if (!m_ui->pushButton_error->isChecked())
            return;
        m_pending += QStringLiteral("<font color=\"red\">%1</font>").arg(str);
        break;
    case 3:
        if (!m_ui->pushButton_info->isChecked())
            return;
        m_pending += QStringLiteral("<font color=\"green\">%1</font>").arg(str);
        break;
    case 4:
        if (!m_ui->pushButton_if->isChecked())
            return;
        m_pending += QStringLiteral("<font color=\"orange\">%1</font>").arg(str);
        break;
    default:
        m_pending += QStringLiteral("<font color=\"grey\">%1</font>").arg(str);
        break;
    }

    // A message may end mid-line: the text after its last '\n' stays in m_pending and joins the
    // next message. Example: "ab\ncd" shows "ab" and keeps "cd".
    bool appended = false;
    qsizetype lineBreak;
    while ((lineBreak = m_pending.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = m_pending.left(lineBreak);
        m_pending.remove(0, lineBreak + 1);
        m_ui->plainTextEdit_log->appendHtml(line);
        appended = true;
    }
    // Scrolls only when at least one line was actually added.
    if (appended) {
        m_ui->plainTextEdit_log->moveCursor(QTextCursor::End);
        m_ui->plainTextEdit_log->ensureCursorVisible();
    }
}
