#pragma once

#include <QByteArray>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QFrame;
class QProgressBar;
class QPushButton;
class QTimer;
class QueryManager;
class TabWidget;
class ThreadPost;
class kvcalibrationelement;
struct ParameterValue;

// The screen on which a device script builds and drives configuration and calibration pages:
// one page (mode 0) or tabbed pages on the left (mode 1), elements placed as fractions of the
// page, five fixed buttons (Write, Exit, Save, Load, Update) and a job progress bar.
//
// Ownership: the main window owns the view (page 1 of its screens); the view owns every page
// element through the page containers. The host (the main window's QueryManager base) must
// outlive the view.
//
// Threads. The view lives on the GUI thread. Every public operation below may be called
// from any thread:
//  - The building operations (initInterface, clear, addPage, addCalibrationLine, addButton,
//    addGroup) run on the GUI thread. Called from another thread they wait, blocking, for
//    the GUI thread to run them (at most CrossThreadTimeoutMs; on time-out they return
//    null) so that the created object can be returned. Call them directly or by name with
//    Qt::DirectConnection; an AutoConnection invocation with a return value from another
//    thread is refused by Qt.
//  - Value, enable, visibility, range, page-enable, combo, image, block and job operations
//    called from another thread are queued onto the GUI thread, in call order; they may be
//    called directly or invoked by slot name with Qt::AutoConnection. getValue waits for
//    the GUI thread like the building operations (returns false on time-out).
//
// Page objects cross the script boundary as void* (light userdata): the view only accepts
// pointers to elements it created, so a stale or foreign pointer is treated as no parent.
//
// Slot signatures for invocation by name (QMetaObject::invokeMethod(view, "name", ...)); texts
// are the scripts' UTF-8 byte strings:
//   void  initInterface(int mode)
//   void  clear()
//   void* addPage(QByteArray title, int units)
//   void  setPageEnabled(void* page, int enabled)
//   void* addCalibrationLine(QByteArray kind, void* parent, int parameterId, QByteArray name,
//                            QByteArray label, QByteArray geometry, QByteArray properties)
//   void* addButton(QByteArray name, void* parent, QByteArray title, QByteArray geometry,
//                   QByteArray properties)
//   void* addGroup(QByteArray name, void* parent, QByteArray title, QByteArray geometry,
//                  QByteArray properties)
//   void* addImpulseData(QByteArray name, void* parent, QByteArray geometry, QByteArray properties)
//   void  setEnabled(QByteArray name, int flag)
//   void  setVisible(QByteArray name, int flag)
//   void  setMinMax(QByteArray name, int min, int max)
//   void  setStatusText(QByteArray text)
//   void  setJobStatus(int jobtype, int status, int proc)
//   void  timedBlockCalibrationUiSlot(int timeout)
//   void  setComboBoxEnumeration(QByteArray name, QByteArray enumeration)
//   void  loadElementImage(QByteArray name, QByteArray file)
//   void  exportNkmCsv()
//   void  retranslate()
// Plain member functions (ParameterValue is not a meta type): setValue(name, record) and
// getValue(name, record), with the name as a program text.
class calibrationview : public QWidget
{
    Q_OBJECT

  public:
    // Longest wait of a cross-thread call that must return something.
    static constexpr int CrossThreadTimeoutMs = 5000;

    explicit calibrationview(QueryManager *host, QWidget *parent = nullptr);
    ~calibrationview() override;

    using QWidget::setEnabled;
    using QWidget::setVisible;

    // Gives a value to the element of that name and keeps the VU and crypto-module texts.
    void setValue(const QString &name, const ParameterValue &record);
    // Lets the element of that name fill the record; false when there is none (or the GUI
    // thread did not answer in time).
    bool getValue(const QString &name, ParameterValue &record);

    // GUI thread: the elements in creation order and the first element of a name.
    const QList<kvcalibrationelement *> &elements() const { return m_elements; }
    kvcalibrationelement *element(const QString &name) const;

    int mode() const { return m_mode; }
    int pageUnits() const { return m_pageUnits; }
    int jobType() const { return m_jobType; }
    int pageWidth() const { return m_pageWidth; }
    int pageHeight() const { return m_pageHeight; }
    QFrame *frame() const { return m_frame; }
    TabWidget *tabs() const { return m_tabs; }
    QProgressBar *progressBar() const { return progress; }
    QPushButton *writeButton() const { return m_writeButton; }
    QPushButton *exitButton() const { return m_exitButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *loadButton() const { return m_loadButton; }
    QPushButton *updateButton() const { return m_updateButton; }
    // The list of changes while it is open (GUI thread), else null.
    QDialog *changesDialog() const { return m_changes; }

    // Work-mode word ("quick", "calibration"); set by the main window, part of file names.
    QString modeName;
    // Built from "VUSerialNumber" and the crypto-module values (GUI thread).
    QString vuSerialText, vuSerialHex, vuManufacturingText;
    QString nkmPartNumber, nkmRefNumber, nkmManufacturerName;

    // Runs the layout for the view's current size.
    void updateLayout();

  public slots:
    void initInterface(int mode);
    void clear();
    void *addPage(QByteArray title, int units);
    void *addCalibrationLine(QByteArray kind, void *parent, int parameterId, QByteArray name,
                             QByteArray label, QByteArray geometry, QByteArray properties);
    void *addButton(QByteArray name, void *parent, QByteArray title, QByteArray geometry,
                    QByteArray properties);
    void *addGroup(QByteArray name, void *parent, QByteArray title, QByteArray geometry,
                   QByteArray properties);
    void *addImpulseData(QByteArray name, void *parent, QByteArray geometry, QByteArray properties);
    void setEnabled(QByteArray name, int flag);
    void setVisible(QByteArray name, int flag);
    void setMinMax(QByteArray name, int min, int max);
    void setStatusText(QByteArray text);
    void setComboBoxEnumeration(QByteArray name, QByteArray enumeration);
    void loadElementImage(QByteArray name, QByteArray file);
    void retranslate();
    // The navigation-module CSV export belongs to the calibration-file side: asks for it.
    void exportNkmCsv();
    // Before a Write: shows what will change and lets the master confirm it. list: one line
    // per row, "name TAB value in the VU TAB text in the VU"; the new value is what the row
    // shows. Confirmed: the script gets the event "confirmWrite_yes", else "confirmWrite_no".
    void confirmChanges(QByteArray list);

    void setJobStatus(int jobtype, int status, int proc);
    void setPageEnabled(void *page, int enabled);
    void onWriteClicked();
    void onUpdateClicked();
    void onExitClicked();
    void onSaveClicked();
    void onLoadClicked();
    void timedBlockCalibrationUiSlot(int timeout);
    void unlockTimedOut();

  signals:
    // Exit outside a cancellable job: the main window goes back to the main menu and stops
    // the active script host (its onBackToMainMenu).
    void backToMenuRequested();
    // Save and Load pressed: the calibration-file side handles them.
    void saveRequested();
    void loadRequested();
    void exportNkmCsvRequested();

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    // Runs work on the GUI thread: at once when already there, else queued and waited for.
    bool callOnGuiThread(const std::function<void()> &work);
    // Work for the GUI thread: run() at once when already there, else queued in call order.
    ThreadPost *m_guiThread = nullptr;

    void layoutFor(int W, int H);
    void placeElement(kvcalibrationelement *element);
    void scheduleLayout();
    kvcalibrationelement *knownElement(void *object) const;
    // The container for a new element and its owning page; false when there is none.
    bool containerFor(void *parent, QWidget *&container, kvcalibrationelement *&owningPage);
    void addElement(kvcalibrationelement *element, const QString &name, kvcalibrationelement *owningPage);
    void invokeOnElement(const QString &name, const char *slot);
    void endJobDisplay();
    void setBusy(bool busy);
    void keepDeviceTexts(const QString &name, const ParameterValue &record);

    QueryManager *const host;
    QFrame *m_frame = nullptr;
    TabWidget *m_tabs = nullptr;
    QPushButton *m_writeButton;
    QPushButton *m_exitButton;
    QPushButton *m_saveButton;
    QPushButton *m_loadButton;
    QPushButton *m_updateButton;
    QProgressBar *progress;
    int m_mode = 0;
    int m_pageUnits = 100;
    int m_jobType = 0;
    int m_pageWidth = 0;
    int m_pageHeight = 0;
    QList<kvcalibrationelement *> m_elements;
    QList<kvcalibrationelement *> m_pages; // tabbed mode: the pages, in creation order
    QHash<QString, kvcalibrationelement *> byName;
    QTimer *blockTimer;
    bool layoutScheduled = false;
    QPointer<QDialog> m_changes;
};
