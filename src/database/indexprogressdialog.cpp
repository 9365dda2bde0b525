/*
 * Shows a modal progress window with no cancel button while indexing runs, and keeps the event
 * loop turning between files. Starting again closes any window still open, and so does the
 * destructor.
 */
#include "indexprogressdialog.h"

#include "languagetexts.h"

#include <QCoreApplication>
#include <QProgressDialog>

indexprogressdialog::indexprogressdialog(QWidget *parent) : m_parent(parent) {}

indexprogressdialog::~indexprogressdialog()
{
    indexingFinished();
}

void indexprogressdialog::indexingStarted(const QString &label)
{
    indexingFinished();
    m_dialog = new QProgressDialog(translate(label), QString(), 0, 0, m_parent,
                                   Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->setCancelButton(nullptr);
    m_dialog->setMinimumDuration(0);
    m_dialog->show();
    QCoreApplication::processEvents();
}

void indexprogressdialog::fileIndexed()
{
    QCoreApplication::processEvents();
}

void indexprogressdialog::indexingFinished()
{
    if (m_dialog) {
        m_dialog->close();
        // The QPointer becomes null once the dialog is deleted, so a second call to
        // indexingFinished does nothing.
        delete m_dialog.data(); // owned here; the parent only places it
    }
}
