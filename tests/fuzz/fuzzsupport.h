#pragma once

// Shared pieces of the fuzz targets: the environment every target starts from, a reader
// that takes control values off the front of an input, and a check that stops the run.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Points the data folder (code-page tables) at the source tree's "data" unless
// KORVAN_DATA_DIR is set already. Idempotent; every target calls it first.
void setUp();

// Takes control bytes off the front of an input; what is left is the payload.
class Input
{
  public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    // The next byte, 0 once the input is used up.
    uint8_t byte()
    {
        if (m_pos >= m_size)
            return 0;
        return m_data[m_pos++];
    }
    uint16_t word() { return uint16_t(byte() << 8 | byte()); }
    // Up to n bytes.
    QByteArray take(size_t n)
    {
        const size_t k = n < m_size - m_pos ? n : m_size - m_pos;
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(k));
        m_pos += k;
        return out;
    }
    QByteArray rest() { return take(m_size - m_pos); }
    bool atEnd() const { return m_pos >= m_size; }

  private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace fuzz

// A property the parser promises: a broken one stops the run like a crash, so that the
// fuzzer keeps the input and the replayer fails on it.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                    \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
