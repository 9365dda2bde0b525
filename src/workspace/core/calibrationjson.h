#pragma once

#include <QByteArray>
#include <QString>

class calibrationfile;

// A line-per-entry JSON view of a calibration file, for korvanctl and for tests:
//   {"key": "AB", "int": 1, "text": "x"}
// one object per entry in key order, each line ending in "\n". Keys that are not valid
// UTF-8 also carry "keyhex" (the key bytes in hex), which the reader prefers. Text code units
// that do not form valid UTF-16 (lone surrogates) are written as \uXXXX escapes, so the
// exact code units survive. Reading what toJsonLines() wrote and serialising it gives the
// original file's bytes. Pure functions, any thread.
namespace calibrationjson {

QByteArray toJsonLines(const calibrationfile &file);

// Replaces file's contents with the entries of the lines. Blank lines are ignored. On
// failure returns false with a message naming the line; file is then left empty.
bool fromJsonLines(const QByteArray &json, calibrationfile &file, QString *error = nullptr);

} // namespace calibrationjson
