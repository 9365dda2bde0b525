#pragma once

#include "parametervalue.h"

#include <QByteArray>
#include <QMap>
#include <QString>

struct LinkResult;

// The parameter dictionary: identifier -> entry and name -> identifier. Filled once by the
// dictionary script before the query manager thread starts, read by every thread afterwards;
// only the type of identifier 532 changes later (setParameterType).
class ParameterDictionary
{
  public:
    // Loads the code-page tables (once per process) from the data folder.
    ParameterDictionary();

    void addParameter(int id, const QString &name, const QString &typeName, qint64 min, qint64 max,
                      const QString &enumeration, int decimals, int step);
    const DictionaryEntry *findParameter(int id) const; // nullptr when unknown
    int findParameterId(const QString &name) const;     // -1 when unknown
    QString parameterName(int id) const;                // empty when unknown
    void setParameterType(int id, int type);
    // The entry's type read atomically (setParameterType may run on another thread); -1 when
    // the identifier is unknown. Use this rather than findParameter(id)->type off the GUI thread.
    int parameterType(int id) const;
    int size() const;
    const QMap<int, DictionaryEntry> &entries() const { return m_byId; }

    static int typeCode(const QString &typeName); // 0 for an unknown name

  private:
    QMap<int, DictionaryEntry> m_byId;
    QMap<QString, int> m_byName;
};

// Codecs. Manufacturer 1 VUs are little-endian; bigEndian is set for every other family.
int decodeValue(ParameterValue &record, bool bigEndian); // 0 ok, 1 no decoder
int encodeValue(const ParameterDictionary &dictionary, ParameterValue &record,
                bool bigEndian); // 0 ok, 1 failure
// Whether the value (numbers, "dt", "date3") or the time ("dt2", "date") of the record lies in
// what its type's bytes can carry; texts and byte arrays always do here. encodeValue refuses
// what does not.
bool fitsType(const ParameterValue &record);
// That range for the user ("0 to 65535", with the dates for the time types); empty for types
// without one.
QString typeRangeText(int type);
// For a positive read answer (0x62 ...) fills record; returns 0 on success, 1 otherwise.
int decodeReadAnswer(const LinkResult &result, const ParameterDictionary &dictionary, ParameterValue &record);

// Text conversions between the scripts' UTF-8 strings and the program's 16-bit texts.
QString fromScriptText(const QByteArray &bytes);
QByteArray toScriptText(const QString &text);
// toCp1251: one byte per character (maxLength < 0: no limit); the 0 terminator follows the data
// (constData()[size()]) and is not counted in size().
QByteArray toCp1251(const QByteArray &scriptText, int maxLength);
QByteArray cp1251ToScriptText(const QByteArray &bytes, int maxLength = 20);

// Code-page tables, loaded once per process from "<data>/ISO8859/8859-N.TXT" and
// "<data>/MICSFT/CP1251.TXT". page 1..11 are ISO 8859-N, page 1251 is CP1251.
namespace codepages {
void load(const QString &dataFolder);
// Unicode of a byte, or 0 when the table has no mapping.
ushort toUnicode(int page, uchar byte);
// Byte of a Unicode value; returns false when unmapped.
bool fromUnicode(int page, ushort unicode, uchar &byte);
} // namespace codepages
