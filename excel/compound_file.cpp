// Reading the committed state: the header, the checks of Load, the table
// through its cache and the stream's sectors.
#include "excel/compound_file.h"

#include "excel/biff_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cfb;

namespace
{

constexpr uint32_t kCheckpointEvery = 256;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Bounds that no file of this layer comes near; they keep a damaged file
// from making the checks themselves expensive. The largest file of ours
// holds a stream of kMaxStreamSize, as much again of free sectors (the
// earlier form of the layer copied the stream at each new sheet) and its
// tables: a header naming more table sectors than that is not ours, and
// Load never reads more than that many.
constexpr uint64_t kMaxFileSectors = 2 * (CompoundFile::kMaxStreamSize / kSectorSize) + 65536;
constexpr uint32_t kMaxFatSectors = uint32_t(kMaxFileSectors / kPerSector);
// Entries to mend before a file is taken as too damaged to be ours.
constexpr size_t kMaxMend = 256 * kPerSector;
// Table sectors kept cached between commits: enough for the few that an
// append touches, whatever the file's size.
constexpr size_t kFatCacheLimit = 64;
// Longest single read of neighbouring stream sectors.
constexpr size_t kMaxReadRun = 1 << 20;

// A directory entry's name as UTF-16 units without the terminating NUL.
bool EntryNameIs(const uint8_t* entry, const char* name)
{
    size_t n = std::strlen(name);
    if (biff::Get16(entry + 64) != 2 * (n + 1))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (biff::Get16(entry + 2 * i) != uint8_t(name[i]))
            return false;
    return biff::Get16(entry + 2 * n) == 0;
}

} // namespace

CompoundFile::LoadResult CompoundFile::ReadHeader(int* error)
{
    // Reads here are a few scattered sectors: read-ahead would only fill the
    // cache with large folios that appends then write back whole.
    posix_fadvise(m_fd, 0, 0, POSIX_FADV_RANDOM);
    m_new = false;
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        *error = errno;
        return LoadResult::IoError;
    }
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) < kHeaderSize + kSectorSize)
        return LoadResult::NotOurs;
    if (st.st_dev != m_dev || st.st_ino != m_ino)
        m_quarantine.clear(); // another file: what was held back is of no concern to it
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_header.assign(kHeaderSize, 0);
    if ((*error = ReadAt(m_fd, m_header.data(), kHeaderSize, 0)) != 0) {
        m_header.clear();
        return LoadResult::IoError;
    }
    const uint8_t* h = m_header.data();
    // Version 3, little-endian, 512-byte sectors, 64-byte small sectors,
    // the 4096-byte small-stream cutoff, no small-sector table, and a table
    // of a size a file of ours can have, with the extension it needs.
    const uint32_t fatCount = biff::Get32(h + 44);
    if (std::memcmp(h, kSignature, 8) != 0 || biff::Get16(h + 26) != 3 || biff::Get16(h + 28) != 0xFFFE ||
        biff::Get16(h + 30) != 9 || biff::Get16(h + 32) != 6 || biff::Get32(h + 40) != 0 ||
        biff::Get32(h + 56) != 4096 || biff::Get32(h + 64) != 0 || fatCount == 0 ||
        fatCount > kMaxFatSectors || biff::Get32(h + 72) != DifatNeeded(fatCount)) {
        m_header.clear();
        return LoadResult::NotOurs;
    }
    // No commit of ours writes past the table's coverage: a file reaching
    // further than the few bytes that may be there is not ours, whatever
    // its size.
    const uint64_t coverage = uint64_t(fatCount) * kPerSector;
    const uint64_t body = uint64_t(st.st_size) - kHeaderSize;
    if (body > coverage * kSectorSize + kPastCoverageLimit) {
        m_header.clear();
        return LoadResult::NotOurs;
    }
    m_sectorCount = uint32_t(std::min(body / kSectorSize, coverage));
    m_transaction = biff::Get32(h + 52);
    return LoadResult::Ok;
}

CompoundFile::LoadResult
CompoundFile::Peek(int fd, const std::function<bool(const uint8_t*, size_t)>& prefixOk, int* error)
{
    m_fd = fd;
    LoadResult r = ReadHeader(error);
    if (r != LoadResult::Ok)
        return r;
    uint32_t dir = biff::Get32(&m_header[48]);
    if (dir >= m_sectorCount)
        return LoadResult::NotOurs;
    uint8_t sector[kSectorSize];
    if ((*error = ReadAt(fd, sector, kSectorSize, SectorOffset(dir))) != 0)
        return LoadResult::IoError;
    for (uint32_t e = 1; e < kSectorSize / 128; ++e) {
        const uint8_t* entry = sector + 128 * e;
        if (entry[66] != 2 || !EntryNameIs(entry, "Workbook"))
            continue;
        uint32_t start = biff::Get32(entry + 116);
        uint64_t size = biff::Get32(entry + 120);
        if (start >= m_sectorCount || size < kMinStreamSize || size > kMaxStreamSize ||
            biff::Get32(entry + 124) != 0)
            return LoadResult::NotOurs;
        if ((*error = ReadAt(fd, sector, kSectorSize, SectorOffset(start))) != 0)
            return LoadResult::IoError;
        return prefixOk(sector, kSectorSize) ? LoadResult::Ok : LoadResult::NotOurs;
    }
    return LoadResult::NotOurs;
}

CompoundFile::LoadResult CompoundFile::Load(int fd, int* error)
{
    m_fd = fd;
    ClearFatCache();
    m_readFailed = false;
    m_fatSectors.clear();
    m_difatSectors.clear();
    m_mend.clear();
    LoadResult r = ReadHeader(error);
    if (r != LoadResult::Ok)
        return r;
    LoadResult result = LoadResult::Ok;
    auto fail = [&](LoadResult why) {
        // Nothing half read stays: a later commit needs a Load that passed.
        m_header.clear();
        m_fatSectors.clear();
        m_difatSectors.clear();
        ClearFatCache();
        return result = why;
    };
    const uint8_t* h = m_header.data();
    const uint32_t fatCount = biff::Get32(h + 44);
    const uint32_t difatCount = biff::Get32(h + 72);

    // Each sector plays at most one part; a second part means a damaged file.
    SectorBits claimed;
    claimed.Reset(m_sectorCount);
    auto claim = [&](uint32_t s) {
        if (s >= m_sectorCount || claimed.Test(s))
            return false;
        claimed.Set(s);
        return true;
    };

    std::vector<uint32_t> fat;
    fat.reserve(fatCount);
    for (uint32_t i = 0; i < kHeaderDifat && fat.size() < fatCount; ++i)
        fat.push_back(biff::Get32(h + 76 + 4 * i));
    uint32_t next = biff::Get32(h + 68);
    std::vector<uint8_t> sector(kSectorSize);
    for (uint32_t i = 0; i < difatCount; ++i) {
        if (!claim(next))
            return fail(LoadResult::Damaged);
        m_difatSectors.push_back(next);
        if ((*error = ReadAt(fd, sector.data(), kSectorSize, SectorOffset(next))) != 0)
            return fail(LoadResult::IoError);
        for (uint32_t k = 0; k + 1 < kPerSector && fat.size() < fatCount; ++k)
            fat.push_back(biff::Get32(&sector[4 * k]));
        next = biff::Get32(&sector[4 * (kPerSector - 1)]);
    }
    if (fat.size() != fatCount || next != kEndOfChain)
        return fail(LoadResult::Damaged);
    for (uint32_t s : fat)
        if (!claim(s))
            return fail(LoadResult::Damaged);
    // The table is read sector by sector below, and its sectors lie all over
    // a file grown by saving: from a cold cache one synchronous read after
    // the other cost ~50 µs each. Asked for all at once (nearby ones as one
    // range), the device reads them in parallel.
    {
        std::vector<uint32_t> sorted = fat;
        std::sort(sorted.begin(), sorted.end());
        constexpr uint32_t kNear = 64; // sectors: 32 KiB
        for (size_t i = 0; i < sorted.size();) {
            size_t j = i + 1;
            while (j < sorted.size() && sorted[j] - sorted[j - 1] <= kNear)
                ++j;
            posix_fadvise(fd, off_t(SectorOffset(sorted[i])),
                          off_t(uint64_t(sorted[j - 1] - sorted[i] + 1) * kSectorSize), POSIX_FADV_WILLNEED);
            i = j;
        }
    }
    m_fatSectors = std::move(fat);
    for (uint32_t s : m_fatSectors)
        if (FatGet(s) != kFatSector)
            return fail(m_readFailed ? LoadResult::IoError : LoadResult::Damaged);
    for (uint32_t s : m_difatSectors)
        if (FatGet(s) != kDifatSector)
            return fail(m_readFailed ? LoadResult::IoError : LoadResult::Damaged);

    // The directory: one sector, a root without a small-stream area and one
    // stream, "Workbook"; nothing else that this layer would have to carry
    // along.
    m_dirSector = biff::Get32(h + 48);
    if (!claim(m_dirSector))
        return fail(LoadResult::NotOurs);
    if (FatGet(m_dirSector) != kEndOfChain)
        return fail(m_readFailed ? LoadResult::IoError : LoadResult::NotOurs);
    std::vector<uint8_t> dir(kSectorSize);
    if ((*error = ReadAt(fd, dir.data(), kSectorSize, SectorOffset(m_dirSector))) != 0)
        return fail(LoadResult::IoError);
    if (dir[66] != 5 || biff::Get32(&dir[120]) != 0)
        return fail(LoadResult::NotOurs);
    int streams = 0;
    for (size_t at = 128; at < dir.size(); at += 128) {
        const uint8_t* entry = &dir[at];
        if (entry[66] == 0)
            continue;
        if (entry[66] != 2 || !EntryNameIs(entry, "Workbook"))
            return fail(LoadResult::NotOurs);
        ++streams;
        m_streamStart = biff::Get32(entry + 116);
        m_streamSize = biff::Get32(entry + 120);
        if (biff::Get32(entry + 124) != 0)
            return fail(LoadResult::NotOurs);
    }
    if (streams != 1 || m_streamSize < kMinStreamSize || m_streamSize > kMaxStreamSize)
        return fail(LoadResult::NotOurs);

    // The stream's chain: exactly as many sectors as its size needs.
    const uint64_t count = (m_streamSize + kSectorSize - 1) / kSectorSize;
    m_checkpoints.clear();
    uint32_t s = m_streamStart;
    for (uint64_t k = 0; k < count; ++k) {
        if (!claim(s))
            return fail(LoadResult::Damaged);
        if (k % kCheckpointEvery == 0)
            m_checkpoints.push_back(s);
        uint32_t after = FatGet(s);
        if (k + 1 == count ? after != kEndOfChain : after > kMaxRegular)
            return fail(m_readFailed ? LoadResult::IoError : LoadResult::Damaged);
        s = after;
    }
    m_cursorIndex = UINT64_MAX;

    // Every other sector is free; entries that do not say so, and entries
    // past the end that are not free, are mended by the next commit.
    m_free.Reset(m_sectorCount);
    for (uint32_t j = 0; j < m_fatSectors.size(); ++j) {
        const std::vector<uint32_t>& entries = CommittedEntries(j);
        if (m_readFailed)
            break;
        for (uint32_t i = 0; i < kPerSector; ++i) {
            const uint32_t at = j * kPerSector + i;
            if (at < m_sectorCount && claimed.Test(at))
                continue;
            if (at < m_sectorCount)
                m_free.Set(at);
            if (entries[i] != kFree)
                m_mend.push_back(at);
        }
        if (m_mend.size() > kMaxMend)
            return fail(LoadResult::Damaged);
    }
    if (m_readFailed) {
        *error = EIO;
        return fail(LoadResult::IoError);
    }
    // Sectors held back that this state still leaves free stay held back;
    // the rest another writer has taken meanwhile.
    std::vector<uint32_t> held;
    for (uint32_t q : m_quarantine)
        if (q < m_sectorCount && m_free.Test(q)) {
            m_free.Clear(q);
            held.push_back(q);
        }
    m_quarantine = std::move(held);
    return result;
}

void CompoundFile::InitEmpty(int fd)
{
    m_fd = fd;
    posix_fadvise(m_fd, 0, 0, POSIX_FADV_RANDOM);
    m_header.clear();
    m_new = true;
    ClearFatCache();
    m_readFailed = false;
    m_fatSectors.clear();
    m_difatSectors.clear();
    m_dirSector = 0;
    m_sectorCount = 0;
    m_streamStart = kEndOfChain;
    m_streamSize = 0;
    m_transaction = 0;
    m_free.Reset(0);
    m_mend.clear();
    m_quarantine.clear();
    m_checkpoints.clear();
    m_cursorIndex = UINT64_MAX;
}

void CompoundFile::ClearFatCache()
{
    m_fatCache.clear();
    m_lastFatEntries = nullptr;
}

const std::vector<uint32_t>& CompoundFile::CommittedEntries(uint32_t index)
{
    auto found = m_fatCache.find(index);
    if (found != m_fatCache.end())
        return found->second;
    if (m_fatCache.size() >= kFatCacheLimit)
        ClearFatCache();
    std::vector<uint32_t> entries(kPerSector, kFree);
    if (index < m_fatSectors.size()) {
        uint8_t sector[kSectorSize];
        if (ReadAt(m_fd, sector, kSectorSize, SectorOffset(m_fatSectors[index])) != 0) {
            // Ends every chain here; the caller sees m_readFailed.
            m_readFailed = true;
            m_unreadable.assign(kPerSector, kEndOfChain);
            return m_unreadable;
        }
        for (uint32_t k = 0; k < kPerSector; ++k)
            entries[k] = biff::Get32(&sector[4 * k]);
    }
    return m_fatCache[index] = std::move(entries);
}

uint32_t CompoundFile::FatGet(uint32_t sector)
{
    const uint32_t index = sector / kPerSector;
    // Chains mostly run through one table sector after another.
    if (m_lastFatEntries && index == m_lastFatIndex)
        return (*m_lastFatEntries)[sector % kPerSector];
    if (index >= m_fatSectors.size())
        return kFree;
    const std::vector<uint32_t>& entries = CommittedEntries(index);
    if (!m_readFailed) {
        m_lastFatIndex = index;
        m_lastFatEntries = &entries;
    }
    return entries[sector % kPerSector];
}

uint32_t CompoundFile::SectorAt(uint64_t index)
{
    uint64_t from = index / kCheckpointEvery * kCheckpointEvery;
    uint32_t s = m_checkpoints[size_t(index / kCheckpointEvery)];
    if (m_cursorIndex != UINT64_MAX && m_cursorIndex <= index && m_cursorIndex > from) {
        from = m_cursorIndex;
        s = m_cursorSector;
    }
    for (; from < index; ++from)
        s = FatGet(s);
    m_cursorIndex = index;
    m_cursorSector = s;
    return s;
}

bool CompoundFile::ReadStream(uint64_t offset, size_t n, uint8_t* out, int* error)
{
    if (offset > m_streamSize || n > m_streamSize - offset) {
        *error = EINVAL;
        return false;
    }
    while (n > 0) {
        uint64_t index = offset / kSectorSize;
        size_t within = size_t(offset % kSectorSize);
        uint32_t s = SectorAt(index);
        if (s >= m_sectorCount) {
            *error = EIO;
            return false;
        }
        // Sectors that follow each other in the chain and on disk are read
        // in one call: a sheet's rows mostly lie in such runs.
        size_t take = std::min(n, size_t(kSectorSize) - within);
        for (uint32_t last = s; take < n && take < kMaxReadRun;) {
            uint32_t next = SectorAt(index + (within + take) / kSectorSize);
            if (next != last + 1 || next >= m_sectorCount)
                break;
            last = next;
            take += std::min(n - take, size_t(kSectorSize));
        }
        if ((*error = ReadAt(m_fd, out, take, SectorOffset(s) + within)) != 0)
            return false;
        out += take;
        offset += take;
        n -= take;
    }
    return true;
}
