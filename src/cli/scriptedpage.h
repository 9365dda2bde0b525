#pragma once

#include "devicesession.h"
#include "devicetexts.h"
#include "parametervalue.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>

class calibrationfile;
class ParameterDictionary;

// The calibration page of a mode script without widgets, for "korvanctl apply": the script
// builds its rows here, reads the VU into them, proposes the visit's dates and writes what
// changed, exactly as on the window's page; korvanctl plays the master (a prepared file in
// place of the typing, "yes" to the list of changes). It keeps each row's value as the
// window's editor would hand it back (texts for line edits, numbers for the others, a date
// row's text in its display format) and collects the calibration file the same way.
//
// The building operations run on the thread that owns the object; everything else may come
// from the link and manager threads (one lock).
class ScriptedPage final : public QObject, public ManagerObserver
{
    Q_OBJECT

  public:
    struct Element
    {
        QString kind; // a row's kind, or "button", "group", "impulses"
        QString name;
        QString properties;
        int decimals = 0;
        bool hasValue = false; // a value was given (by a read, the script or a file)
        ParameterValue value;
    };
    struct Message
    {
        QString text;
        int type = 0;
    };
    struct WriteAnswer
    {
        int id = 0;
        int code = 0;
        QByteArray raw; // what was written
    };

    ScriptedPage(QueryManager &manager, const ParameterDictionary &dictionary);

    // ManagerObserver (any thread).
    void setValue(const QString &name, const ParameterValue &record, int flag) override;
    bool getValue(const QString &name, ParameterValue &record) override;
    void showMessage(const QString &title, const QString &message, int type) override;
    bool result(const LinkResult &result) override;

    // Waits (bounded) until pred holds under the lock; false on time-out.
    bool waitFor(const std::function<bool()> &pred, int timeoutMs);

    // Read under the lock by the verb's thread.
    mutable std::mutex lock;
    QList<Element> elements;
    bool readJobDone = false;
    bool confirmAsked = false;
    QByteArray confirmList;
    QList<Message> messages;
    QList<WriteAnswer> writes;      // write answers in arrival order
    QMap<int, int> readErrors;      // identifier -> code of a read the VU did not answer
    QMap<int, QByteArray> readBack; // identifier -> raw bytes of the verb's own reads
    QList<int> readBackAsked;
    DeviceTexts deviceTexts;

    // The page as a calibration file: every named element in page order, then the VU texts,
    // the order and change dates and the calibration flag (as the window's automatic save).
    calibrationfile collect(int iscalibration) const;
    // Whether a row of that name exists; its kind.
    const Element *find(const QString &name) const; // lock held

  public slots:
    void initInterface(int mode);
    void *addPage(QByteArray title, int units);
    void *addCalibrationLine(QByteArray kind, void *parent, int id, QByteArray name, QByteArray label,
                             QByteArray geometry, QByteArray properties);
    void *addButton(QByteArray name, void *parent, QByteArray title, QByteArray geometry,
                    QByteArray properties);
    void *addImpulseData(QByteArray name, void *parent, QByteArray geometry, QByteArray properties);
    void *addGroup(QByteArray name, void *parent, QByteArray title, QByteArray geometry,
                   QByteArray properties);
    void setPageEnabled(void *page, int enabled);
    void setEnabled(QByteArray name, int flag);
    void setVisible(QByteArray name, int flag);
    void setMinMax(QByteArray name, int min, int max);
    void setJobStatus(int jobtype, int status, int proc);
    void timedBlockCalibrationUiSlot(int timeout);
    void setComboBoxEnumeration(QByteArray name, QByteArray enumeration);
    void loadElementImage(QByteArray name, QByteArray file);
    void exportNkmCsv();
    void confirmChanges(QByteArray list);

  private:
    void *addElement(const QString &kind, const QString &name, const QString &properties, int id);
    Element *findLocked(const QString &name);
    // The value as the element's editor gives it back (getValue of the window's rows).
    static void editorValue(const Element &element, ParameterValue &record);

    QueryManager &m_manager;
    const ParameterDictionary &m_dictionary;
    std::condition_variable m_changed;
    int m_pages = 0;
};
