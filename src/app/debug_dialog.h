#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class debug_dialog;
}

// The log window: shows the messages of the global log call in colour by type, with buttons
// that filter the types, pause the display and clear it. Created without parent by the entry
// point when the program runs with "--log"/"-l" and kept to the end of the process.
// GUI thread only; other threads reach addLogMessage through queued invocations (log.h).
class debug_dialog final : public QDialog
{
    Q_OBJECT

  public:
    explicit debug_dialog(QWidget *parent = nullptr);
    ~debug_dialog() override;

    // The text received after the last line break, not shown yet (tests).
    QString pendingText() const { return m_pending; }
    // The text area's content as plain text, one line per shown line (tests).
    QString shownText() const;
    // The text area's content as HTML (tests).
    QString shownHtml() const;
    Ui::debug_dialog *form() const { return m_ui.get(); }

  public slots:
    void clearLog();
    void addLogMessage(int type, QString str);

    // The window has no close button and lives to the end of the process; Escape must not
    // hide it for good either.
    void reject() override {}

  private:
    std::unique_ptr<Ui::debug_dialog> m_ui;
    QString m_pending;
};
