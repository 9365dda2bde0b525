#pragma once

#include "kvcalibrationelement.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QVariant>

#include <optional>

class QLabel;
class QTimer;
struct DictionaryEntry;

// A row of a calibration page: a label and one editor of a chosen kind, bound to one entry of
// the parameter dictionary. Kinds: "lineedit", "spinbox", "doublespinbox", "gmtspinbox",
// "datetimeedit", "combobox", "checkbox", "errorlist", "image", "label"; anything else is a
// label only.
//
// A "datetimeedit" row with the property "clock" shows a running clock: from the time the VU
// gave, it advances by the seconds passed since, once a second, without asking the VU again.
// Its value (getValue) stays the time the VU gave, which is what files and changes record.
//
// A row with an editor starts disabled and comes alive only once a value arrived and the
// script asked for it to be enabled, in either order.
//
// Threads: every function runs on the GUI thread; the calibration view carries calls from
// other threads over. Owned by its page container.
class kvcalibrationrow : public kvcalibrationelement
{
    Q_OBJECT

  public:
    kvcalibrationrow(QueryManager *host, QWidget *parent, const QString &kind, int parameterId,
                     const QString &name, const QString &label, const QString &geometry,
                     const QString &properties);

    QString name() const override;
    void setValue(const ParameterValue &record) override;
    void getValue(ParameterValue &record) override;
    void resize(int pageWidth, int scaledPageHeight) override;
    using kvcalibrationelement::resize;

    // Refills a combo box from an enumeration text "key:label;key:label" (a "$" label is
    // translated; a key that is not all digits is a text key). Other kinds: nothing.
    void setEnumeration(const QString &enumeration);

    QString kind() const { return m_kind; }
    int parameterId() const { return m_parameterId; }
    QWidget *editor() const { return m_editor; }
    QLabel *label() const { return m_label; }
    const QImage &image() const { return m_image; }
    bool isValueReceived() const { return valueReceived; }
    bool isEnableWanted() const { return enableWanted; }
    // The label as shown (translated), and a value written the way this row's editor shows
    // it (a combo item's label, a date in the row's format, decimals): for the list of
    // changes before a Write.
    QString caption() const { return labelText; }
    QString displayText(qint64 value, const QString &text) const;
    // The VU's value lies outside what the editor offers (an extra combo item, a widened
    // spin-box range, a text the line edit's pattern or length would refuse); the editor is
    // marked so.
    bool showsOutsideValue() const { return outsideValue; }

  public slots:
    void setElementEnabled();
    void setElementDisabled();
    void setElementVisible();
    void setElementHidden();
    void onValueChanged();
    void setTextEditUppercase();
    void setValidText(QString text);
    void setMinMax(int min, int max);
    void loadImage(QString filename);
    void inputAccepted();
    void inputRejected();

  private slots:
    // Shows a number given by setValue without substituting it: a spin box widens its range
    // to it, a combo box without a matching item gets one. Remembers the value, so that
    // getValue gives it back whole while the master leaves the editor as shown.
    void showNumber(qlonglong value, QString text);
    // A date row without a date (the VU gave none) is blank and marked as such.
    void markMissingDate();
    // A clock row: starts (or, without a time, stops) the clock from the time the VU gave.
    void startClock(qlonglong vuTime);
    void tickClock();

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void createEditor();
    void connectChangeSignal();
    void markOutside(bool outside, const QString &why);
    // Whether the line edit would take this text as typed (its pattern and its length).
    bool acceptsText(const QString &text) const;
    // A line edit is marked while it shows a text from the VU that it would not take.
    void markText();
    // Places the label and the editor in the row as it stands (after resize, or once the
    // editor's content changed).
    void placeParts();
    // The width the editor needs to show its whole value (0: no such width).
    int contentWidth() const;
    int labelMinimumWidth() const;
    // The value the row was given, while the editor still shows it as it was shown.
    std::optional<qint64> untouchedValue() const;

    const QString m_kind;
    const int m_parameterId;
    const DictionaryEntry *parameter = nullptr; // owned by the dictionary for the whole run
    const QString m_name;
    const QString labelKey;
    const QString labelText;
    QLabel *m_label = nullptr;
    QPointer<QWidget> m_editor;
    bool multiline = false;
    QImage m_image;
    bool valueReceived = false;
    bool enableWanted = false;
    // The range the dictionary (or the script's setMinMax) gives a spin box.
    double rangeMin = 0;
    double rangeMax = 0;
    std::optional<qint64> givenValue; // last value given by setValue (numeric kinds)
    std::optional<QString> givenText; // last text given by setValue (line edits)
    int baseMaxLength = 20;           // a line edit's length limit from the page
    QVariant givenShown;              // the editor's state right after showing it
    int extraItem = -1;               // combo item added for a value outside the list
    bool outsideValue = false;
    int pageEditorWidth = -1; // the editor's width as the page places it, once resized
    // A clock row: the time the VU gave (0: none) and the time passed since it came.
    qint64 clockBase = 0;
    QElapsedTimer clockSince;
    QTimer *clockTimer = nullptr; // a child, made with the first time
};
