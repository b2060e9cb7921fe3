#pragma once
// The compound document (OLE2 structured storage, version 3: 512-byte
// sectors) around the "Workbook" stream, read and updated in place.
//
// How an update stays safe: the header (the first 512 bytes) names the
// allocation table's sectors, the directory's sector and, through the
// directory, the stream's first sector; everything else hangs off those
// chains. Commit writes every sector it changes (stream sectors, directory,
// allocation table, its extension) to sectors that the committed state marks
// free, flushes them, and only then writes the header, which makes them
// current in one 512-byte write, and flushes again. A crash before the
// header write leaves the previous state whole.
//
// The file stays a strictly valid container at every moment: every sector
// of the file is covered by the committed table and lies in exactly one
// chain or is marked free, and entries past the end are free. For that a
// commit never writes past the committed table's coverage (table sectors x
// 128): it only writes to sectors the committed table already marks free.
// Each commit keeps a reserve of covered room at the end of the file; a
// commit that needs more first commits, in steps, table sectors that cover
// it. A kill therefore leaves at most growth inside the coverage, free
// sectors the next commit takes. (One exception: a file with no room left
// inside its coverage, which only the earlier form of this layer leaves,
// gets its first new table sector just past the coverage, within
// kPastCoverageLimit, and has the reserve from then on.) A file reaching
// further past its coverage
// than kPastCoverageLimit is not one of ours; within it (bytes appended, or
// what the earlier form of this layer could leave), the next commit cuts
// them away.
//
// Sectors a commit frees are reused only once its state is durable: when
// the flush after the header fails they stay unused until a later commit
// has flushed.
//
// Neither the stream nor its allocation table is held in memory: table
// sectors are read as needed and only a few stay cached; free sectors are a
// bitmap. Memory is a few bits per sector of the file.
#include "excel/compound_sectors.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class CompoundFile
{
  public:
    static constexpr uint32_t kSectorSize = cfb::kSectorSize;
    static constexpr uint32_t kHeaderSize = cfb::kHeaderSize;
    // Streams shorter than this would belong in the small-sector area, which
    // this layer does not write.
    static constexpr uint64_t kMinStreamSize = 4096;
    // MS-CFB's limit for a stream of a version 3 file.
    static constexpr uint64_t kMaxStreamSize = 0x80000000ull;
    // How far past its table's coverage a file of ours may reach: a few
    // appended bytes, or one killed append of this layer's earlier form.
    static constexpr uint64_t kPastCoverageLimit = 64 * 1024;

    enum class LoadResult {
        Ok,
        NotOurs, // not a version 3 compound document with one "Workbook" stream we can append to
        Damaged, // looks like one, but its chains or tables are inconsistent
        IoError, // errno in *error
    };

    // Cheap first look, from at most three sectors: the header, the first
    // directory sector and the first sector of "Workbook", whose first bytes
    // are handed to prefixOk. Nothing else of the file is read; a file
    // reaching past its table's coverage is told apart from the header and
    // the file's size alone.
    LoadResult Peek(int fd, const std::function<bool(const uint8_t*, size_t)>& prefixOk, int* error);

    // Reads and checks the whole container: header, allocation table and its
    // extension, directory and the stream's chain (not the stream itself).
    // Sectors in no chain whose entries are not free (what the earlier form
    // of this layer could leave) are taken as free and marked so by the next
    // commit.
    LoadResult Load(int fd, int* error);

    // An empty container (no stream yet) for a new file on fd.
    void InitEmpty(int fd);
    // The same file, opened again: the state read before still holds.
    void Attach(int fd) { m_fd = fd; }

    uint64_t StreamSize() const { return m_streamSize; }
    // The committed header's bytes: a later header that differs means
    // another writer committed.
    const std::vector<uint8_t>& HeaderBytes() const { return m_header; }
    // File size that the committed state implies.
    uint64_t FileSize() const { return kHeaderSize + uint64_t(m_sectorCount) * kSectorSize; }

    // Reads n bytes of the committed stream at offset; false on a read error
    // or a range outside the stream.
    bool ReadStream(uint64_t offset, size_t n, uint8_t* out, int* error);

    // Fills buf with the new stream's bytes [offset, offset + n).
    using Source = std::function<bool(uint64_t offset, uint8_t* buf, size_t n)>;
    // Makes the stream newSize bytes long. Only the sectors that touch one
    // of the changed byte ranges [first, second), or that lie past the old
    // end, are written (fresh copies); the others are kept. source gives the
    // new content of each written sector and may read the committed stream
    // with ReadStream. Returns 0 once the new state is on disk; -1 when its
    // header was written but the flush after it failed (the new state is
    // the file's, unconfirmed); else an errno value (EFBIG past
    // kMaxStreamSize), the stream unchanged.
    int Commit(uint64_t newSize, const std::vector<std::pair<uint64_t, uint64_t>>& changed,
               const Source& source);

  private:
    LoadResult ReadHeader(int* error);
    // The committed table, through a small cache.
    uint32_t FatGet(uint32_t sector);
    const std::vector<uint32_t>& CommittedEntries(uint32_t index);
    void ClearFatCache();
    uint32_t SectorAt(uint64_t index);

    // One commit; kNeedsCoverage when it would write past the committed
    // coverage (by more than pastCoverage sectors), with nothing written.
    static constexpr int kNeedsCoverage = -1000;
    int CommitStep(uint64_t newSize, const std::vector<uint64_t>& rewrite, const Source& source,
                   uint64_t coverTo, uint32_t pastCoverage, uint64_t* needed);
    int ExtendCoverage(uint64_t target);
    int Reconcile();
    // The table as the commit under way changes it.
    void PendingSet(uint32_t sector, uint32_t value);
    uint32_t Allocate();
    uint64_t Coverage() const { return uint64_t(m_fatSectors.size()) * cfb::kPerSector; }
    std::vector<uint8_t> BuildHeader(const std::vector<uint32_t>& fat, const std::vector<uint32_t>& difat,
                                     uint32_t dirSector) const;

    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    std::vector<uint8_t> m_header; // as committed; empty before the first commit
    bool m_new = false;            // InitEmpty: nothing committed yet, no coverage to keep within
    // Committed table sectors read, by their index in the table.
    std::map<uint32_t, std::vector<uint32_t>> m_fatCache;
    uint32_t m_lastFatIndex = 0;
    const std::vector<uint32_t>* m_lastFatEntries = nullptr; // the sector FatGet used last
    bool m_readFailed = false;                               // a table sector could not be read
    std::vector<uint32_t> m_unreadable;
    std::vector<uint32_t> m_fatSectors;   // where each table sector is
    std::vector<uint32_t> m_difatSectors; // the table's extension sectors
    uint32_t m_dirSector = 0;
    uint32_t m_sectorCount = 0; // sectors after the header that the state accounts for
    uint32_t m_streamStart = 0;
    uint64_t m_streamSize = 0;
    uint32_t m_transaction = 0; // counts commits, so each header differs
    cfb::SectorBits m_free;     // free in the committed state, and reusable
    // Entries to be marked free by the next commit: sectors in no chain, and
    // entries past the end, that were not free.
    std::vector<uint32_t> m_mend;
    // Freed by a commit whose last flush failed: reused only after a later
    // commit has flushed.
    std::vector<uint32_t> m_quarantine;
    // Sector of every 256th stream sector, and the last one looked up, so
    // that finding a stream sector never walks the whole chain.
    std::vector<uint32_t> m_checkpoints;
    uint64_t m_cursorIndex = UINT64_MAX;
    uint32_t m_cursorSector = 0;

    // During a commit: the table sectors it changed (new ones start free),
    // sectors allocated, sectors freed (reusable only once it is durable).
    std::map<uint32_t, std::vector<uint32_t>> m_pending;
    std::vector<uint32_t> m_allocated;
    std::vector<uint32_t> m_freed;
};
