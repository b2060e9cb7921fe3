/*
 * Whole-range reads, writes and flushes at a file offset, plus the sector bitmap. Each I/O call
 * retries after EINTR and returns 0 or an errno value. SectorBits keeps a count of its set bits
 * and a word hint, so Lowest can skip words known to be empty.
 */
#include "excel/compound_sectors.h"

#include <cerrno>
#include <unistd.h>

namespace cfb
{

int ReadAt(int fd, uint8_t* out, size_t n, uint64_t at)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, out + done, n - done, off_t(at + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return EIO; // the file ends early: treated as damaged by the callers
        done += size_t(r);
    }
    return 0;
}

int WriteAt(int fd, const uint8_t* data, size_t n, uint64_t at)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = pwrite(fd, data + done, n - done, off_t(at + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return errno;
        done += size_t(w);
    }
    return 0;
}

int Sync(int fd)
{
    // fdatasync flushes the data written before it; only an EINTR is retried.
    while (fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

void SectorBits::Reset(uint32_t count)
{
    m_words.assign((size_t(count) + 63) / 64, 0);
    m_size = count;
    m_count = 0;
    m_hint = 0;
}

void SectorBits::Resize(uint32_t count)
{
    if (count < m_size) {
        // Shrinking clears each dropped set bit through Clear, so m_count keeps matching the set
        // bits; the loop stops early once none are left.
        for (uint32_t s = count; s < m_size && m_count > 0; ++s)
            if (Test(s))
                Clear(s);
    }
    m_words.resize((size_t(count) + 63) / 64, 0);
    m_size = count;
    // Masks the last word's bits at and above count. For count 100, word 1 keeps its low 36 bits,
    // so a bit from before a shrink cannot reappear after a later grow.
    if (count % 64 && !m_words.empty())
        m_words.back() &= (uint64_t(1) << (count % 64)) - 1;
    if (m_hint > m_words.size())
        m_hint = m_words.size();
}

void SectorBits::Set(uint32_t s)
{
    uint64_t bit = uint64_t(1) << (s % 64);
    if (m_words[s / 64] & bit)
        return;
    m_words[s / 64] |= bit;
    ++m_count;
    // Only Set has to lower the hint: the hint only promises that no earlier word has a set bit,
    // and a Clear cannot break that.
    if (s / 64 < m_hint)
        m_hint = s / 64;
}

void SectorBits::Clear(uint32_t s)
{
    uint64_t bit = uint64_t(1) << (s % 64);
    if (!(m_words[s / 64] & bit))
        return;
    m_words[s / 64] &= ~bit;
    --m_count;
}

uint32_t SectorBits::Lowest()
{
    if (m_count == 0)
        return UINT32_MAX;
    // Moving the hint past empty words persists across calls, so repeated lookups do not rescan
    // them.
    while (m_hint < m_words.size() && m_words[m_hint] == 0)
        ++m_hint;
    if (m_hint == m_words.size())
        return UINT32_MAX;
    // With the hint at word 2 and bit 5 as that word's lowest set bit, the result is 2*64+5 = 133.
    return uint32_t(m_hint * 64 + size_t(__builtin_ctzll(m_words[m_hint])));
}

} // namespace cfb
