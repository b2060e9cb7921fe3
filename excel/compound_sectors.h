#pragma once
// What the compound file's parts share: the format's constants, whole
// reads, writes and flushes at an offset, and a bitmap of sectors.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cfb
{

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kPerSector = kSectorSize / 4; // table entries in a sector
constexpr uint32_t kHeaderDifat = 109;           // table sectors named by the header
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kMaxRegular = 0xFFFFFFFA;

inline uint64_t SectorOffset(uint32_t sector)
{
    return kHeaderSize + uint64_t(sector) * kSectorSize;
}
// Extension sectors needed for that many table sectors.
inline uint32_t DifatNeeded(uint64_t fatSectors)
{
    return fatSectors > kHeaderDifat
               ? uint32_t((fatSectors - kHeaderDifat + kPerSector - 2) / (kPerSector - 1))
               : 0;
}

// 0, or an errno value (EIO when the file ends first).
int ReadAt(int fd, uint8_t* out, size_t n, uint64_t at);
int WriteAt(int fd, const uint8_t* data, size_t n, uint64_t at);
int Sync(int fd);

// One bit per sector, with the lowest set one found quickly: the free
// sectors, or the ones a check has claimed.
class SectorBits
{
  public:
    void Reset(uint32_t count); // count sectors, none set
    // Grows or shrinks to count sectors; new ones are not set.
    void Resize(uint32_t count);
    uint32_t Size() const { return m_size; }
    uint32_t Count() const { return m_count; }
    bool Test(uint32_t s) const { return (m_words[s / 64] >> (s % 64)) & 1; }
    void Set(uint32_t s);
    void Clear(uint32_t s);
    // The lowest set sector, or UINT32_MAX.
    uint32_t Lowest();

  private:
    std::vector<uint64_t> m_words;
    uint32_t m_size = 0;
    uint32_t m_count = 0;
    size_t m_hint = 0; // no set bit in the words before this one
};

} // namespace cfb
