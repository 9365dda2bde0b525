/*
 * Opens the script tools over the calibration page, each as a new application-modal dialog that
 * does not block its caller, and keeps a guarded pointer to the last dialog of each kind. Every
 * show request and every impulse report is posted through ThreadPost, so dialogs are only created
 * and touched on the GUI thread. A dialog's finished signal reaches its *Hidden handler, which
 * takes the result into the view, the settings or the script host, stops what the device does for
 * that dialog and schedules the deletion. closeAll and closeB6B7Dialog remove dialogs without a
 * result and disconnect them first, so no handler runs afterwards. A B6/B7 stop that cannot reach
 * its VU waits in m_owedStop until sendOwedStop sees that VU again.
 */
#include "tooldialogs.h"

#include <QDialog>
#include <QWidget>

#include "appsettings.h"
#include "b6b7dialog.h"
#include "calculatetyre_dlg.h"
#include "calibrationview.h"
#include "cst_measuredlg.h"
#include "imageloader_dlg.h"
#include "parameterdictionary.h"
#include "parametervalue.h"
#include "querymanager.h"
#include "scripthost.h"
#include "tachosocket.h"
#include "threadpost.h"

namespace {

// A script's dialog: application-modal, shown without blocking.
void showToolDialog(QDialog *dialog)
{
    // show() returns at once, so results arrive only through QDialog::finished; application
    // modality keeps the program's other windows from taking input meanwhile.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

// Only type and value are set; a caller adds an id where the write needs one, as the direct
// test-speed write does.
ParameterValue numberRecord(int type, qint64 value)
{
    ParameterValue record;
    record.type = type;
    record.value = value;
    return record;
}

} // namespace

// The window is the QObject parent, so this object is destroyed with the window.
ToolDialogs::ToolDialogs(QueryManager &manager, QWidget *window, ThreadPost &guiThread, AppSettings &settings,
                         calibrationview *view)
    : QObject(window), m_manager(manager), m_window(window), m_guiThread(guiThread), m_settings(settings),
      m_view(view)
{
}

CST_MeasureDlg *ToolDialogs::measureDialog() const
{
    return m_measureDialog;
}
B6B7dialog *ToolDialogs::b6b7Dialog() const
{
    return m_b6b7Dialog;
}
calculatetyre_dlg *ToolDialogs::tyreDialog() const
{
    return m_tyreDialog;
}
imageloader_dlg *ToolDialogs::logoDialog() const
{
    return m_logoDialog;
}

void ToolDialogs::showMeasureDialog()
{
    m_guiThread.run([this] {
        // Each call creates a new dialog and replaces m_measureDialog; the dialog starts from the
        // distance kept in the settings.
        auto *dialog = new CST_MeasureDlg(&m_manager, m_settings.savedDistanse, m_window);
        m_measureDialog = dialog;
        connect(dialog, &CST_MeasureDlg::distanceRemembered, this, [this](int tenths) {
            // The remembered distance is stored exactly as the dialog passes it, and
            // settingsChanged asks for the settings to be written.
            m_settings.savedDistanse = tenths;
            emit settingsChanged();
        });
        connect(dialog, &QDialog::finished, this, &ToolDialogs::measureHidden);
        showToolDialog(dialog);
    });
}

void ToolDialogs::showB6B7Dialog()
{
    m_guiThread.run([this] {
        // Without a current link no dialog opens, and m_b6b7Vu keeps its previous value.
        if (!m_manager.currentLink())
            return;
        VuIdentity vu;
        // The serial text lets later stops be matched to this same VU; if the identity is not
        // available, it is kept empty.
        m_b6b7Vu = m_manager.currentIdentity(vu) ? vu.serialText : QString();
        auto *dialog = new B6B7dialog(&m_manager, m_window);
        m_b6b7Dialog = dialog;
        connect(dialog, &QDialog::finished, this, &ToolDialogs::b6b7Hidden);
        showToolDialog(dialog);
    });
}

void ToolDialogs::showTyreCalculator()
{
    m_guiThread.run([this] {
        auto *dialog = new calculatetyre_dlg(m_window);
        ParameterDictionary &dictionary = m_manager.dictionary();
        const int id = dictionary.findParameterId(QStringLiteral("L_TyreCircumference"));
        // When the parameter name or id is not found, the dialog keeps its own range.
        if (const DictionaryEntry *entry = dictionary.findParameter(id))
            dialog->setParameterRange(entry->min, entry->max);
        m_tyreDialog = dialog;
        connect(dialog, &QDialog::finished, this, &ToolDialogs::tyreHidden);
        showToolDialog(dialog);
    });
}

void ToolDialogs::showLogoLoader()
{
    m_guiThread.run([this] {
        // Deleted once closed, like every dialog a script opens.
        auto *dialog = new imageloader_dlg(&m_manager, m_window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        m_logoDialog = dialog;
        connect(dialog, &QDialog::finished, this, &ToolDialogs::logoHidden);
        showToolDialog(dialog);
    });
}

void ToolDialogs::impulseInResult(TachoSocket *link, int count)
{
    // Link thread: the dialog is looked at on the GUI thread, in report order.
    m_guiThread.run([this, link, count] {
        // Counts from a link that is no longer the current one are dropped, and so are counts that
        // arrive after the measurement closed, because the QPointer is then null.
        if (m_measureDialog && link == m_manager.currentLink())
            m_measureDialog->OnImpulse(quint32(count));
    });
}

void ToolDialogs::impulseInStopped(TachoSocket *link, int count)
{
    m_guiThread.run([this, link, count] {
        if (m_measureDialog && link == m_manager.currentLink())
            m_measureDialog->OnFinalImpulse(quint32(count));
    });
}

void ToolDialogs::measureHidden(int result)
{
    CST_MeasureDlg *dialog = m_measureDialog;
    if (!dialog)
        return;
    // Only an accepted measurement reaches the script, as the average W truncated to int; the
    // impulse input is stopped on every close, accepted or not.
    if (result == QDialog::Accepted)
        if (ScriptHost *host = m_manager.activeHost())
            host->calibrationEvent(int(dialog->averageW()));
    m_manager.withCurrentLink([](TachoSocket &link) { link.queueImpulsesInStop(); });
    dialog->deleteLater();
    // Clearing the pointer tells the impulse handlers and measureStartStop that no measurement is
    // open.
    m_measureDialog = nullptr;
}

void ToolDialogs::stopB6B7Output(bool generator)
{
    VuIdentity vu;
    // The stop goes only to the VU the dialog was opened for, compared by serial text.
    if (!m_manager.currentIdentity(vu) || vu.serialText != m_b6b7Vu) {
        // The VU is gone (or another one answers now): the stop waits for that VU.
        m_owedStop = {true, generator, m_b6b7Vu};
        return;
    }
    // A stop that reached the right VU cancels any stop still owed.
    m_owedStop = {};
    if (generator) {
        m_manager.withCurrentLink([](TachoSocket &link) { link.queueImpulsesOutStop(); });
    } else {
        // Direct: the test speed read with the page (often 0) says nothing about what the
        // dialog made the VU simulate since.
        ParameterValue speed = numberRecord(TypeUint8, 0);
        speed.id = 90;
        m_manager.writeParameterDirect(speed);
    }
}

void ToolDialogs::sendOwedStop(const VuIdentity &vu)
{
    // Nothing is sent when no stop is owed, when a different VU answered, or while a B6/B7 dialog
    // is open again.
    if (!m_owedStop.owed || vu.serialText != m_owedStop.vu || m_b6b7Dialog)
        return;
    // stopB6B7Output compares against m_b6b7Vu and queries the identity again, so if that VU is
    // gone again the stop stays owed.
    m_b6b7Vu = m_owedStop.vu;
    stopB6B7Output(m_owedStop.generator);
    // The dialog was closed without a result while the VU was away: the page shows again what
    // the VU holds.
    m_manager.handleEvent(QStringLiteral("resetB6B7KW"), 0, QString());
}

void ToolDialogs::closeB6B7Dialog()
{
    if (!m_b6b7Dialog)
        return;
    // Disconnecting first keeps a later finished signal from running b6b7Hidden, which would also
    // write values into the view and send the reset event.
    m_b6b7Dialog->disconnect(this);
    stopB6B7Output(m_b6b7Dialog->drivesGenerator());
    m_b6b7Dialog->hide();
    m_b6b7Dialog->deleteLater();
    m_b6b7Dialog = nullptr;
}

void ToolDialogs::b6b7Hidden(int result)
{
    B6B7dialog *dialog = m_b6b7Dialog;
    if (!dialog)
        return;
    if (result == QDialog::Accepted && m_view) {
        // Written only for an accepted dialog with a view: each on/off flag becomes 1 or 0 and the
        // constants go unchanged, all as uint32.
        m_view->setValue(QStringLiteral("USEB6"), numberRecord(TypeUint32, dialog->b6On() ? 1 : 0));
        m_view->setValue(QStringLiteral("USEB7"), numberRecord(TypeUint32, dialog->b7On() ? 1 : 0));
        m_view->setValue(QStringLiteral("VUB6Constant"), numberRecord(TypeUint32, dialog->b6Constant()));
        m_view->setValue(QStringLiteral("VUB7Constant"), numberRecord(TypeUint32, dialog->b7Constant()));
    }
    // The output is stopped whether the dialog was accepted or not.
    stopB6B7Output(dialog->drivesGenerator());
    // The result goes with the event: after OK the page already holds what the VU was given.
    m_manager.handleEvent(QStringLiteral("resetB6B7KW"), result == QDialog::Accepted ? 1 : 0, QString());
    dialog->deleteLater();
    m_b6b7Dialog = nullptr;
}

void ToolDialogs::tyreHidden(int result)
{
    calculatetyre_dlg *dialog = m_tyreDialog;
    if (!dialog)
        return;
    // A negative circumference from the dialog means there is nothing to take; otherwise the value
    // is written as uint16.
    if (result == QDialog::Accepted && m_view && dialog->circumference() >= 0)
        m_view->setValue(QStringLiteral("L_TyreCircumference"),
                         numberRecord(TypeUint16, dialog->circumference()));
    dialog->deleteLater();
    m_tyreDialog = nullptr;
}

void ToolDialogs::logoHidden(int)
{
    if (m_logoDialog)
        m_logoDialog->deleteLater();
    // The pointer is cleared whether or not the dialog still existed.
    m_logoDialog = nullptr;
}

void ToolDialogs::measureStartStop()
{
    if (m_measureDialog)
        m_measureDialog->OnStartStopClick();
}

void ToolDialogs::closeAll()
{
    // Closed without a result; what the device was doing for a dialog stops with it, so that
    // the VU does not go on counting, generating or showing a test speed.
    if (m_measureDialog) {
        m_measureDialog->disconnect(this);
        // Unlike measureHidden, which always stops the impulse input, this stop is queued only
        // while the measurement is running.
        if (m_measureDialog->isRunning())
            m_manager.withCurrentLink([](TachoSocket &link) { link.queueImpulsesInStop(); });
        m_measureDialog->hide();
        m_measureDialog->deleteLater();
        m_measureDialog = nullptr;
    }
    // This sends the B6/B7 output stop, or leaves it owed if the VU is gone.
    closeB6B7Dialog();
    // The tyre calculator and the logo loader drive nothing on the device, so they are only
    // disconnected, hidden and deleted.
    for (QDialog *dialog :
         {static_cast<QDialog *>(m_tyreDialog.data()), static_cast<QDialog *>(m_logoDialog.data())}) {
        if (!dialog)
            continue;
        dialog->disconnect(this);
        dialog->hide();
        dialog->deleteLater();
    }
    m_tyreDialog = nullptr;
    m_logoDialog = nullptr;
}
