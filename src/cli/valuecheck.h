#pragma once

#include <QString>

class ParameterDictionary;
struct DictionaryEntry;
struct ParameterValue;

// Fills a record of the entry's type from a value given as text (the command line, a file of
// values) and checks it as a page would (range, items, text length, characters) and against
// what the type's bytes can carry. Returns what is wrong, naming the limit or the type's
// range, or an empty text when the value may be sent. Checked before any port is opened, so
// that a refused value sends nothing at all.
QString checkValue(const ParameterDictionary &dictionary, const DictionaryEntry &entry, const QString &text,
                   ParameterValue &record);
