#pragma once

#include <QDialog>

#include <memory>

class QueryManager;

namespace Ui {
class VUC_Measure;
}

// Measures the vehicle's characteristic constant W (impulses per kilometre): the current
// device counts the speed-sensor impulses while the vehicle covers a known distance, each run
// goes into a list, and OK hands the list's average to the calibration script (the main
// window does that in its measureHidden). GUI thread only; the main window owns the dialog
// (Qt parent) and forwards the device's counter reports to OnImpulse, and the count that ends
// a run to OnFinalImpulse.
class CST_MeasureDlg final : public QDialog
{
    Q_OBJECT

  public:
    // manager: the main window's query manager (may be null in tests: nothing is counted).
    // savedDistance: the "saveddistanse" setting, tenths of a metre.
    CST_MeasureDlg(QueryManager *manager, int savedDistance, QWidget *parent = nullptr);
    ~CST_MeasureDlg() override;
    Q_DISABLE_COPY_MOVE(CST_MeasureDlg)

    quint32 averageW() const { return average; }
    bool isRunning() const { return running; }
    quint64 impulseCount() const { return impulses; }
    // The W of the run on screen for the distance now set; 64 bits because a long count over
    // a short distance does not fit in 32.
    quint64 currentW() const;
    Ui::VUC_Measure *form() const { return ui.get(); }

    // A delete mark released inside its row (called by MyDeleteLabel).
    void deleteRow(int row);

  public slots:
    void OnStartStopClick();
    void OnAddClick();
    void OnClearClick();
    void OnDistanceChanged(double aValue);
    void OnImpulse(quint32 count);
    // The device's last count of a run, after Stop: it completes the run, which may then be
    // added to the list (once).
    void OnFinalImpulse(quint32 count);

  signals:
    // The distance memory changed to this many tenths of a metre; the main window stores
    // it as "saveddistanse" and writes the settings file.
    void distanceRemembered(int tenths);

  private:
    void showCurrent();
    void recomputeAverage();

    std::unique_ptr<Ui::VUC_Measure> ui;
    QueryManager *host = nullptr; // not owned; outlives the dialog
    int savedDistance = 200;
    void countImpulses(quint32 count);

    bool running = false;
    bool awaitingFinal = false; // stopped a run of this dialog; its final count not yet in
    quint64 impulses = 0;
    quint32 lastCounter = 0;
    quint32 average = 0;
    int nextNumber = 1;
};
