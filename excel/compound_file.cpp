#include "excel/compound_file.h"

#include "excel/biff_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kPerSector = CompoundFile::kSectorSize / 4; // table entries in a sector
constexpr uint32_t kHeaderDifat = 109;                         // table sectors named by the header
constexpr uint32_t kCheckpointEvery = 256;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Bounds that no file of this layer comes near; they keep a damaged file
// from making the checks themselves expensive.
constexpr uint32_t kMaxDirSectors = 64;
constexpr size_t kMaxWriteRun = 1 << 20;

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

int Sync(int fd)
{
    while (fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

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

void PutEntry(biff::Bytes& dir, size_t at, const char* name, uint8_t type, uint32_t child, uint32_t start,
              uint64_t size)
{
    size_t n = std::strlen(name);
    for (size_t i = 0; i < n; ++i)
        biff::Set16(dir, at + 2 * i, uint8_t(name[i]));
    biff::Set16(dir, at + 64, uint16_t(n ? 2 * (n + 1) : 0));
    dir[at + 66] = type;
    dir[at + 67] = type ? 1 : 0; // black: a one-node tree is trivially balanced
    biff::Set32(dir, at + 68, kNoStream);
    biff::Set32(dir, at + 72, kNoStream);
    biff::Set32(dir, at + 76, child);
    biff::Set32(dir, at + 116, start);
    biff::Set32(dir, at + 120, uint32_t(size));
    biff::Set32(dir, at + 124, uint32_t(size >> 32));
}

} // namespace

CompoundFile::LoadResult CompoundFile::ReadHeader(int* error)
{
    // Reads here are a few scattered sectors: read-ahead would only fill the
    // cache with large folios that appends then write back whole.
    posix_fadvise(m_fd, 0, 0, POSIX_FADV_RANDOM);
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        *error = errno;
        return LoadResult::IoError;
    }
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) < kHeaderSize + kSectorSize)
        return LoadResult::NotOurs;
    m_header.assign(kHeaderSize, 0);
    if ((*error = ReadAt(m_fd, m_header.data(), kHeaderSize, 0)) != 0)
        return LoadResult::IoError;
    const uint8_t* h = m_header.data();
    // Version 3, little-endian, 512-byte sectors, 64-byte small sectors,
    // the 4096-byte small-stream cutoff and no small-sector table.
    if (std::memcmp(h, kSignature, 8) != 0 || biff::Get16(h + 26) != 3 || biff::Get16(h + 28) != 0xFFFE ||
        biff::Get16(h + 30) != 9 || biff::Get16(h + 32) != 6 || biff::Get32(h + 40) != 0 ||
        biff::Get32(h + 56) != 4096 || biff::Get32(h + 64) != 0)
        return LoadResult::NotOurs;
    uint64_t sectors = (uint64_t(st.st_size) - kHeaderSize) / kSectorSize;
    if (sectors >= kMaxRegular)
        return LoadResult::NotOurs;
    m_sectorCount = uint32_t(sectors);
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
    if ((*error = ReadAt(fd, sector, kSectorSize, kHeaderSize + uint64_t(dir) * kSectorSize)) != 0)
        return LoadResult::IoError;
    for (uint32_t e = 1; e < kSectorSize / 128; ++e) {
        const uint8_t* entry = sector + 128 * e;
        if (entry[66] != 2 || !EntryNameIs(entry, "Workbook"))
            continue;
        uint32_t start = biff::Get32(entry + 116);
        uint64_t size = biff::Get32(entry + 120);
        if (start >= m_sectorCount || size < kMinStreamSize)
            return LoadResult::NotOurs;
        if ((*error = ReadAt(fd, sector, kSectorSize, kHeaderSize + uint64_t(start) * kSectorSize)) != 0)
            return LoadResult::IoError;
        return prefixOk(sector, kSectorSize) ? LoadResult::Ok : LoadResult::NotOurs;
    }
    return LoadResult::NotOurs;
}

CompoundFile::LoadResult CompoundFile::Load(int fd, int* error)
{
    m_fd = fd;
    LoadResult r = ReadHeader(error);
    if (r != LoadResult::Ok)
        return r;
    const uint8_t* h = m_header.data();
    const uint32_t fatCount = biff::Get32(h + 44);
    const uint32_t difatCount = biff::Get32(h + 72);
    if (fatCount == 0 || fatCount > m_sectorCount || difatCount > m_sectorCount)
        return LoadResult::Damaged;

    // Each sector plays at most one part; a second part means a damaged file.
    std::vector<bool> claimed(m_sectorCount, false);
    auto claim = [&](uint32_t s) {
        if (s >= m_sectorCount || claimed[s])
            return false;
        claimed[s] = true;
        return true;
    };

    m_fatSectors.clear();
    m_difatSectors.clear();
    for (uint32_t i = 0; i < kHeaderDifat && m_fatSectors.size() < fatCount; ++i)
        m_fatSectors.push_back(biff::Get32(h + 76 + 4 * i));
    uint32_t next = biff::Get32(h + 68);
    std::vector<uint8_t> sector(kSectorSize);
    for (uint32_t i = 0; i < difatCount; ++i) {
        if (!claim(next))
            return LoadResult::Damaged;
        m_difatSectors.push_back(next);
        if ((*error = ReadAt(fd, sector.data(), kSectorSize, kHeaderSize + uint64_t(next) * kSectorSize)) !=
            0)
            return LoadResult::IoError;
        for (uint32_t k = 0; k + 1 < kPerSector && m_fatSectors.size() < fatCount; ++k)
            m_fatSectors.push_back(biff::Get32(&sector[4 * k]));
        next = biff::Get32(&sector[4 * (kPerSector - 1)]);
    }
    if (m_fatSectors.size() != fatCount)
        return LoadResult::Damaged;

    ClearFatCache();
    m_readFailed = false;
    for (uint32_t j = 0; j < fatCount; ++j)
        if (!claim(m_fatSectors[j]))
            return LoadResult::Damaged;
    for (uint32_t s : m_fatSectors)
        if (FatGet(s) != kFatSector)
            return LoadResult::Damaged;
    for (uint32_t s : m_difatSectors)
        if (FatGet(s) != kDifatSector)
            return LoadResult::Damaged;

    // The directory: a root without a small-stream area and one stream,
    // "Workbook"; nothing else that this layer would have to carry along.
    m_dirSectors.clear();
    std::vector<uint8_t> dir;
    for (uint32_t s = biff::Get32(h + 48); s != kEndOfChain; s = FatGet(s)) {
        if (m_dirSectors.size() == kMaxDirSectors || !claim(s))
            return LoadResult::Damaged;
        m_dirSectors.push_back(s);
        dir.resize(dir.size() + kSectorSize);
        if ((*error = ReadAt(fd, &dir[dir.size() - kSectorSize], kSectorSize,
                             kHeaderSize + uint64_t(s) * kSectorSize)) != 0)
            return LoadResult::IoError;
    }
    if (m_dirSectors.empty() || dir[66] != 5 || biff::Get32(&dir[120]) != 0)
        return LoadResult::NotOurs;
    int streams = 0;
    for (size_t at = 128; at < dir.size(); at += 128) {
        const uint8_t* entry = &dir[at];
        if (entry[66] == 0)
            continue;
        if (entry[66] != 2 || !EntryNameIs(entry, "Workbook"))
            return LoadResult::NotOurs;
        ++streams;
        m_streamStart = biff::Get32(entry + 116);
        m_streamSize = biff::Get32(entry + 120);
    }
    if (streams != 1 || m_streamSize < kMinStreamSize)
        return LoadResult::NotOurs;

    // The stream's chain: exactly as many sectors as its size needs.
    const uint64_t count = (m_streamSize + kSectorSize - 1) / kSectorSize;
    m_checkpoints.clear();
    uint32_t s = m_streamStart;
    for (uint64_t k = 0; k < count; ++k) {
        if (!claim(s))
            return LoadResult::Damaged;
        if (k % kCheckpointEvery == 0)
            m_checkpoints.push_back(s);
        uint32_t after = FatGet(s);
        if (k + 1 == count ? after != kEndOfChain : after > kMaxRegular)
            return LoadResult::Damaged;
        s = after;
    }
    m_cursorIndex = UINT64_MAX;

    m_free.clear();
    for (uint32_t i = 0; i < m_sectorCount; ++i)
        if (!claimed[i] && FatGet(i) == kFree)
            m_free.insert(i);
    if (m_readFailed) {
        *error = EIO;
        return LoadResult::IoError;
    }
    return LoadResult::Ok;
}

void CompoundFile::InitEmpty(int fd)
{
    m_fd = fd;
    posix_fadvise(m_fd, 0, 0, POSIX_FADV_RANDOM);
    m_header.clear();
    ClearFatCache();
    m_readFailed = false;
    m_fatSectors.clear();
    m_difatSectors.clear();
    m_dirSectors.clear();
    m_sectorCount = 0;
    m_streamStart = kEndOfChain;
    m_streamSize = 0;
    m_transaction = 0;
    m_free.clear();
    m_checkpoints.clear();
    m_cursorIndex = UINT64_MAX;
}

namespace
{
// Table sectors kept cached between commits: enough for the few that an
// append touches, whatever the file's size.
constexpr size_t kFatCacheLimit = 64;
} // namespace

void CompoundFile::ClearFatCache()
{
    m_fatCache.clear();
    m_lastFatEntries = nullptr;
}

std::vector<uint32_t>& CompoundFile::FatSectorEntries(uint32_t index)
{
    auto found = m_fatCache.find(index);
    if (found != m_fatCache.end())
        return found->second;
    // A commit keeps what it changed; between commits the cache is only a
    // cache.
    if (!m_inCommit && m_fatCache.size() >= kFatCacheLimit)
        ClearFatCache();
    // Sectors not cached are the committed ones; a table sector added by the
    // commit under way starts free.
    std::vector<uint32_t> entries(kPerSector, kFree);
    if (index < m_fatSectors.size()) {
        uint8_t sector[kSectorSize];
        if (ReadAt(m_fd, sector, kSectorSize, kHeaderSize + uint64_t(m_fatSectors[index]) * kSectorSize) !=
            0) {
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
    if (index >= m_fatSectors.size() && !m_fatCache.count(index))
        return kFree;
    std::vector<uint32_t>& entries = FatSectorEntries(index);
    if (!m_readFailed) {
        m_lastFatIndex = index;
        m_lastFatEntries = &entries;
    }
    return entries[sector % kPerSector];
}

void CompoundFile::FatSet(uint32_t sector, uint32_t value)
{
    std::vector<uint32_t>& entries = FatSectorEntries(sector / kPerSector);
    m_undo.push_back({sector, entries[sector % kPerSector]});
    entries[sector % kPerSector] = value;
    m_dirtyFatSectors.insert(sector / kPerSector);
}

// Lowest free sector first: the sectors a commit frees are taken again by
// the next, so an appended file grows only by what it holds.
uint32_t CompoundFile::Allocate()
{
    uint32_t s;
    if (!m_free.empty()) {
        s = *m_free.begin();
        m_free.erase(m_free.begin());
    } else {
        s = m_sectorCount++;
    }
    m_allocated.push_back(s);
    return s;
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
        size_t take = std::min(n, size_t(kSectorSize) - within);
        uint32_t s = SectorAt(index);
        if (s >= m_sectorCount) {
            *error = EIO;
            return false;
        }
        if ((*error = ReadAt(m_fd, out, take, kHeaderSize + uint64_t(s) * kSectorSize + within)) != 0)
            return false;
        out += take;
        offset += take;
        n -= take;
    }
    return true;
}

int CompoundFile::WriteAll(const uint8_t* data, size_t n, uint64_t at)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = pwrite(m_fd, data + done, n - done, off_t(at + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return errno;
        done += size_t(w);
    }
    return 0;
}

// The file takes its new sectors in one step, so that a write cut short
// by a kill never leaves a file whose size is not a whole number of sectors.
int CompoundFile::Grow()
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return errno;
    if (uint64_t(st.st_size) < FileSize() && ftruncate(m_fd, off_t(FileSize())) != 0)
        return errno;
    return 0;
}

int CompoundFile::WriteSector(uint32_t sector, const uint8_t* data)
{
    return WriteAll(data, kSectorSize, kHeaderSize + uint64_t(sector) * kSectorSize);
}

std::vector<uint8_t> CompoundFile::BuildHeader() const
{
    std::vector<uint8_t> h(kHeaderSize, 0);
    std::memcpy(h.data(), kSignature, 8);
    biff::Set16(h, 24, 0x003E);
    biff::Set16(h, 26, 3);
    biff::Set16(h, 28, 0xFFFE);
    biff::Set16(h, 30, 9);
    biff::Set16(h, 32, 6);
    biff::Set32(h, 44, uint32_t(m_fatSectors.size()));
    biff::Set32(h, 48, m_dirSectors.front());
    biff::Set32(h, 52, m_transaction);
    biff::Set32(h, 56, 4096);
    biff::Set32(h, 60, kEndOfChain);
    biff::Set32(h, 64, 0);
    biff::Set32(h, 68, m_difatSectors.empty() ? kEndOfChain : m_difatSectors.front());
    biff::Set32(h, 72, uint32_t(m_difatSectors.size()));
    for (uint32_t i = 0; i < kHeaderDifat; ++i)
        biff::Set32(h, 76 + 4 * i, i < m_fatSectors.size() ? m_fatSectors[i] : kFree);
    return h;
}

std::vector<uint8_t> CompoundFile::BuildDirectory(uint32_t streamStart, uint64_t streamSize) const
{
    std::vector<uint8_t> dir(kSectorSize, 0);
    PutEntry(dir, 0, "Root Entry", 5, 1, kEndOfChain, 0);
    PutEntry(dir, 128, "Workbook", 2, kNoStream, streamStart, streamSize);
    PutEntry(dir, 256, "", 0, kNoStream, 0, 0);
    PutEntry(dir, 384, "", 0, kNoStream, 0, 0);
    return dir;
}

int CompoundFile::Commit(uint64_t newSize, const std::vector<std::pair<uint64_t, uint64_t>>& changed,
                         const Source& source)
{
    if (newSize < kMinStreamSize || newSize > 0xFFFFFFFFull)
        return EFBIG;
    const uint64_t oldCount = (m_streamSize + kSectorSize - 1) / kSectorSize;
    const uint64_t newCount = (newSize + kSectorSize - 1) / kSectorSize;

    m_readFailed = false; // a failed read earlier cached nothing
    // The stream sectors that get a fresh copy, in order.
    std::set<uint64_t> rewrite;
    for (const auto& range : changed) {
        if (range.second <= range.first)
            continue;
        for (uint64_t k = range.first / kSectorSize; k <= (range.second - 1) / kSectorSize && k < newCount;
             ++k)
            rewrite.insert(k);
    }
    for (uint64_t k = oldCount; k < newCount; ++k)
        rewrite.insert(k);
    auto rewritten = [&](uint64_t k) { return rewrite.count(k) != 0; };

    // Every old sector the relinking needs, looked up while the table is
    // still the committed one.
    std::map<uint64_t, uint32_t> old;
    auto need = [&](uint64_t k) {
        if (k < oldCount && !old.count(k))
            old[k] = SectorAt(k);
    };
    for (uint64_t k : rewrite) {
        need(k);
        if (k > 0)
            need(k - 1);
        need(k + 1);
    }
    for (uint64_t k = newCount; k < oldCount; ++k)
        need(k);
    need(0);
    if (newCount > 0)
        need(newCount - 1);
    for (const auto& entry : old)
        if (entry.second >= m_sectorCount)
            return EIO;

    if (m_readFailed) {
        m_readFailed = false;
        return EIO;
    }
    m_inCommit = true;
    const uint32_t sectorCountBefore = m_sectorCount;
    const uint32_t transactionBefore = m_transaction;
    m_undo.clear();
    m_dirtyFatSectors.clear();
    m_allocated.clear();
    m_freed.clear();
    const std::vector<uint32_t> fatSectorsBefore = m_fatSectors;
    const std::vector<uint32_t> difatBefore = m_difatSectors;
    const std::vector<uint32_t> dirBefore = m_dirSectors;

    auto rollback = [&](int error) {
        for (auto u = m_undo.rbegin(); u != m_undo.rend(); ++u)
            m_fatCache[u->index / kPerSector][u->index % kPerSector] = u->value;
        m_fatCache.erase(m_fatCache.lower_bound(uint32_t(fatSectorsBefore.size())), m_fatCache.end());
        m_lastFatEntries = nullptr;
        if (m_readFailed)
            ClearFatCache(); // what the failed read left is of no use
        m_readFailed = false;
        m_inCommit = false;
        for (uint32_t s : m_allocated)
            if (s < sectorCountBefore)
                m_free.insert(s);
        m_sectorCount = sectorCountBefore;
        m_fatSectors = fatSectorsBefore;
        m_difatSectors = difatBefore;
        m_dirSectors = dirBefore;
        m_transaction = transactionBefore;
        m_undo.clear();
        // Sectors written past the committed end are of no use; a failed
        // truncate leaves free space that the next commit takes.
        struct stat st;
        if (fstat(m_fd, &st) == 0 && uint64_t(st.st_size) > FileSize())
            (void)ftruncate(m_fd, off_t(FileSize()));
        return error;
    };

    // Fresh stream sectors, written in runs of neighbouring sectors.
    std::map<uint64_t, uint32_t> fresh;
    for (uint64_t k : rewrite)
        fresh[k] = Allocate();
    if (int e = Grow())
        return rollback(e);
    {
        std::vector<uint8_t> run;
        uint32_t runStart = 0;
        auto flush = [&]() {
            int e = run.empty()
                        ? 0
                        : WriteAll(run.data(), run.size(), kHeaderSize + uint64_t(runStart) * kSectorSize);
            run.clear();
            return e;
        };
        for (const auto& [k, s] : fresh) {
            if (!run.empty() && (s != runStart + run.size() / kSectorSize || run.size() >= kMaxWriteRun)) {
                if (int e = flush())
                    return rollback(e);
            }
            if (run.empty())
                runStart = s;
            run.resize(run.size() + kSectorSize, 0);
            uint64_t at = k * kSectorSize;
            size_t n = size_t(std::min<uint64_t>(kSectorSize, newSize - at));
            if (!source(at, &run[run.size() - kSectorSize], n))
                return rollback(EIO);
        }
        if (int e = flush())
            return rollback(e);
    }

    auto newSector = [&](uint64_t k) { return rewritten(k) ? fresh[k] : old.at(k); };
    for (const auto& [k, s] : fresh) {
        FatSet(s, k + 1 < newCount ? newSector(k + 1) : kEndOfChain);
        if (k > 0 && !rewritten(k - 1))
            FatSet(old.at(k - 1), s);
        if (k < oldCount) {
            FatSet(old.at(k), kFree);
            m_freed.push_back(old.at(k));
        }
    }
    for (uint64_t k = newCount; k < oldCount; ++k) {
        FatSet(old.at(k), kFree);
        m_freed.push_back(old.at(k));
    }
    if (newCount < oldCount && !rewritten(newCount - 1))
        FatSet(old.at(newCount - 1), kEndOfChain);
    const uint32_t streamStart = newSector(0);

    const uint32_t dirSector = Allocate();
    FatSet(dirSector, kEndOfChain);
    for (uint32_t s : m_dirSectors) {
        FatSet(s, kFree);
        m_freed.push_back(s);
    }
    m_dirSectors = {dirSector};

    // The table's sectors that changed move too, which changes the table
    // again, and so does its extension: repeat until nothing more moves.
    std::set<uint32_t> moved;
    bool extensionMoved = false;
    for (bool again = true; again;) {
        again = false;
        while (size_t(m_fatSectors.size()) * kPerSector < m_sectorCount) {
            uint32_t s = Allocate();
            moved.insert(uint32_t(m_fatSectors.size()));
            m_fatSectors.push_back(s);
            FatSet(s, kFatSector);
            again = true;
        }
        const std::set<uint32_t> dirty = m_dirtyFatSectors;
        for (uint32_t j : dirty) {
            if (moved.count(j) || j >= m_fatSectors.size())
                continue;
            uint32_t s = Allocate();
            FatSet(s, kFatSector);
            FatSet(m_fatSectors[j], kFree);
            m_freed.push_back(m_fatSectors[j]);
            m_fatSectors[j] = s;
            moved.insert(j);
            again = true;
        }
        size_t needed = m_fatSectors.size() > kHeaderDifat
                            ? (m_fatSectors.size() - kHeaderDifat + kPerSector - 2) / (kPerSector - 1)
                            : 0;
        bool touchesExtension =
            needed != m_difatSectors.size() ||
            std::any_of(moved.begin(), moved.end(), [](uint32_t j) { return j >= kHeaderDifat; });
        if (touchesExtension && !extensionMoved) {
            for (uint32_t s : m_difatSectors) {
                FatSet(s, kFree);
                m_freed.push_back(s);
            }
            m_difatSectors.clear();
            extensionMoved = true;
            again = true;
        }
        while (extensionMoved && m_difatSectors.size() < needed) {
            uint32_t s = Allocate();
            FatSet(s, kDifatSector);
            m_difatSectors.push_back(s);
            again = true;
        }
    }
    if (m_readFailed)
        return rollback(EIO);

    if (int e = Grow())
        return rollback(e);
    std::vector<uint8_t> dir = BuildDirectory(streamStart, newSize);
    if (int e = WriteSector(dirSector, dir.data()))
        return rollback(e);
    std::vector<uint8_t> sector(kSectorSize);
    for (uint32_t j : moved) {
        const std::vector<uint32_t>& entries = FatSectorEntries(j);
        for (uint32_t k = 0; k < kPerSector; ++k)
            biff::Set32(sector, 4 * k, entries[k]);
        if (int e = WriteSector(m_fatSectors[j], sector.data()))
            return rollback(e);
    }
    if (extensionMoved) {
        for (size_t d = 0; d < m_difatSectors.size(); ++d) {
            for (uint32_t k = 0; k + 1 < kPerSector; ++k) {
                size_t j = kHeaderDifat + d * (kPerSector - 1) + k;
                biff::Set32(sector, 4 * k, j < m_fatSectors.size() ? m_fatSectors[j] : kFree);
            }
            biff::Set32(sector, 4 * (kPerSector - 1),
                        d + 1 < m_difatSectors.size() ? m_difatSectors[d + 1] : kEndOfChain);
            if (int e = WriteSector(m_difatSectors[d], sector.data()))
                return rollback(e);
        }
    }
    if (int e = Sync(m_fd))
        return rollback(e);

    ++m_transaction;
    std::vector<uint8_t> header = BuildHeader();
    if (int e = WriteAll(header.data(), header.size(), 0))
        return rollback(e);

    // The header is written: from here on the new state is the file's, even
    // if the flush below fails (the next commit's flushes carry it too).
    m_inCommit = false;
    m_header = std::move(header);
    m_streamStart = streamStart;
    m_streamSize = newSize;
    for (uint32_t s : m_freed)
        m_free.insert(s);
    m_checkpoints.resize(size_t((newCount + kCheckpointEvery - 1) / kCheckpointEvery));
    for (const auto& [k, s] : fresh)
        if (k % kCheckpointEvery == 0)
            m_checkpoints[size_t(k / kCheckpointEvery)] = s;
    m_cursorIndex = UINT64_MAX;
    m_undo.clear();
    if (Sync(m_fd) != 0)
        return -1;
    // Pages filled by one large write are cached as large folios, and a
    // later 512-byte change would then dirty, and write back, a whole one.
    // Clean now, they are dropped, so that appends touch single pages.
    if (fresh.size() > 16)
        posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
    return 0;
}
