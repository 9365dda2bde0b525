#include "calibrationfile.h"

#include "log.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <cstring>

bool calibrationfile::KeyLess::operator()(const QByteArray &a, const QByteArray &b) const
{
    const qsizetype common = std::min(a.size(), b.size());
    // memcmp compares as unsigned char, which is the order of the file.
    const int c = common > 0 ? std::memcmp(a.constData(), b.constData(), size_t(common)) : 0;
    if (c != 0)
        return c < 0;
    return a.size() < b.size();
}

bool calibrationfile::isStorableKey(const QByteArray &key)
{
    return !key.isEmpty() && !key.contains('\0');
}

bool calibrationfile::readBytes(const QString &path, QByteArray &bytes)
{
    bytes.clear();
    const QFileInfo info(path);
    // Only regular files: a FIFO or a device would block or never end.
    if (!info.isFile() || info.size() > MaxFileSize)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Bounded read in pieces sized to the file: the file may have grown since it was
    // looked at, and asking read() for MaxFileSize would allocate all of it up front.
    bytes.reserve(info.size() + 1);
    char buffer[65536];
    while (bytes.size() < MaxFileSize) {
        const qint64 n = file.read(buffer, std::min<qint64>(sizeof buffer, MaxFileSize - bytes.size()));
        if (n <= 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    return true;
}

bool calibrationfile::load(const QString &path)
{
    m_map.clear();
    m_complete = false;
    QByteArray bytes;
    if (!readBytes(path, bytes))
        return false;
    parse(bytes);
    return true;
}

bool calibrationfile::parse(const QByteArray &bytes)
{
    m_map.clear();
    m_complete = false;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype pos = 0;
    while (pos < size) {
        const void *zero = std::memchr(data + pos, 0, size_t(size - pos));
        if (!zero)
            return false; // the data ended inside a key
        const qsizetype keyEnd = static_cast<const char *>(zero) - data;
        if (keyEnd == pos) {
            m_complete = true; // the empty key ends the file
            return true;
        }
        const QByteArray key(data + pos, keyEnd - pos);
        pos = keyEnd + 1;

        if (size - pos < 8)
            return false;
        const qint64 value = qFromLittleEndian<qint64>(data + pos);
        pos += 8;
        if (size - pos < 4)
            return false;
        const quint32 units = qFromLittleEndian<quint32>(data + pos);
        pos += 4;
        // Compare before allocating: a hostile length ends reading like a short read.
        if (quint64(units) * 2 > quint64(size - pos))
            return false;
        QString text(qsizetype(units), Qt::Uninitialized);
        QChar *out = text.data();
        for (quint32 i = 0; i < units; ++i)
            out[i] = QChar(qFromLittleEndian<quint16>(data + pos + 2 * qsizetype(i)));
        pos += 2 * qsizetype(units);

        setValue(key, text, value);
    }
    return false; // no end marker
}

void calibrationfile::serialize(QByteArray &out) const
{
    for (const auto &[key, record] : m_map) {
        out.append(key);
        out.append('\0');
        char number[8];
        qToLittleEndian<qint64>(record.value, number);
        out.append(number, 8);
        const qsizetype units = record.text.size();
        qToLittleEndian<quint32>(quint32(units), number);
        out.append(number, 4);
        const QChar *text = record.text.constData();
        const qsizetype start = out.size();
        out.resize(start + 2 * units);
        char *dst = out.data() + start;
        for (qsizetype i = 0; i < units; ++i)
            qToLittleEndian<quint16>(text[i].unicode(), dst + 2 * i);
    }
    out.append('\0');
}

QByteArray calibrationfile::toBytes() const
{
    QByteArray out;
    serialize(out);
    return out;
}

bool calibrationfile::save(const QString &path) const
{
    if (path.isEmpty())
        return false;
    const QByteArray bytes = toBytes();
    const QFileInfo info(path);
    bool ok = !(info.exists() && (!info.isFile() || !info.isWritable()));
    if (ok) {
        // Written whole to a temporary file beside the target, then renamed over it: a
        // crash or a full disk never leaves half a calibration behind.
        QSaveFile file(path);
        ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    }
    if (!ok)
        log(LogInfo, "Can't save file %s", path.toUtf8().constData());
    return ok;
}

void calibrationfile::setValue(const QByteArray &key, const std::optional<QString> &text, qint64 value)
{
    if (!isStorableKey(key))
        return;
    ParameterValue &record = m_map[key];
    if (text)
        record.text = *text;
    if (value != -1)
        record.value = value;
}

bool calibrationfile::contains(const QByteArray &key) const
{
    return m_map.find(key) != m_map.end();
}

QString calibrationfile::getText(const QByteArray &key) const
{
    const auto it = m_map.find(key);
    return it == m_map.end() ? QString() : it->second.text;
}

qint64 calibrationfile::getInteger(const QByteArray &key) const
{
    const auto it = m_map.find(key);
    return it == m_map.end() ? 0 : it->second.value;
}

QList<QByteArray> calibrationfile::keys() const
{
    QList<QByteArray> result;
    result.reserve(qsizetype(m_map.size()));
    for (const auto &entry : m_map)
        result.append(entry.first);
    return result;
}
