// Writing a new state: which sectors a commit takes and frees, the table
// sectors it changes, and the order in which they reach the disk.
#include "excel/compound_file.h"

#include "excel/biff_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace cfb;

namespace
{

constexpr uint32_t kCheckpointEvery = 256;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kMaxWriteRun = 1 << 20;
// Covered room kept free at the end of the file after every commit: enough
// for a commit that only adds table sectors (the directory, a few table
// sectors and the whole table extension move), so that coverage can always
// grow without writing past it.
constexpr uint32_t kReserve = 16;
// Table-only commits one commit may need first; each one at least doubles
// the room, so a handful cover any stream this layer writes.
constexpr int kMaxSteps = 64;

uint64_t Reserve(size_t fatSectors)
{
    return kReserve + DifatNeeded(fatSectors + kReserve);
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

std::vector<uint8_t> BuildDirectory(uint32_t streamStart, uint64_t streamSize)
{
    std::vector<uint8_t> dir(kSectorSize, 0);
    PutEntry(dir, 0, "Root Entry", 5, 1, kEndOfChain, 0);
    PutEntry(dir, 128, "Workbook", 2, kNoStream, streamStart, streamSize);
    PutEntry(dir, 256, "", 0, kNoStream, 0, 0);
    PutEntry(dir, 384, "", 0, kNoStream, 0, 0);
    return dir;
}

} // namespace

std::vector<uint8_t> CompoundFile::BuildHeader(const std::vector<uint32_t>& fat,
                                               const std::vector<uint32_t>& difat, uint32_t dirSector) const
{
    std::vector<uint8_t> h(kHeaderSize, 0);
    std::memcpy(h.data(), kSignature, 8);
    biff::Set16(h, 24, 0x003E);
    biff::Set16(h, 26, 3);
    biff::Set16(h, 28, 0xFFFE);
    biff::Set16(h, 30, 9);
    biff::Set16(h, 32, 6);
    biff::Set32(h, 44, uint32_t(fat.size()));
    biff::Set32(h, 48, dirSector);
    biff::Set32(h, 52, m_transaction);
    biff::Set32(h, 56, 4096);
    biff::Set32(h, 60, kEndOfChain);
    biff::Set32(h, 64, 0);
    biff::Set32(h, 68, difat.empty() ? kEndOfChain : difat.front());
    biff::Set32(h, 72, uint32_t(difat.size()));
    for (uint32_t i = 0; i < kHeaderDifat; ++i)
        biff::Set32(h, 76 + 4 * i, i < fat.size() ? fat[i] : kFree);
    return h;
}

void CompoundFile::PendingSet(uint32_t sector, uint32_t value)
{
    const uint32_t index = sector / kPerSector;
    auto found = m_pending.find(index);
    if (found == m_pending.end()) {
        // A committed table sector is copied; one the commit adds starts
        // free: nothing on disk is ever read into it.
        std::vector<uint32_t> entries(kPerSector, kFree);
        if (index < m_fatSectors.size())
            entries = CommittedEntries(index);
        found = m_pending.emplace(index, std::move(entries)).first;
    }
    found->second[sector % kPerSector] = value;
}

// Lowest free sector first: the sectors a commit frees are taken again by
// the next, so an appended file grows only by what it holds.
uint32_t CompoundFile::Allocate()
{
    uint32_t s = m_free.Lowest();
    if (s != UINT32_MAX) {
        m_free.Clear(s);
    } else {
        s = m_sectorCount++;
        m_free.Resize(m_sectorCount);
    }
    m_allocated.push_back(s);
    return s;
}

// Takes the file as it is before a commit: whole sectors that a killed
// commit (of another process) added inside the coverage are free ones;
// bytes past the coverage or a part sector are no one's and go.
int CompoundFile::Reconcile()
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return errno;
    const uint64_t size = uint64_t(st.st_size);
    if (size < FileSize())
        return EIO;
    const uint64_t keep = std::min((size - kHeaderSize) / kSectorSize, Coverage());
    if (keep > m_sectorCount) {
        const uint32_t before = m_sectorCount;
        m_sectorCount = uint32_t(keep);
        m_free.Resize(m_sectorCount);
        for (uint32_t s = before; s < m_sectorCount; ++s)
            m_free.Set(s);
    }
    if (size > FileSize() && ftruncate(m_fd, off_t(FileSize())) != 0)
        return errno;
    return 0;
}

int CompoundFile::Commit(uint64_t newSize, const std::vector<std::pair<uint64_t, uint64_t>>& changed,
                         const Source& source)
{
    if (newSize < kMinStreamSize || newSize > kMaxStreamSize)
        return EFBIG;
    if (!m_new && m_header.empty())
        return EIO; // no state that passed Load
    const uint64_t oldCount = (m_streamSize + kSectorSize - 1) / kSectorSize;
    const uint64_t newCount = (newSize + kSectorSize - 1) / kSectorSize;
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
    const std::vector<uint64_t> sectors(rewrite.begin(), rewrite.end());

    if (!m_new) {
        if (int e = Reconcile())
            return e;
    }
    for (int step = 0;; ++step) {
        uint64_t needed = 0;
        int r = CommitStep(newSize, sectors, source, 0, 0, &needed);
        if (r != kNeedsCoverage)
            return r;
        if (step == kMaxSteps)
            return ENOSPC;
        // Room for this commit, the reserve after it and the table sectors
        // it adds itself.
        if (int e = ExtendCoverage(needed + needed / 64 + 2 * Reserve(m_fatSectors.size())))
            return e == -1 ? EIO : e; // the readings are not in: not saved
    }
}

// Commits table sectors alone, until the coverage reaches target or as far
// as the room inside the present coverage allows.
int CompoundFile::ExtendCoverage(uint64_t target)
{
    const uint64_t have = Coverage();
    uint64_t tables = target > have ? (target - have + kPerSector - 1) / kPerSector : 1;
    uint64_t unused = 0;
    for (;;) {
        int r = CommitStep(m_streamSize, {}, nullptr, have + tables * kPerSector, 0, &unused);
        if (r != kNeedsCoverage)
            return r;
        if (tables == 1)
            break;
        tables = (tables + 1) / 2;
    }
    // Only a file without the reserve (from the earlier form of this layer)
    // gets here: one table sector is placed past the coverage, which covers
    // itself, within the bound that Load accepts.
    int r = CommitStep(m_streamSize, {}, nullptr, have + kPerSector,
                       uint32_t(kPastCoverageLimit / kSectorSize), &unused);
    return r == kNeedsCoverage ? ENOSPC : r;
}

int CompoundFile::CommitStep(uint64_t newSize, const std::vector<uint64_t>& rewrite, const Source& source,
                             uint64_t coverTo, uint32_t pastCoverage, uint64_t* needed)
{
    const uint64_t oldCount = (m_streamSize + kSectorSize - 1) / kSectorSize;
    const uint64_t newCount = (newSize + kSectorSize - 1) / kSectorSize;
    auto rewritten = [&](uint64_t k) { return std::binary_search(rewrite.begin(), rewrite.end(), k); };

    m_readFailed = false; // a failed read earlier cached nothing
    // Every old sector the relinking needs, looked up in the committed table.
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

    const uint32_t sectorCountBefore = m_sectorCount;
    const uint64_t coverageBefore = Coverage();
    const size_t committedTables = m_fatSectors.size();
    m_pending.clear();
    m_allocated.clear();
    m_freed.clear();
    std::vector<uint32_t> fat = m_fatSectors;
    std::vector<uint32_t> difat = m_difatSectors;

    // Undoes the plan; nothing of it is committed.
    auto abandon = [&]() {
        for (uint32_t s : m_allocated)
            if (s < sectorCountBefore)
                m_free.Set(s);
        m_free.Resize(sectorCountBefore);
        m_sectorCount = sectorCountBefore;
        m_pending.clear();
        m_allocated.clear();
        m_freed.clear();
        if (m_readFailed)
            ClearFatCache(); // what the failed read left is of no use
        m_readFailed = false;
    };
    auto rollback = [&](int error) {
        abandon();
        // Sectors written past the committed end are of no use.
        struct stat st;
        if (fstat(m_fd, &st) == 0 && uint64_t(st.st_size) > FileSize())
            (void)ftruncate(m_fd, off_t(FileSize()));
        return error;
    };

    // The plan, in memory: entries to mend first (the allocations below set
    // the ones they take again), then fresh stream sectors, the directory
    // and the table sectors all that changes.
    for (uint32_t s : m_mend)
        PendingSet(s, kFree);
    std::map<uint64_t, uint32_t> fresh;
    for (uint64_t k : rewrite)
        fresh[k] = Allocate();
    auto newSector = [&](uint64_t k) { return rewritten(k) ? fresh[k] : old.at(k); };
    for (const auto& [k, s] : fresh) {
        PendingSet(s, k + 1 < newCount ? newSector(k + 1) : kEndOfChain);
        if (k > 0 && !rewritten(k - 1))
            PendingSet(old.at(k - 1), s);
        if (k < oldCount) {
            PendingSet(old.at(k), kFree);
            m_freed.push_back(old.at(k));
        }
    }
    for (uint64_t k = newCount; k < oldCount; ++k) {
        PendingSet(old.at(k), kFree);
        m_freed.push_back(old.at(k));
    }
    if (newCount < oldCount && !rewritten(newCount - 1))
        PendingSet(old.at(newCount - 1), kEndOfChain);
    const uint32_t streamStart = newSector(0);

    const uint32_t dirSector = Allocate();
    PendingSet(dirSector, kEndOfChain);
    if (!m_new) {
        PendingSet(m_dirSector, kFree);
        m_freed.push_back(m_dirSector);
    }

    // Changed table sectors move too, which changes the table again, and so
    // does its extension: repeat until nothing more moves. New table
    // sectors keep the reserve covered.
    std::set<uint32_t> moved;
    bool extensionMoved = false;
    for (bool again = true; again;) {
        again = false;
        while (fat.size() * uint64_t(kPerSector) < std::max(m_sectorCount + Reserve(fat.size()), coverTo)) {
            uint32_t s = Allocate();
            moved.insert(uint32_t(fat.size()));
            fat.push_back(s);
            PendingSet(s, kFatSector);
            again = true;
        }
        std::vector<uint32_t> dirty;
        for (const auto& entry : m_pending)
            dirty.push_back(entry.first);
        for (uint32_t j : dirty) {
            if (moved.count(j) || j >= committedTables)
                continue;
            uint32_t s = Allocate();
            PendingSet(s, kFatSector);
            PendingSet(fat[j], kFree);
            m_freed.push_back(fat[j]);
            fat[j] = s;
            moved.insert(j);
            again = true;
        }
        const size_t wanted = DifatNeeded(fat.size());
        bool touchesExtension =
            wanted != difat.size() ||
            std::any_of(moved.begin(), moved.end(), [](uint32_t j) { return j >= kHeaderDifat; });
        if (touchesExtension && !extensionMoved) {
            for (uint32_t s : difat) {
                PendingSet(s, kFree);
                m_freed.push_back(s);
            }
            difat.clear();
            extensionMoved = true;
            again = true;
        }
        while (extensionMoved && difat.size() < wanted) {
            uint32_t s = Allocate();
            PendingSet(s, kDifatSector);
            difat.push_back(s);
            again = true;
        }
    }
    if (m_readFailed)
        return rollback(EIO);
    if (!m_new && m_sectorCount > coverageBefore + pastCoverage) {
        *needed = m_sectorCount;
        abandon();
        return kNeedsCoverage;
    }

    // To the disk: the file takes its new sectors in one step, so that a
    // write cut short by a kill never leaves a part sector.
    {
        struct stat st;
        if (fstat(m_fd, &st) != 0)
            return rollback(errno);
        if (uint64_t(st.st_size) < FileSize() && ftruncate(m_fd, off_t(FileSize())) != 0)
            return rollback(errno);
    }
    // Fresh stream sectors, written in runs of neighbouring sectors.
    {
        std::vector<uint8_t> run;
        uint32_t runStart = 0;
        auto flush = [&]() {
            int e = run.empty() ? 0 : WriteAt(m_fd, run.data(), run.size(), SectorOffset(runStart));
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
    std::vector<uint8_t> dir = BuildDirectory(streamStart, newSize);
    if (int e = WriteAt(m_fd, dir.data(), kSectorSize, SectorOffset(dirSector)))
        return rollback(e);
    std::vector<uint8_t> sector(kSectorSize);
    for (uint32_t j : moved) {
        auto found = m_pending.find(j);
        for (uint32_t k = 0; k < kPerSector; ++k)
            biff::Set32(sector, 4 * k, found != m_pending.end() ? found->second[k] : kFree);
        if (int e = WriteAt(m_fd, sector.data(), kSectorSize, SectorOffset(fat[j])))
            return rollback(e);
    }
    if (extensionMoved) {
        for (size_t d = 0; d < difat.size(); ++d) {
            for (uint32_t k = 0; k + 1 < kPerSector; ++k) {
                size_t j = kHeaderDifat + d * (kPerSector - 1) + k;
                biff::Set32(sector, 4 * k, j < fat.size() ? fat[j] : kFree);
            }
            biff::Set32(sector, 4 * (kPerSector - 1), d + 1 < difat.size() ? difat[d + 1] : kEndOfChain);
            if (int e = WriteAt(m_fd, sector.data(), kSectorSize, SectorOffset(difat[d])))
                return rollback(e);
        }
    }
    if (int e = Sync(m_fd))
        return rollback(e);

    const uint32_t transactionBefore = m_transaction++;
    std::vector<uint8_t> header = BuildHeader(fat, difat, dirSector);
    if (int e = WriteAt(m_fd, header.data(), header.size(), 0)) {
        m_transaction = transactionBefore;
        return rollback(e);
    }

    // The header is written: from here on the new state is the file's, even
    // if the flush below fails (the next commit's flushes carry it too).
    m_header = std::move(header);
    m_new = false;
    m_mend.clear();
    m_fatSectors = std::move(fat);
    m_difatSectors = std::move(difat);
    m_dirSector = dirSector;
    m_streamStart = streamStart;
    m_streamSize = newSize;
    for (auto& [j, entries] : m_pending)
        m_fatCache[j] = std::move(entries);
    m_pending.clear();
    m_allocated.clear();
    m_checkpoints.resize(size_t((newCount + kCheckpointEvery - 1) / kCheckpointEvery));
    for (const auto& [k, s] : fresh)
        if (k % kCheckpointEvery == 0)
            m_checkpoints[size_t(k / kCheckpointEvery)] = s;
    m_cursorIndex = UINT64_MAX;
    if (Sync(m_fd) != 0) {
        // Whether this header or the one before is what the disk keeps is
        // unknown: the sectors of the one before stay untouched until a
        // later commit has flushed.
        m_quarantine.insert(m_quarantine.end(), m_freed.begin(), m_freed.end());
        m_freed.clear();
        return -1;
    }
    for (uint32_t s : m_quarantine)
        m_free.Set(s);
    m_quarantine.clear();
    for (uint32_t s : m_freed)
        m_free.Set(s);
    m_freed.clear();
    // Pages filled by one large write are cached as large folios, and a
    // later 512-byte change would then dirty, and write back, a whole one.
    // Clean now, they are dropped, so that appends touch single pages.
    if (fresh.size() > 16)
        posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
    return 0;
}
