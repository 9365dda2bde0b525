#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

struct AppSettings;
class B6B7dialog;
class CST_MeasureDlg;
class QWidget;
class QueryManager;
class TachoSocket;
class ThreadPost;
class calculatetyre_dlg;
class calibrationview;
class imageloader_dlg;
struct VuIdentity;

// The four dialogs scripts open over the calibration page (the W measurement, the B6/B7
// outputs, the tyre calculator and the logo loader): showing them, taking their results
// into the view, routing the impulse counts to the measurement, and stopping what the VU
// does for a dialog when it closes. Lives on the GUI thread; the show and impulse calls may
// come from any thread and reach it through the window's ThreadPost. The dialogs are
// children of the window.
class ToolDialogs final : public QObject
{
    Q_OBJECT

  public:
    ToolDialogs(QueryManager &manager, QWidget *window, ThreadPost &guiThread, AppSettings &settings,
                calibrationview *view);

    // Any thread.
    void showMeasureDialog();
    void showB6B7Dialog();
    void showTyreCalculator();
    void showLogoLoader();
    // Link thread: the counts go to the open measurement in report order.
    void impulseInResult(TachoSocket *link, int count);
    void impulseInStopped(TachoSocket *link, int count);

    // GUI thread from here on.
    // The dialogs' results (QDialog::finished).
    void measureHidden(int result);
    void b6b7Hidden(int result);
    void tyreHidden(int result);
    void logoHidden(int result);
    void measureStartStop();
    // Closes every open dialog without a result, stopping what the device did for it.
    void closeAll();
    // Closes the B6/B7 dialog only (its VU is gone).
    void closeB6B7Dialog();
    // A test-speed stop owed to this VU, sent now that it is back.
    void sendOwedStop(const VuIdentity &vu);

    // The open dialogs, null when closed.
    CST_MeasureDlg *measureDialog() const;
    B6B7dialog *b6b7Dialog() const;
    calculatetyre_dlg *tyreDialog() const;
    imageloader_dlg *logoDialog() const;

  signals:
    // The measurement remembered a distance in the settings: they are to be written.
    void settingsChanged();

  private:
    void stopB6B7Output(bool generator);

    QueryManager &m_manager;
    QWidget *m_window;
    ThreadPost &m_guiThread;
    AppSettings &m_settings;
    QPointer<calibrationview> m_view;
    // The last one opened of each kind.
    QPointer<CST_MeasureDlg> m_measureDialog;
    QPointer<B6B7dialog> m_b6b7Dialog;
    QPointer<calculatetyre_dlg> m_tyreDialog;
    QPointer<imageloader_dlg> m_logoDialog;
    // The VU that the B6/B7 dialog works with (its serial text, taken when the dialog opens),
    // and a test-speed stop that could not be sent because that VU was gone: it goes to the
    // VU as soon as it is back.
    QString m_b6b7Vu;
    struct OwedStop
    {
        bool owed = false;
        bool generator = false;
        QString vu;
    } m_owedStop;
};
