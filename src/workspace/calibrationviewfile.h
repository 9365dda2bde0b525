#pragma once

#include <QString>

class calibrationfile;
class calibrationview;

// The calibration view and a calibration file: what of the page goes into a file and what of
// a file comes back onto the page. GUI thread, like the view's elements it reads and writes.
namespace calibrationviewfile {

// The view's values as a calibration file: every named element in list order, then the VU
// and crypto-module texts, the order and change dates and the calibration flag.
calibrationfile collect(const calibrationview &view, int iscalibration);
// Gives a loaded file's values to the view: the vehicle and workshop data of elements that exist and
// are not read-only. The dates, the clock, the odometer and the identifications stay this visit's.
void apply(calibrationview &view, const calibrationfile &file);
// The text an element of the view shows (empty when there is no such element).
QString elementText(const calibrationview &view, const QString &name);

} // namespace calibrationviewfile
