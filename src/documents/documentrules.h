#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

class calibrationfile;

// The data rules of the order form that need no widgets: model names, order numbers and the
// manufacturer shown when a file names none. Pure functions unless noted; any thread.

// The model name of a tachograph whose file has no "VUType", from its electronics version
// ("VBRDI_2_ELECTRVER").
QString vuModelName(qint64 electronicsVersion);

// The order number after current: the last digit goes up by one, nines carry to the left, a
// "1" goes in front of a leading carry or right after the first non-digit met. An empty text
// gives "1". Examples: 15 -> 16, A-19 -> A-20, 99 -> 100, ZV -> ZV1, A9 -> A10.
QString nextOrderNumber(const QString &current);

// The manufacturer shown when a file has no "VUManufacturer": the installation setting
// "documents/default_vu_manufacturer" (korvan.conf), "Zelvar" when it is not set. Reads the
// installation settings (files, once).
QString defaultVuManufacturer();

// The VU's manufacturer and model as the order form shows them: the file's texts, else the
// default manufacturer and a model from the VU's identification.
struct VuMakerAndModel
{
    QString manufacturer;
    QString model;
};
VuMakerAndModel vuMakerAndModel(const calibrationfile &file);

// The document as the order form prints it: the file's entries with the form's defaults filled
// in where the file has none (order date today, next calibration three years on, the VU's
// manufacturer, model and serial number, W from K, the plaque place, the inspection results,
// the remark) and the dates as the form writes them ("dd.MM.yyyy" text, local time).
// resultLabelSetting is the workshop's "resultlabel" setting (empty when not set); now is
// the moment the form opens. The form (documents_dlg) and "korvanctl render" both use it.
calibrationfile printedDocument(const calibrationfile &file, const QString &resultLabelSetting,
                                const QDateTime &now);
