#include "calibrationindex.h"

#include <algorithm>
#include <limits>

namespace {

QByteArray decodeBase64(QByteArrayView stored)
{
    return QByteArray::fromBase64(QByteArray::fromRawData(stored.data(), stored.size()));
}

} // namespace

QString calibrationindex::text(int row, Text which) const
{
    return QString::fromUtf8(decodeBase64(stored(row, which)));
}

QByteArrayView calibrationindex::stored(int row, Text which) const
{
    const Row &r = m_rows[size_t(row)];
    const quint32 begin = which == 0 ? r.begin : r.ends[size_t(which) - 1];
    const quint32 end = r.ends[size_t(which)];
    return QByteArrayView(m_blocks[r.block]).sliced(begin, end - begin);
}

qsizetype calibrationindex::storedBytes() const
{
    qsizetype bytes = 0;
    for (const QByteArray &block : m_blocks)
        bytes += block.size();
    return bytes;
}

void calibrationindex::clear()
{
    m_blocks.clear();
    m_rows.clear();
}

void calibrationindex::reserve(qsizetype rows)
{
    m_rows.reserve(size_t(rows));
}

bool calibrationindex::append(qint32 orderDate, qint32 nextCalibrationDate, qint32 iscalibration,
                              const std::array<QByteArrayView, TextCount> &stored)
{
    qsizetype total = 0;
    for (const QByteArrayView &text : stored)
        total += text.size();
    if (total > std::numeric_limits<qint32>::max())
        return false;
    // A row's texts share one block; a row larger than a block gets one of its own size.
    if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < total) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(std::max(BlockSize, total));
    }
    QByteArray &bytes = m_blocks.back();

    Row r;
    r.OrderDate = orderDate;
    r.NextCalibrationDate = nextCalibrationDate;
    r.iscalibration = iscalibration;
    // Decoded once here, so that filtering by "only with order number" needs no decoding;
    // a stored text of padding or stray characters alone is as empty as no text.
    r.hasOrderNo = !stored[OrderNo].isEmpty() && !decodeBase64(stored[OrderNo]).isEmpty();
    r.block = quint32(m_blocks.size() - 1);
    r.begin = quint32(bytes.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        bytes.append(stored[i]);
        r.ends[i] = quint32(bytes.size());
    }
    m_rows.push_back(r);
    return true;
}
