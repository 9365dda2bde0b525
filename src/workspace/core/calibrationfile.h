#pragma once

#include "parametervalue.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// The in-memory form of a calibration file (".clb"): an ordered map from key (a byte
// string without a zero byte, element names as UTF-8) to a value record of which the file
// carries the integer and the text.
//
// Byte image, little-endian, no header: per record the key, 0x00, int64 value, uint32 n,
// n UTF-16LE code units; records in ascending unsigned byte order of the keys; one 0x00
// (an empty key) at the end.
//
// A plain value type without I/O state; not thread-safe, one owner at a time. Files are
// outside input: parsing never reads past the data and never allocates more than the data
// can hold.
class calibrationfile final
{
  public:
    // Keys compare as unsigned bytes; a prefix comes before the longer key.
    struct KeyLess
    {
        bool operator()(const QByteArray &a, const QByteArray &b) const;
    };
    using Map = std::map<QByteArray, ParameterValue, KeyLess>;

    // Files larger than this are not calibration files; load() refuses them rather than
    // reading gigabytes into memory.
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    // Empties the map, then reads the file. False only when the file cannot be opened (or
    // is not a regular readable file within MaxFileSize); a damaged file keeps the complete
    // records before the damage and still gives true.
    bool load(const QString &path);

    // Writes the byte image atomically (the old contents stay intact until the new ones are
    // complete). False for an empty path; a file that cannot be written logs
    // "Can't save file %s" and gives false.
    bool save(const QString &path) const;

    // Appends the whole byte image to out.
    void serialize(QByteArray &out) const;
    QByteArray toBytes() const;

    // Empties the map and reads records from bytes as load() does from a file. Returns true
    // when the end marker was reached (the image was complete).
    bool parse(const QByteArray &bytes);

    // Whether the last load()/parse() reached the end marker. A file that ended early is
    // not rewritten by the indexer, so that its damaged tail stays for inspection.
    bool lastReadComplete() const { return m_complete; }

    // Creates the entry when missing (empty text, integer 0); a given text replaces the
    // entry's text; an integer other than -1 replaces the entry's integer. Keys that cannot
    // be stored (empty, or holding a zero byte) are ignored: they would end or split the file.
    void setValue(const QByteArray &key, const std::optional<QString> &text, qint64 value);
    void setValue(const QString &key, const std::optional<QString> &text, qint64 value)
    {
        setValue(key.toUtf8(), text, value);
    }

    bool contains(const QByteArray &key) const;
    bool contains(const QString &key) const { return contains(key.toUtf8()); }
    QString getText(const QByteArray &key) const;
    QString getText(const QString &key) const { return getText(key.toUtf8()); }
    qint64 getInteger(const QByteArray &key) const;
    qint64 getInteger(const QString &key) const { return getInteger(key.toUtf8()); }

    void clear() { m_map.clear(); }
    bool isEmpty() const { return m_map.empty(); }
    int size() const { return int(m_map.size()); }
    // The entries in key order (the order of the file); for the view's Load and exports.
    const Map &entries() const { return m_map; }
    QList<QByteArray> keys() const;

    static bool isStorableKey(const QByteArray &key);

    // Reads a whole calibration file into bytes: false when it is not a regular readable
    // file of at most MaxFileSize bytes. Blocking file I/O.
    static bool readBytes(const QString &path, QByteArray &bytes);

  private:
    Map m_map;
    bool m_complete = true;
};
