/*
 * Holds the parameter dictionary in two maps, identifier to entry and name to identifier, filled
 * through addParameter and then read through the lookup methods. Only the entry type changes
 * later, through atomic access, so link threads can read it while the GUI thread writes it.
 * decodeReadAnswer ties the parts together: it takes the identifier from a read answer, looks up
 * its type and hands the bytes to decodeValue.
 */
#include "parameterdictionary.h"

#include "log.h"
#include "paths.h"
#include "tachosocket.h"

#include <atomic>

namespace {

struct TypeName
{
    const char *name;
    int code;
};

// Searched linearly and case-sensitively by typeCode; a name missing here yields TypeNone.
constexpr TypeName TypeNames[] = {
    {"uint32", TypeUint32}, {"uint16", TypeUint16}, {"uint8", TypeUint8}, {"sn", TypeSerial},
    {"ia5", TypeIa5},       {"cptext", TypeCpText}, {"array", TypeArray}, {"dt", TypeDateTime},
    {"dt2", TypeDateTime2}, {"date3", TypeDate3},   {"date", TypeDate},
};

} // namespace

ParameterDictionary::ParameterDictionary()
{
    codepages::load(paths::dataFolder());
}

int ParameterDictionary::typeCode(const QString &typeName)
{
    for (const TypeName &t : TypeNames) {
        if (typeName == QLatin1String(t.name))
            return t.code;
    }
    return TypeNone;
}

// Called by the dictionary script's host before the manager thread starts.
void ParameterDictionary::addParameter(int id, const QString &name, const QString &typeName, qint64 min,
                                       qint64 max, const QString &enumeration, int decimals, int step)
{
    DictionaryEntry entry;
    entry.name = name;
    entry.type = typeCode(typeName);
    entry.min = min;
    entry.max = max;
    entry.enumeration = enumeration;
    entry.decimals = decimals;
    entry.step = step;
    // An unknown type is only logged: the entry is still stored, with TypeNone.
    if (entry.type == TypeNone)
        log(LogError, "Parameter %s (%i): unknown type \"%s\"\n", qPrintable(name), id, qPrintable(typeName));

    // A repeated identifier replaces its entry; its old name must not keep pointing at it.
    const auto old = m_byId.constFind(id);
    if (old != m_byId.constEnd()) {
        log(LogError, "Parameter %i defined twice (%s, %s)\n", id, qPrintable(old->name), qPrintable(name));
        // Removed only when the old name still maps to this id, since another identifier may have
        // claimed that name since.
        if (m_byName.value(old->name, -1) == id)
            m_byName.remove(old->name);
    }
    m_byId.insert(id, entry);
    m_byName.insert(name, id);
}

const DictionaryEntry *ParameterDictionary::findParameter(int id) const
{
    const auto it = m_byId.constFind(id);
    return it == m_byId.constEnd() ? nullptr : &it.value();
}

int ParameterDictionary::findParameterId(const QString &name) const
{
    return m_byName.value(name, -1);
}

QString ParameterDictionary::parameterName(int id) const
{
    const DictionaryEntry *entry = findParameter(id);
    return entry ? entry->name : QString();
}

// GUI thread, while link threads may be decoding: the type is the one field that changes
// after start-up, so it is written and read atomically.
void ParameterDictionary::setParameterType(int id, int type)
{
    const auto it = m_byId.find(id);
    if (it == m_byId.end())
        return;
    std::atomic_ref<int>(it->type).store(type, std::memory_order_relaxed);
}

int ParameterDictionary::parameterType(int id) const
{
    const DictionaryEntry *entry = findParameter(id);
    if (!entry)
        return -1;
    // std::atomic_ref needs a non-const object, hence the cast; the relaxed load pairs with the
    // relaxed store in setParameterType.
    return std::atomic_ref<int>(const_cast<int &>(entry->type)).load(std::memory_order_relaxed);
}

int ParameterDictionary::size() const
{
    return int(m_byId.size());
}

// Link thread or manager thread.
int decodeReadAnswer(const LinkResult &result, const ParameterDictionary &dictionary, ParameterValue &record)
{
    const QByteArray &answer = result.answer;
    // Needs the 0x62 reply byte, two identifier bytes and at least one data byte; otherwise record
    // is left untouched.
    if (answer.size() <= 3 || uchar(answer[0]) != 0x62)
        return 1;
    record = ParameterValue();
    // The identifier is read high byte first whatever the VU family, e.g. 62 01 23 05 gives id
    // 0x0123 and raw 05.
    record.id = (uchar(answer[1]) << 8) | uchar(answer[2]);
    const int type = dictionary.parameterType(record.id);
    // Identifiers missing from the dictionary are decoded as a byte array.
    record.type = type < 0 ? int(TypeArray) : type;
    record.raw = answer.mid(3);
    // Channel 1 selects big-endian decoding.
    return decodeValue(record, result.channel == 1);
}
