#pragma once

#include "indexprogress.h"

#include <QPointer>

class QProgressDialog;
class QWidget;

// The modal busy window of the re-indexing: the label, an indefinite bar, no cancel button,
// a title bar without a close button. Lives on the GUI thread; the dialog is created when
// indexing starts, parented to `parent`, and deleted when it ends.
class indexprogressdialog final : public indexprogress
{
  public:
    explicit indexprogressdialog(QWidget *parent);
    ~indexprogressdialog() override;
    Q_DISABLE_COPY_MOVE(indexprogressdialog)

    void indexingStarted(const QString &label) override;
    void fileIndexed() override;
    void indexingFinished() override;

  private:
    QPointer<QWidget> m_parent;
    QPointer<QProgressDialog> m_dialog;
};
