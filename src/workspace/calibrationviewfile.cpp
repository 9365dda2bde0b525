/*
 * Moves values between the calibration view's elements and a calibrationfile. collect reads each
 * named element's text and integer into a file, then adds the view's device keys and the order
 * date. apply sends a file's entries back through view.setValue, skipping unknown, read-only and
 * this-visit elements. Both functions touch the elements directly.
 */
#include "calibrationviewfile.h"

#include <QDateTime>
#include <QStringList>

#include "calibrationfile.h"
#include "calibrationnaming.h"
#include "calibrationview.h"
#include "kvcalibrationelement.h"
#include "kvcalibrationrow.h"
#include "parametervalue.h"

namespace calibrationviewfile {

namespace {

// Only a kvcalibrationrow of kind "datetimeedit" passes true; every other element passes false,
// and calibrationnaming decides from the name and that flag.
bool belongsToThisVisit(const kvcalibrationelement *element, const QString &name)
{
    const auto *row = qobject_cast<const kvcalibrationrow *>(element);
    return calibrationnaming::belongsToThisVisit(name, row && row->kind() == QLatin1String("datetimeedit"));
}

} // namespace

QString elementText(const calibrationview &view, const QString &name)
{
    kvcalibrationelement *element = view.element(name);
    if (!element)
        return {};
    ParameterValue record;
    // Only the text of the filled record is returned.
    element->getValue(record);
    return record.text;
}

calibrationfile collect(const calibrationview &view, int iscalibration)
{
    calibrationfile file;
    for (kvcalibrationelement *element : view.elements()) {
        const QString name = element->name();
        if (name.isEmpty())
            continue;
        ParameterValue record;
        // Preset to 0 so an element that does not set the integer stores 0.
        record.value = 0;
        element->getValue(record);
        // When two elements share a name, the later one in list order replaces the entry's text.
        // An integer of -1 leaves the earlier integer in place.
        file.setValue(name, record.text, record.value);
    }
    calibrationnaming::addViewKeys(file, view.vuSerialText, view.vuManufacturingText, view.nkmPartNumber,
                                   iscalibration);
    calibrationnaming::settleOrderDate(file, QDateTime::currentDateTime());
    return file;
}

void apply(calibrationview &view, const calibrationfile &file)
{
    // Entries arrive in key order. view.element gives the first element of a name, so later
    // elements of the same name get nothing.
    for (const auto &[key, stored] : file.entries()) {
        const QString name = QString::fromUtf8(key);
        kvcalibrationelement *element = view.element(name);
        if (!element || element->hasProperty(QStringLiteral("readonly")) || belongsToThisVisit(element, name))
            continue;
        ParameterValue record;
        record.value = stored.value;
        record.text = stored.text;
        // Goes through the view rather than the element, so the view also keeps its VU and
        // crypto-module texts.
        view.setValue(name, record);
    }
}

} // namespace calibrationviewfile
