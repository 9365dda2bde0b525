/*
 * Stands in for the widget page that a mode script builds. It keeps each row's kind, name,
 * properties and value in a list guarded by one mutex. The script's building slots add elements,
 * the manager pushes values in through setValue and pulls them out through getValue, and link
 * results, messages, job status and confirmation requests land in public fields. Every change
 * notifies a single condition variable, so the driving verb can block in waitFor on any predicate
 * over those fields. collect finally turns the elements into a calibration file.
 */
#include "scriptedpage.h"

#include "calibrationfile.h"
#include "calibrationnaming.h"
#include "parameterdictionary.h"
#include "querymanager.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <chrono>

namespace {

// Properties are ';'-separated key=value items. Keys are trimmed, values are not, and the first
// match wins. An absent key, or a key with no '=', gives an empty string. For example, "format=x;
// decimals=2" with the key "decimals" gives "2".
QString propertyValue(const QString &properties, const QString &key)
{
    for (const QString &item : properties.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (item.left(eq < 0 ? item.size() : eq).trimmed() == key)
            return eq < 0 ? QString() : item.mid(eq + 1);
    }
    return {};
}

// Unlike propertyValue, a bare key with no '=' counts here, so "emitevent" alone is enough.
bool hasProperty(const QString &properties, const QString &key)
{
    for (const QString &item : properties.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (item.section(QLatin1Char('='), 0, 0).trimmed() == key)
            return true;
    return false;
}

// Returns ten to the power decimals; for example, 3 gives 1000. Callers clamp decimals to 0..9, so
// the result fits comfortably.
qint64 scaleOf(int decimals)
{
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    return scale;
}

} // namespace

ScriptedPage::ScriptedPage(QueryManager &manager, const ParameterDictionary &dictionary)
    : m_manager(manager), m_dictionary(dictionary)
{
}

// The caller holds lock. The first element with the name wins, as in find.
ScriptedPage::Element *ScriptedPage::findLocked(const QString &name)
{
    for (Element &element : elements)
        if (element.name == name)
            return &element;
    return nullptr;
}

const ScriptedPage::Element *ScriptedPage::find(const QString &name) const
{
    for (const Element &element : elements)
        if (element.name == name)
            return &element;
    return nullptr;
}

void ScriptedPage::setValue(const QString &name, const ParameterValue &record, int)
{
    bool emitEvent = false;
    qint32 low = 0;
    {
        std::lock_guard locker(lock);
        // The device texts take every value, including names no row has, before the row lookup can
        // return.
        deviceTexts.take(name, record);
        Element *element = findLocked(name);
        if (!element)
            return;
        ParameterValue &kept = element->value;
        // Takes the low 32 bits as a signed number; for example, 0x1FFFFFFFF gives -1. Date rows
        // keep the same bits as unsigned seconds.
        low = qint32(quint32(quint64(record.value) & 0xFFFFFFFFu));
        if (element->kind == u"lineedit") {
            // The VU serial row keeps the text the device texts derived rather than the record's
            // own text.
            kept.text = name == u"VUSerialNumber" ? deviceTexts.vuSerialText : record.text;
        } else if (element->kind == u"datetimeedit" || element->kind == u"gmtspinbox") {
            kept.value = qint64(quint32(low));
        } else {
            kept.value = record.value;
            kept.text = record.text;
        }
        element->hasValue = true;
        emitEvent = hasProperty(element->properties, QStringLiteral("emitevent"));
    }
    // Waiters are woken after the lock is released, so they can take it at once.
    m_changed.notify_all();
    // As the window's row: an "emitevent" row tells the script of its new value.
    if (emitEvent)
        m_manager.handleEvent(name, low, record.text);
}

// Writes only the fields the element's kind gives back; all other fields of record stay as the
// caller set them.
void ScriptedPage::editorValue(const Element &element, ParameterValue &record)
{
    const ParameterValue &kept = element.value;
    if (element.kind == u"lineedit") {
        QString text = kept.text;
        // A line edit's text is reduced to one line: CR and LF are removed, and tabs become
        // spaces.
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        text.replace(QLatin1Char('\t'), QLatin1Char(' '));
        record.text = text;
    } else if (element.kind == u"datetimeedit") {
        // No date: empty text and 0, which the file and the documents take for "none".
        const bool none = !element.hasValue || kept.value <= 0;
        const QDateTime at = QDateTime::fromSecsSinceEpoch(kept.value, Qt::UTC);
        const QString format = propertyValue(element.properties, QStringLiteral("format"));
        record.text = none ? QString() : (format.isEmpty() ? at.toString(Qt::ISODate) : at.toString(format));
        record.value = none ? 0 : kept.value;
        record.time = record.value;
        record.gmtOffset = 0;
    } else if (element.kind == u"doublespinbox") {
        record.value = kept.value;
        const qint64 scale = scaleOf(element.decimals);
        // The stored value is fixed point; for example, 1234 with 2 decimals gives the text
        // "12.34".
        record.text = QString::number(double(kept.value) / double(scale), 'f', element.decimals);
    } else if (element.kind == u"combobox" && !kept.text.isEmpty() && kept.value == 0) {
        record.text = kept.text;
    } else if (element.kind == u"errorlist" || element.kind == u"label" || element.kind == u"image") {
        // shows what the VU holds; gives nothing back
    } else {
        // Every other kind gives back only the number, leaving record.text untouched.
        record.value = kept.value;
    }
}

bool ScriptedPage::getValue(const QString &name, ParameterValue &record)
{
    std::lock_guard locker(lock);
    const Element *element = find(name);
    if (!element)
        return false;
    editorValue(*element, record);
    return true;
}

void ScriptedPage::showMessage(const QString &, const QString &message, int type)
{
    {
        std::lock_guard locker(lock);
        messages.append({message, type});
    }
    m_changed.notify_all();
}

bool ScriptedPage::result(const LinkResult &result)
{
    bool mine = false;
    {
        std::lock_guard locker(lock);
        // The verb's own read-backs are consumed here and make result return true.
        if (result.subType == SubRead && readBackAsked.contains(result.value)) {
            // The verb's own read-back: never the script's (its page keeps what it knows).
            readBack.insert(result.value, result.code == 0 && result.answer.size() > 3 ? result.answer.mid(3)
                                                                                       : QByteArray());
            if (result.code != 0)
                readErrors.insert(result.value, result.code);
            mine = true;
        } else if (result.subType == SubRead && result.code != 0) {
            readErrors.insert(result.value, result.code);
        } else if (result.subType == SubWrite) {
            WriteAnswer answer;
            answer.id = result.value;
            answer.code = result.code;
            // The written bytes come from the record when the result has one. Otherwise they are
            // cut from the request: its first seven bytes and its last byte are dropped, so a
            // 10-byte request yields bytes 7 and 8.
            if (result.record)
                answer.raw = result.record->raw;
            else if (result.request.size() >= 8)
                answer.raw = result.request.mid(7, result.request.size() - 8);
            writes.append(answer);
        }
    }
    // Every result wakes the waiters, even one that recorded nothing.
    m_changed.notify_all();
    return mine;
}

bool ScriptedPage::waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    std::unique_lock locker(lock);
    // wait_for checks pred before blocking and on each wake-up, with lock held, so a change made
    // before the call is not missed.
    return m_changed.wait_for(locker, std::chrono::milliseconds(timeoutMs), pred);
}

calibrationfile ScriptedPage::collect(int iscalibration) const
{
    std::lock_guard locker(lock);
    // Unnamed elements are skipped. record.value starts at 0, so kinds that give back nothing,
    // such as labels, store empty text and 0.
    calibrationfile file;
    for (const Element &element : elements) {
        if (element.name.isEmpty())
            continue;
        ParameterValue record;
        record.value = 0;
        editorValue(element, record);
        file.setValue(element.name, record.text, record.value);
    }
    calibrationnaming::addViewKeys(file, deviceTexts.vuSerialText, deviceTexts.vuManufacturingText,
                                   deviceTexts.nkmPartNumber, iscalibration);
    // Runs after addViewKeys, so the order date is settled on the file with the view keys already
    // added.
    calibrationnaming::settleOrderDate(file, QDateTime::currentDateTime());
    return file;
}

void *ScriptedPage::addElement(const QString &kind, const QString &name, const QString &properties, int id)
{
    std::lock_guard locker(lock);
    Element element;
    element.kind = kind;
    element.name = name;
    element.properties = properties;
    // Decimals come from the dictionary entry when id names one, otherwise from the decimals
    // property. Both are clamped to 0..9; for example, "decimals=12" gives 9 and a missing
    // property gives 0.
    if (const DictionaryEntry *entry = id >= 0 ? m_dictionary.findParameter(id) : nullptr)
        element.decimals = std::clamp(entry->decimals, 0, 9);
    else
        element.decimals = std::clamp(propertyValue(properties, QStringLiteral("decimals")).toInt(), 0, 9);
    if (kind == u"lineedit")
        element.value.value = 0;
    elements.append(element);
    // A handle the script keeps; never dereferenced (the index in the list, counted from 1).
    return reinterpret_cast<void *>(quintptr(elements.size()));
}

void ScriptedPage::initInterface(int)
{
    {
        std::lock_guard locker(lock);
        // Only the rows and the read-done flag reset; messages, writes, read errors and read-backs
        // survive a new interface.
        elements.clear();
        readJobDone = false;
    }
    m_pages = 0;
}

void *ScriptedPage::addPage(QByteArray, int)
{
    // Page handles start above 0x100000 so they differ from element handles, which count from 1.
    return reinterpret_cast<void *>(quintptr(0x100000 + ++m_pages));
}

void *ScriptedPage::addCalibrationLine(QByteArray kind, void *, int id, QByteArray name, QByteArray,
                                       QByteArray, QByteArray properties)
{
    return addElement(QString::fromUtf8(kind), QString::fromUtf8(name), QString::fromUtf8(properties), id);
}

void *ScriptedPage::addButton(QByteArray name, void *, QByteArray, QByteArray, QByteArray properties)
{
    return addElement(QStringLiteral("button"), QString::fromUtf8(name), QString::fromUtf8(properties), -1);
}

void *ScriptedPage::addImpulseData(QByteArray name, void *, QByteArray, QByteArray properties)
{
    return addElement(QStringLiteral("impulses"), QString::fromUtf8(name), QString::fromUtf8(properties), -1);
}

void *ScriptedPage::addGroup(QByteArray name, void *, QByteArray, QByteArray, QByteArray properties)
{
    return addElement(QStringLiteral("group"), QString::fromUtf8(name), QString::fromUtf8(properties), -1);
}

// Enabling, visibility and ranges have no effect without widgets.
void ScriptedPage::setPageEnabled(void *, int) {}
void ScriptedPage::setEnabled(QByteArray, int) {}
void ScriptedPage::setVisible(QByteArray, int) {}
void ScriptedPage::setMinMax(QByteArray, int, int) {}

void ScriptedPage::setJobStatus(int jobtype, int status, int)
{
    // Only jobtype 1 reaching status 0 marks the read as done; every other job status is ignored.
    if (jobtype != 1 || status != 0)
        return;
    {
        std::lock_guard locker(lock);
        readJobDone = true;
    }
    m_changed.notify_all();
}

void ScriptedPage::timedBlockCalibrationUiSlot(int) {}
void ScriptedPage::setComboBoxEnumeration(QByteArray, QByteArray) {}
void ScriptedPage::loadElementImage(QByteArray, QByteArray) {}
void ScriptedPage::exportNkmCsv() {}

// Records the requested list and raises the flag, which the verb waits for and then answers.
void ScriptedPage::confirmChanges(QByteArray list)
{
    {
        std::lock_guard locker(lock);
        confirmAsked = true;
        confirmList = list;
    }
    m_changed.notify_all();
}
