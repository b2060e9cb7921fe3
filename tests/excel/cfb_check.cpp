/*
 * Checks a compound document byte by byte and returns the first rule it breaks, or an empty
 * string. Checker::Run works in a fixed order: header fields, the table's sector list from the
 * header and its extension chain, the table itself, the directory tree, each large stream's chain,
 * the small-stream table, and finally every sector's ownership. Own and Chain share m_owner, which
 * tags each sector with the letter of the structure that claimed it, so a sector claimed twice or
 * a looping chain is reported. Chain reads m_fat, so it runs only after the table is assembled.
 */
#include "tests/excel/cfb_check.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{

constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr uint32_t kNoStream = 0xFFFFFFFF;

uint16_t U16(const std::string& b, size_t at)
{
    // Little-endian: the byte at the given offset is the low byte. U32 and U64 are built from two
    // halves the same way.
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
uint32_t U32(const std::string& b, size_t at)
{
    return uint32_t(U16(b, at)) | uint32_t(U16(b, at + 2)) << 16;
}
uint64_t U64(const std::string& b, size_t at)
{
    return uint64_t(U32(b, at)) | uint64_t(U32(b, at + 4)) << 32;
}

std::string Hex(uint32_t v)
{
    char s[16];
    // Uppercase hex with no padding, as the error texts show chain markers.
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

class Checker
{
  public:
    explicit Checker(const std::string& b) : m_b(b) {}

    std::string Run(CfbFacts* facts)
    {
        const std::string& b = m_b;
        // Every header field read below lies in the first 512 bytes, so this check keeps those
        // reads inside the buffer.
        if (b.size() < 512)
            return "shorter than a header";
        static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (std::memcmp(b.data(), sig, 8) != 0)
            return "signature";
        for (size_t i = 8; i < 24; ++i)
            if (b[i] != 0)
                return "header CLSID not zero";
        const uint16_t major = U16(b, 26);
        if (major != 3 && major != 4)
            return "major version " + std::to_string(major);
        if (U16(b, 28) != 0xFFFE)
            return "byte order";
        const uint16_t shift = U16(b, 30);
        if ((major == 3 && shift != 9) || (major == 4 && shift != 12))
            return "sector shift " + std::to_string(shift) + " for version " + std::to_string(major);
        if (U16(b, 32) != 6)
            return "mini sector shift";
        for (size_t i = 34; i < 40; ++i)
            if (b[i] != 0)
                return "reserved header bytes not zero";
        // For the two allowed shifts this gives 512 bytes in version 3 and 4096 in version 4.
        m_size = uint32_t(1) << shift;
        if (major == 3 && U32(b, 40) != 0)
            return "directory sector count not zero in version 3";
        if (U32(b, 56) != 4096)
            return "mini stream cutoff";
        // In version 4 the header still uses only 512 bytes, but it occupies a whole 4096-byte
        // sector.
        if (major == 4)
            for (size_t i = 512; i < 4096 && i < b.size(); ++i)
                if (b[i] != 0)
                    return "version 4 header sector not zero-padded";
        // The first sector-sized block is the header, so the rest must divide evenly into sectors.
        if ((b.size() - m_size) % m_size != 0 || b.size() < m_size)
            return "file size " + std::to_string(b.size()) + " not a whole number of sectors";
        const uint64_t n = (b.size() - m_size) / m_size;
        if (n > kMaxRegSect)
            return "too many sectors";
        m_n = uint32_t(n);
        // Each table sector holds one four-byte entry per slot, so 128 entries for a 512-byte
        // sector.
        m_per = m_size / 4;
        const uint32_t fatCount = U32(b, 44), difatCount = U32(b, 72);

        // The table's sectors: the header's 109, then the extension chain.
        m_owner.assign(m_n, 0);
        std::vector<uint32_t> fat;
        // The header holds 109 table-sector numbers from offset 76 up to 512. Slots beyond the
        // declared count must be FREESECT.
        for (uint32_t i = 0; i < 109; ++i) {
            uint32_t v = U32(b, 76 + 4 * i);
            if (i < fatCount)
                fat.push_back(v);
            else if (v != kFreeSect)
                return "header DIFAT entry " + std::to_string(i) + " past the table not FREESECT";
        }
        uint32_t next = U32(b, 68);
        if (difatCount == 0 && next != kEndOfChain)
            return "no extension but its start is " + Hex(next);
        std::vector<uint32_t> difat;
        for (uint32_t d = 0; d < difatCount; ++d) {
            if (next >= m_n)
                return "extension sector " + Hex(next) + " outside the file";
            if (!Own(next, 'X'))
                return m_error;
            difat.push_back(next);
            // An extension sector gives m_per - 1 table-sector numbers. Its last four bytes, read
            // after the loop, link to the next extension sector.
            for (uint32_t k = 0; k + 1 < m_per; ++k) {
                uint32_t v = U32(b, Off(next) + 4 * k);
                if (fat.size() < fatCount)
                    fat.push_back(v);
                else if (v != kFreeSect)
                    return "extension entry past the table not FREESECT";
            }
            next = U32(b, Off(next) + m_size - 4);
        }
        if (difatCount > 0 && next != kEndOfChain)
            return "extension chain does not end with ENDOFCHAIN";
        if (fat.size() != fatCount)
            return "table sector count " + std::to_string(fatCount) + " but " + std::to_string(fat.size()) +
                   " named";
        // Each extension sector adds m_per - 1 slots, so the expected count is a rounded-up
        // division. With 512-byte sectors, 110 to 236 table sectors need 1 extension sector and
        // 237 need 2, since (237 - 109 + 126) / 127 = 2.
        if (fatCount > 0 && difatCount != (fatCount > 109 ? (fatCount - 109 + m_per - 2) / (m_per - 1) : 0))
            return "extension sector count does not fit the table";
        for (uint32_t s : fat) {
            if (s >= m_n)
                return "table sector " + Hex(s) + " outside the file";
            if (!Own(s, 'F'))
                return m_error;
        }
        // The table is the table sectors' entries in listed order. Entry k describes sector k, so
        // its length can exceed m_n.
        m_fat.clear();
        for (uint32_t s : fat)
            for (uint32_t k = 0; k < m_per; ++k)
                m_fat.push_back(U32(b, Off(s) + 4 * k));
        if (m_fat.size() < m_n)
            return "table covers " + std::to_string(m_fat.size()) + " sectors, the file has " +
                   std::to_string(m_n);
        for (size_t s = m_n; s < m_fat.size(); ++s)
            if (m_fat[s] != kFreeSect)
                return "entry " + std::to_string(s) + " past the end is " + Hex(m_fat[s]) + ", not FREESECT";
        for (uint32_t s : fat)
            if (m_fat[s] != kFatSect)
                return "table sector " + Hex(s) + " not marked FATSECT";
        for (uint32_t s : difat)
            if (m_fat[s] != kDifSect)
                return "extension sector " + Hex(s) + " not marked DIFSECT";

        // The directory.
        std::vector<uint32_t> dirChain;
        // Chain tags directory sectors 'D' in m_owner, so later chains that reuse one of them fail
        // in Own.
        if (!Chain(U32(b, 48), 'D', &dirChain))
            return "directory: " + m_error;
        if (dirChain.empty())
            return "no directory";
        if (major == 4 && U32(b, 40) != dirChain.size())
            return "directory sector count";
        // Each directory entry is 128 bytes. With 512-byte sectors, entry 5 is in dirChain[1] at
        // byte 128 of that sector.
        const size_t entries = dirChain.size() * m_size / 128;
        auto entryAt = [&](size_t i) { return Off(dirChain[i * 128 / m_size]) + (i * 128) % m_size; };
        const size_t root = entryAt(0);
        if (uint8_t(b[root + 66]) != 5)
            return "first directory entry not the root";
        std::vector<int> seen(entries, 0);
        std::vector<size_t> stack;
        seen[0] = 1;
        // The tree hangs from the root's child link. The root itself must have no siblings.
        if (U32(b, root + 68) != kNoStream || U32(b, root + 72) != kNoStream)
            return "root has siblings";
        if (U32(b, root + 76) != kNoStream)
            stack.push_back(U32(b, root + 76));
        while (!stack.empty()) {
            size_t id = stack.back();
            stack.pop_back();
            if (id >= entries)
                return "directory link " + std::to_string(id) + " outside the directory";
            // The post-increment tests the old mark, so a second visit to an entry, through a
            // shared link or a cycle, is reported.
            if (seen[id]++)
                return "directory entry " + std::to_string(id) + " reached twice";
            size_t e = entryAt(id);
            uint8_t type = uint8_t(b[e + 66]);
            if (type != 1 && type != 2)
                return "linked directory entry " + std::to_string(id) + " of type " + std::to_string(type);
            // The left sibling, right sibling and child links are all followed; the whole tree is
            // walked with an explicit stack.
            for (size_t link : {size_t(68), size_t(72), size_t(76)}) {
                uint32_t v = U32(b, e + link);
                if (v != kNoStream)
                    stack.push_back(v);
            }
            if (type == 2 && U32(b, e + 76) != kNoStream)
                return "stream entry " + std::to_string(id) + " has a child";
        }
        uint64_t workbook = 0;
        std::vector<std::pair<size_t, uint64_t>> small;
        for (size_t id = 0; id < entries; ++id) {
            size_t e = entryAt(id);
            uint8_t type = uint8_t(b[e + 66]);
            // An unused entry must have a zero name length and no links; beyond that its bytes are
            // not checked.
            if (type == 0) {
                if (U16(b, e + 64) != 0 || U32(b, e + 68) != kNoStream || U32(b, e + 72) != kNoStream ||
                    U32(b, e + 76) != kNoStream)
                    return "unused directory entry " + std::to_string(id) + " not blank";
                continue;
            }
            if (!seen[id])
                return "directory entry " + std::to_string(id) + " not in the tree";
            uint16_t nameLen = U16(b, e + 64);
            // The name length is in bytes, including a two-byte zero terminator, and must be even
            // and at most 64, which allows 31 characters plus the terminator.
            if (nameLen < 2 || nameLen > 64 || nameLen % 2 || U16(b, e + nameLen - 2) != 0)
                return "directory entry " + std::to_string(id) + " name";
            if (uint8_t(b[e + 67]) > 1)
                return "directory entry " + std::to_string(id) + " colour";
            uint64_t size = major == 3 ? U64(b, e + 120) : U64(b, e + 120);
            if (major == 3 && size > 0x80000000ull)
                return "stream of " + std::to_string(size) + " bytes in version 3";
            if (type == 1) {
                if (U32(b, e + 116) != 0 || size != 0)
                    return "storage with a start or size";
                continue;
            }
            std::string name;
            // Keeps only the low byte of each UTF-16 unit and stops before the terminator, which
            // is enough to match an ASCII name such as "Workbook".
            for (size_t i = 0; i + 2 < nameLen; i += 2)
                name.push_back(char(U16(b, e + i)));
            // Streams at or above the 4096-byte cutoff, and the root's area, live in regular
            // sectors and get full chain checks. Smaller streams are only collected, to require a
            // small-stream table below.
            if (type == 5 || size >= 4096) {
                std::vector<uint32_t> chain;
                uint32_t start = U32(b, e + 116);
                // An empty root area with no start sector is valid and claims no sectors.
                if (size == 0 && type == 5 && start == kEndOfChain)
                    continue;
                if (!Chain(start, 'S', &chain))
                    return "stream " + name + ": " + m_error;
                // The chain must have exactly as many sectors as the size rounds up to: 700 bytes
                // in 512-byte sectors needs 2.
                if (chain.size() != (size + m_size - 1) / m_size)
                    return "stream " + name + ": " + std::to_string(chain.size()) + " sectors for " +
                           std::to_string(size) + " bytes";
                if (type == 2 && name == "Workbook")
                    workbook = size;
                if (type == 5)
                    m_miniArea = size;
            } else if (size > 0) {
                small.push_back({id, size});
            }
        }
        // The small-stream table.
        std::vector<uint32_t> miniFat;
        uint32_t miniStart = U32(b, 60), miniCount = U32(b, 64);
        // With no small-stream table, its start field must still read ENDOFCHAIN.
        if (miniCount == 0 && miniStart != kEndOfChain)
            return "no small-stream table but its start is " + Hex(miniStart);
        if (miniCount > 0) {
            if (!Chain(miniStart, 'M', &miniFat))
                return "small-stream table: " + m_error;
            if (miniFat.size() != miniCount)
                return "small-stream table length";
        }
        if (!small.empty() && miniCount == 0)
            return "small streams without a small-stream table";

        // Every sector: in one chain, or free.
        uint32_t freeSectors = 0;
        // This pass runs last, after every chain has claimed its sectors. An unclaimed sector is
        // valid only if the table marks it FREESECT.
        for (uint32_t s = 0; s < m_n; ++s) {
            if (m_owner[s] == 0) {
                if (m_fat[s] != kFreeSect)
                    return "sector " + std::to_string(s) + " in no chain but marked " + Hex(m_fat[s]);
                ++freeSectors;
            }
        }
        // Facts are written only when every check has passed; on any error the caller's struct is
        // left as it was.
        if (facts) {
            facts->sectors = m_n;
            facts->tableSectors = fatCount;
            facts->freeSectors = freeSectors;
            facts->coverage = m_fat.size();
            facts->workbookSize = workbook;
        }
        return "";
    }

  private:
    // Sector numbers count from just after the header, so in version 3, sector 2 starts at 512 + 2
    // * 512 = 1536.
    size_t Off(uint32_t s) const { return size_t(m_size) + size_t(s) * m_size; }
    bool Own(uint32_t s, char what)
    {
        // Any nonzero tag means another structure already claimed the sector. Both letters go into
        // the message.
        if (m_owner[s]) {
            m_error = "sector " + std::to_string(s) + " in two chains (" + m_owner[s] + " and " + what + ")";
            return false;
        }
        m_owner[s] = what;
        return true;
    }
    bool Chain(uint32_t start, char what, std::vector<uint32_t>* out)
    {
        // A chain that loops back on itself fails in Own when it reaches an already claimed
        // sector, so this loop cannot run forever.
        for (uint32_t s = start; s != kEndOfChain;) {
            if (s >= m_n) {
                m_error = "chain reaches " + Hex(s) + ", outside the file";
                return false;
            }
            if (!Own(s, what))
                return false;
            out->push_back(s);
            uint32_t v = m_fat[s];
            // Any special marker other than ENDOFCHAIN, such as FREESECT or FATSECT, inside a
            // chain ends the check.
            if (v > kMaxRegSect && v != kEndOfChain) {
                m_error = "chain sector " + std::to_string(s) + " marked " + Hex(v);
                return false;
            }
            s = v;
        }
        return true;
    }

    // Only a reference is held, so the bytes must outlive the Checker. CheckCfbBytes keeps it
    // within one call.
    const std::string& m_b;
    uint32_t m_size = 512, m_per = 128, m_n = 0;
    // One tag per sector: 0 for unclaimed, otherwise 'X', 'F', 'D', 'S' or 'M' for the structure
    // that owns it.
    std::vector<char> m_owner;
    std::vector<uint32_t> m_fat;
    uint64_t m_miniArea = 0;
    std::string m_error;
};

} // namespace

std::string CheckCfbBytes(const std::string& bytes, CfbFacts* facts)
{
    return Checker(bytes).Run(facts);
}

std::string CheckCfbFile(const std::string& path, CfbFacts* facts)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot open " + path;
    // The whole file is read into memory before any check is made.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return CheckCfbBytes(bytes, facts);
}
