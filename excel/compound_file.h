#pragma once
// The compound document (OLE2 structured storage, version 3: 512-byte
// sectors) around the "Workbook" stream, read and updated in place.
//
// How an update stays safe: the header (the first 512 bytes) names the
// allocation table's sectors, the directory's sector and, through the
// directory, the stream's first sector; everything else hangs off those
// chains. Commit writes every sector it changes (stream sectors, directory,
// allocation table, its extension) to sectors that the committed state does
// not use, flushes them, and only then writes the header, which makes them
// current in one 512-byte write, and flushes again. A crash before the
// header write leaves the previous state whole; sectors it frees are reused
// by later commits.
//
// Neither the stream nor its allocation table is held in memory: table
// sectors are read as needed and only a few stay cached, so the memory used
// does not grow with the file.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CompoundFile {
public:
    static constexpr uint32_t kSectorSize = 512;
    static constexpr uint32_t kHeaderSize = 512;
    // Streams shorter than this would belong in the small-sector area, which
    // this layer does not write.
    static constexpr uint64_t kMinStreamSize = 4096;

    enum class LoadResult {
        Ok,
        NotOurs, // not a version 3 compound document with one "Workbook" stream we can append to
        Damaged, // looks like one, but its chains or tables are inconsistent
        IoError, // errno in *error
    };

    // Cheap first look, from at most three sectors: the header, the first
    // directory sector and the first sector of "Workbook", whose first bytes
    // are handed to prefixOk. Nothing else of the file is read.
    LoadResult Peek(int fd, const std::function<bool(const uint8_t*, size_t)>& prefixOk, int* error);

    // Reads and checks the whole container: header, allocation table and its
    // extension, directory and the stream's chain (not the stream itself).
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
    // the file's, unconfirmed); else an errno value, the committed state
    // unchanged.
    int Commit(uint64_t newSize, const std::vector<std::pair<uint64_t, uint64_t>>& changed, const Source& source);

private:
    uint32_t FatGet(uint32_t sector);
    void FatSet(uint32_t sector, uint32_t value);
    std::vector<uint32_t>& FatSectorEntries(uint32_t index);
    void ClearFatCache();
    uint32_t Allocate();
    uint32_t SectorAt(uint64_t index);
    void RebuildCheckpoints();
    std::vector<uint8_t> BuildHeader() const;
    std::vector<uint8_t> BuildDirectory(uint32_t streamStart, uint64_t streamSize) const;
    int WriteAll(const uint8_t* data, size_t n, uint64_t at);
    int WriteSector(uint32_t sector, const uint8_t* data);
    int Grow();
    LoadResult ReadHeader(int* error);

    int m_fd = -1;
    std::vector<uint8_t> m_header;     // as committed
    // Table sectors read or changed, by their index in the table; changed
    // ones stay until the commit is done.
    std::map<uint32_t, std::vector<uint32_t>> m_fatCache;
    uint32_t m_lastFatIndex = 0;
    std::vector<uint32_t>* m_lastFatEntries = nullptr; // the sector FatGet used last
    bool m_readFailed = false; // a table sector could not be read
    std::vector<uint32_t> m_unreadable;
    std::vector<uint32_t> m_fatSectors;   // where each table sector is
    std::vector<uint32_t> m_difatSectors; // the table's extension sectors
    std::vector<uint32_t> m_dirSectors;   // the directory's chain
    uint32_t m_sectorCount = 0;        // sectors after the header
    uint32_t m_streamStart = 0;
    uint64_t m_streamSize = 0;
    uint32_t m_transaction = 0;        // counts commits, so each header differs
    std::set<uint32_t> m_free;         // free in the committed state
    // Sector of every 256th stream sector, and the last one looked up, so
    // that finding a stream sector never walks the whole chain.
    std::vector<uint32_t> m_checkpoints;
    uint64_t m_cursorIndex = UINT64_MAX;
    uint32_t m_cursorSector = 0;

    // During a commit: table changes to undo on failure, sectors allocated,
    // sectors freed (reusable only once the commit is done).
    struct Undo {
        uint32_t index, value;
    };
    std::vector<Undo> m_undo;
    std::set<uint32_t> m_dirtyFatSectors;
    std::vector<uint32_t> m_allocated;
    std::vector<uint32_t> m_freed;
    bool m_inCommit = false;
};
