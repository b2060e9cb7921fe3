// The Workbook stream's layout held to what the layer needs of it: a sheet
// is started without moving any other (the globals keep a placeholder for
// every later sheet's BOUNDSHEET, which every reader skips), and the last
// sheet is appended to only when every record of it is one the layer wrote.
// Files are looked at from outside: the compound document is walked here
// from its public rules, not through the layer's reader.
#include "excel/biff_records.h"
#include "excel/bulk.h"
#include "excel/examine.h"
#include "excel/excel.h"
#include "excel/sheet_layout.h"
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

uint16_t Get16(const std::string& b, size_t at) { return biff::Get16(reinterpret_cast<const uint8_t*>(&b[at])); }
uint32_t Get32(const std::string& b, size_t at) { return biff::Get32(reinterpret_cast<const uint8_t*>(&b[at])); }
void Set16(std::string& b, size_t at, uint16_t v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}
void Set32(std::string& b, size_t at, uint32_t v)
{
    Set16(b, at, uint16_t(v));
    Set16(b, at + 2, uint16_t(v >> 16));
}

// The "Workbook" stream of a compound document (version 3, 512-byte
// sectors): where each of its sectors lies in the file, and where its
// directory entry is.
struct StreamMap {
    std::vector<uint64_t> sectorAt;
    uint64_t size = 0;
    uint64_t entryAt = 0;

    bool Read(const std::string& file)
    {
        constexpr uint32_t kEnd = 0xFFFFFFFE;
        auto sector = [](uint32_t s) { return 512 + uint64_t(s) * 512; };
        if (file.size() < 1024)
            return false;
        std::vector<uint32_t> fatSectors;
        const uint32_t fatCount = Get32(file, 44);
        for (uint32_t i = 0; i < 109 && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(Get32(file, 76 + 4 * i));
        for (uint32_t d = Get32(file, 68); fatSectors.size() < fatCount && d != kEnd;) {
            for (uint32_t k = 0; k < 127 && fatSectors.size() < fatCount; ++k)
                fatSectors.push_back(Get32(file, size_t(sector(d) + 4 * k)));
            d = Get32(file, size_t(sector(d) + 508));
        }
        auto next = [&](uint32_t s) -> uint32_t {
            const uint64_t at = sector(fatSectors.at(s / 128)) + 4 * (s % 128);
            return at + 4 <= file.size() ? Get32(file, size_t(at)) : kEnd;
        };
        for (uint32_t d = Get32(file, 48); d != kEnd && sector(d) + 512 <= file.size(); d = next(d)) {
            for (uint64_t e = sector(d); e < sector(d) + 512; e += 128) {
                static const char16_t kName[] = u"Workbook";
                bool named = Get16(file, size_t(e + 64)) == sizeof kName && file[size_t(e + 66)] == 2;
                for (size_t i = 0; named && i < 8; ++i)
                    named = Get16(file, size_t(e + 2 * i)) == kName[i];
                if (!named)
                    continue;
                entryAt = e;
                size = Get32(file, size_t(e + 120));
                for (uint32_t s = Get32(file, size_t(e + 116)); s != kEnd && sectorAt.size() * 512 < size; s = next(s))
                    sectorAt.push_back(sector(s));
                return sectorAt.size() == (size + 511) / 512;
            }
        }
        return false;
    }
    std::string Stream(const std::string& file) const
    {
        std::string out;
        for (uint64_t at : sectorAt)
            out += file.substr(size_t(at), 512);
        return out.substr(0, size_t(size));
    }
    // Writes the changed stream's bytes back into the file's copy.
    void Put(std::string& file, const std::string& stream) const
    {
        for (size_t k = 0; k < sectorAt.size(); ++k)
            file.replace(size_t(sectorAt[k]), std::min<size_t>(512, stream.size() - 512 * k), stream, 512 * k,
                         std::min<size_t>(512, stream.size() - 512 * k));
    }
};

struct Record {
    size_t at;
    uint16_t type;
    size_t length;
};

// The records from at up to and including the next EOF.
std::vector<Record> RecordsFrom(const std::string& stream, size_t at)
{
    std::vector<Record> out;
    while (at + 4 <= stream.size()) {
        Record r{at, Get16(stream, at), Get16(stream, at + 2)};
        out.push_back(r);
        at += 4 + r.length;
        if (r.type == biff::kEof)
            break;
    }
    return out;
}

// The globals' BOUNDSHEET offsets and placeholder count of the file at path.
struct Globals {
    bool ok = false;
    std::vector<uint32_t> sheets;
    size_t placeholders = 0;
    size_t foreign = 0; // any other record between the BOUNDSHEETs and the SST
};

Globals GlobalsOf(const std::string& path)
{
    const std::string file = ReadFileBytes(path);
    StreamMap map;
    Globals g;
    if (!map.Read(file))
        return g;
    const std::string stream = map.Stream(file);
    bool afterSheets = false;
    for (const Record& r : RecordsFrom(stream, 0)) {
        if (r.type == biff::kBoundSheet)
            g.sheets.push_back(Get32(stream, r.at + 4));
        else if (r.type == biff::kPlaceholder)
            ++g.placeholders;
        else if (r.type == biff::kSst)
            break;
        else if (afterSheets)
            ++g.foreign;
        afterSheets = afterSheets || r.type == biff::kBoundSheet;
    }
    g.ok = true;
    return g;
}

// /proc/self/io's write_bytes: what this process sent towards storage.
long long WrittenSoFar()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = -1;
    while (in >> key >> value)
        if (key == "write_bytes:")
            return value;
    return -1;
}

// 512-byte sectors that differ between two versions of a file.
size_t SectorsChanged(const std::string& before, const std::string& after)
{
    size_t changed = 0;
    for (size_t at = 0; at < std::max(before.size(), after.size()); at += 512)
        if (at >= before.size() || at >= after.size() || before.compare(at, 512, after, at, 512) != 0)
            ++changed;
    return changed;
}

// Readings k = 1, 2, ...: mostly decimals, every 7th a text, every 11th a
// text beyond Latin-1.
std::string MixedReading(int k)
{
    if (k % 11 == 0)
        return "\xE5\x85\x8B " + std::to_string(k);
    if (k % 7 == 0)
        return "t" + std::to_string(k);
    return std::to_string(k) + ".5";
}

std::vector<std::string> MixedReadings(int from, int to)
{
    std::vector<std::string> v;
    for (int k = from; k <= to; ++k)
        v.push_back(MixedReading(k));
    return v;
}

// As xlrd shows the readings: numbers as Python's repr prints them.
std::vector<std::string> Shown(const std::vector<std::string>& readings)
{
    std::vector<std::string> v;
    for (const std::string& r : readings) {
        char* end = nullptr;
        const double d = std::strtod(r.c_str(), &end);
        if (r.empty() || *end != '\0') {
            v.push_back(r);
            continue;
        }
        char text[64];
        if (d == std::floor(d) && std::fabs(d) < 1e16) {
            std::snprintf(text, sizeof text, "%.0f.0", d);
        } else {
            for (int p = 1; p <= 17; ++p) {
                std::snprintf(text, sizeof text, "%.*g", p, d);
                if (std::strtod(text, nullptr) == d)
                    break;
            }
        }
        v.push_back(text);
    }
    return v;
}

void AppendMany(const std::string& path, const std::vector<std::string>& readings)
{
    ASSERT_EQ(ExcelAppendMany(path.c_str(), readings, 1767225600), 0) << path;
}

// The sample file as data.xls in dir (unpacked when stored compressed).
std::string CopySample(const ScratchDir& dir, const std::string& name)
{
    const std::string path = dir.File("data.xls");
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
        ProcessResult r = RunProcess({"/bin/gzip", "-dc", DataPath(name)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        WriteFileBytes(path, r.out);
    } else {
        WriteFileBytes(path, ReadFileBytes(DataPath(name)));
    }
    return path;
}

} // namespace

// The stream can hold no more sheets than the globals have room for, and
// that room is there from the first reading on.
TEST(SheetSlots, RoomForAsManySheetsAsTheStreamCanHold)
{
    const size_t max = layout::MaxSheets();
    std::printf("sheet slots: %zu, globals %zu bytes\n", max, layout::GlobalsSize(1));
    // A full sheet of the shortest rows (a date-time and an empty text) is
    // 2,031,693 bytes: one sheet more would not fit in 0x80000000 bytes.
    const uint64_t smallestFull = layout::kSheetStartSize + 65535ull * (18 + 13) + layout::kTailSize;
    EXPECT_LE(layout::GlobalsSize(max) + (max - 1) * smallestFull + layout::kSheetStartSize + layout::kTailSize,
              layout::kMaxStreamSize);
    EXPECT_GT(layout::GlobalsSize(max + 1) + max * smallestFull + layout::kSheetStartSize + layout::kTailSize,
              layout::kMaxStreamSize);

    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    AppendMany(path, {"1.5"});
    Globals g = GlobalsOf(path);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.sheets.size(), 1u);
    EXPECT_EQ(g.placeholders, max - 1);
    EXPECT_EQ(g.foreign, 0u);
}

// Files with placeholders, as each reader sees them: exactly the real
// sheets with their names, rows, values and types; xlrd logs nothing.
TEST(SheetSlots, EveryReaderSeesExactlyTheRealSheets)
{
    struct Case {
        const char* what;
        int many;                       // readings saved in one commit first
        std::vector<std::string> after; // then one ExcelWrite each
        size_t sheets;
    };
    const Case cases[] = {
        {"one sheet", 20, {"7.25", "text"}, 1},
        {"a sheet just started", 65535, {"-1.50"}, 2},
        {"three sheets", 2 * 65535 - 1, {"last of 2", "first of 3", "\xE6\x96\xB0"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        std::vector<std::string> all = MixedReadings(1, c.many);
        AppendMany(path, all);
        ASSERT_EQ(ExcelOpen(path.c_str()), 0);
        for (const std::string& r : c.after)
            ASSERT_EQ(ExcelWrite(r.c_str()), 0) << r;
        ExcelOpen(nullptr);
        all.insert(all.end(), c.after.begin(), c.after.end());

        Globals g = GlobalsOf(path);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.sheets.size(), c.sheets);
        EXPECT_EQ(g.placeholders, layout::MaxSheets() - c.sheets);
        XlsBook book;
        EXPECT_EQ(CheckWithReaders(path, &book), "");
        ASSERT_TRUE(book.ok) << book.error;
        EXPECT_EQ(book.warnings, "");
        ASSERT_EQ(book.sheets.size(), c.sheets);
        for (size_t s = 0; s < c.sheets; ++s) {
            EXPECT_EQ(book.sheets[s].name, s == 0 ? "Readings" : "Readings " + std::to_string(s + 1));
            EXPECT_EQ(book.sheets[s].cells[0][0].value, "Time");
            EXPECT_EQ(book.sheets[s].cells[0][1].value, "Reading");
            EXPECT_EQ(book.sheets[s].rows, s + 1 < c.sheets ? 65536 : int(all.size() - 65535 * s + 1));
        }
        EXPECT_TRUE(ReadingColumn(book) == Shown(all)) << "readings differ";
        const XlsSheet& last = book.sheets.back();
        EXPECT_EQ(last.cells[size_t(last.rows - 1)][0].type, "date");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
    }
}

// The reading that starts sheet 2, and the one that starts sheet 3, write
// what any reading writes: a few sectors, no copy of the stream. Figures
// are printed; the bound is a byte count, not a time.
TEST(SheetSlots, ReadingThatStartsASheetWritesLittleAndCopiesNothing)
{
    constexpr long long kBound = 64 * 1024;
    for (int full : {1, 2}) {
        SCOPED_TRACE(full);
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        std::vector<std::string> readings;
        for (int k = 1; k <= 65535 * full; ++k)
            readings.push_back(std::to_string(k));
        AppendMany(path, readings);
        ASSERT_EQ(ExcelOpen(path.c_str()), 0);
        const std::string before = ReadFileBytes(path);

        const long long written0 = WrittenSoFar();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(ExcelWrite("starts a sheet"), 0);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const long long written = WrittenSoFar() - written0;
        const std::string after = ReadFileBytes(path);
        ASSERT_EQ(ExcelWrite("next"), 0);
        ExcelOpen(nullptr);

        const size_t sectors = SectorsChanged(before, after);
        std::printf("reading that starts sheet %d of a %zu-byte file: %.2f ms, write_bytes %lld, %zu sectors "
                    "changed, file grew %zd bytes\n",
                    full + 1, before.size(), ms, written, sectors, ssize_t(after.size() - before.size()));
        if (written0 >= 0) {
            EXPECT_LE(written, kBound);
        }
        EXPECT_LE(sectors * 512, size_t(kBound));
        EXPECT_LE(after.size(), before.size() + size_t(kBound));

        XlsBook book = ReadWithXlrd(path);
        ASSERT_TRUE(book.ok) << book.error;
        ASSERT_EQ(book.sheets.size(), size_t(full + 1));
        EXPECT_EQ(ReadingColumn(book.sheets.back()), (std::vector<std::string>{"starts a sheet", "next"}));
        EXPECT_EQ(book.sheets[size_t(full - 1)].cells[65535][1].value, std::to_string(65535 * full) + ".0");
    }
}

// With about 1 MB free beside a file of a full sheet, saving goes on past
// reading 65,536: the new sheet needs room for its rows, not for a copy of
// the file. Needs root to mount a small tmpfs.
TEST(SheetSlots, NearlyFullDiskSavesPastTheSheetEnd)
{
    ScratchDir dir;
    const std::string disk = dir.File("disk");
    mkdir(disk.c_str(), 0755);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); needs root";
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{disk};

    const std::string path = disk + "/data.xls";
    std::vector<std::string> readings;
    for (int k = 1; k <= 65500; ++k)
        readings.push_back(std::to_string(k));
    AppendMany(path, readings);
    // Fill the disk up to about 1 MB.
    {
        struct statvfs fs {};
        ASSERT_EQ(statvfs(disk.c_str(), &fs), 0);
        const long long free = (long long)fs.f_bavail * (long long)fs.f_frsize;
        const long long fill = free - (1 << 20);
        ASSERT_GT(fill, 0);
        WriteFileBytes(disk + "/filler", std::string(size_t(fill), 'f'));
        ASSERT_EQ(statvfs(disk.c_str(), &fs), 0);
        std::printf("data.xls %lld bytes, %lld bytes free\n", (long long)ReadFileBytes(path).size(),
                    (long long)fs.f_bavail * (long long)fs.f_frsize);
    }
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    for (int k = 65501; k <= 65700; ++k) {
        ASSERT_EQ(ExcelWrite(std::to_string(k).c_str()), 0) << "reading " << k;
        readings.push_back(std::to_string(k));
    }
    ExcelOpen(nullptr);

    XlsBook book;
    EXPECT_EQ(CheckWithReaders(path, &book), "");
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].rows, 65536);
    EXPECT_TRUE(ReadingColumn(book) == Shown(readings)) << "readings differ";
}

// Workbooks without placeholders, of the earlier layout and of the layout
// before placeholders, are continued in the same file: laid out anew once,
// at their first new reading, every row kept; from then on a reading is
// appended in place like in any other file.
TEST(SheetSlots, FilesWithoutPlaceholdersAreConvertedOnceThenAppendedInPlace)
{
    struct Sample {
        const char* name;
        size_t sheets;
        bool readers; // also compared in the three readers (the earlier ones are elsewhere)
    };
    const Sample samples[] = {
        {"noslots-numbers-text.xls", 1, true},   {"noslots-two-sheets.xls.gz", 2, true},
        {"earlier-header-only.xls", 1, false},   {"earlier-numbers-text.xls", 1, false},
        {"earlier-two-sheets.xls.gz", 2, false},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        ScratchDir dir;
        const std::string path = CopySample(dir, s.name);
        const WorkbookKind kind = ExamineWorkbookFile(path.c_str());
        EXPECT_TRUE(kind == WorkbookKind::Own || kind == WorkbookKind::EarlierOwn);
        Globals g = GlobalsOf(path);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.placeholders, 0u);
        XlsBook before = ReadWithXlrd(path);
        ASSERT_TRUE(before.ok) << before.error;

        ProcessResult r = RunProcess({WriterPath(), path, "+7.25", "\xE6\x96\xB0"}, 120000);
        EXPECT_EQ(r.out, "0\n0\n0\n");
        EXPECT_EQ(r.err, "");
        g = GlobalsOf(path);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.sheets.size(), s.sheets);
        EXPECT_EQ(g.placeholders, layout::MaxSheets() - s.sheets);
        EXPECT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own);

        XlsBook after;
        if (s.readers) {
            EXPECT_EQ(CheckWithReaders(path, &after), "");
        } else {
            after = ReadWithXlrd(path);
        }
        ASSERT_TRUE(after.ok) << after.error;
        ASSERT_EQ(after.sheets.size(), s.sheets);
        std::vector<std::string> expected = ReadingColumn(before);
        expected.push_back("7.25");
        expected.push_back("\xE6\x96\xB0");
        EXPECT_TRUE(ReadingColumn(after) == expected) << "readings differ";
        for (size_t sh = 0; sh < s.sheets; ++sh)
            for (int row = 1; row < before.sheets[sh].rows; ++row)
                ASSERT_EQ(after.sheets[sh].cells[size_t(row)][0].value, before.sheets[sh].cells[size_t(row)][0].value)
                    << "time of sheet " << sh << " row " << row;

        // Converted: the next reading changes a few sectors.
        const std::string was = ReadFileBytes(path);
        ASSERT_EQ(ExcelOpen(path.c_str()), 0);
        const long long written0 = WrittenSoFar();
        ASSERT_EQ(ExcelWrite("8"), 0);
        const long long written = WrittenSoFar() - written0;
        ExcelOpen(nullptr);
        const std::string now = ReadFileBytes(path);
        if (written0 >= 0) {
            EXPECT_LE(written, 64 * 1024);
        }
        EXPECT_LE(SectorsChanged(was, now), 32u);
        EXPECT_EQ(ReadingColumn(ReadWithXlrd(path)).back(), "8.0");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
    }
}

// The last sheet is checked record by record before anything is appended:
// a file whose last sheet is not what the layer wrote is not ours. It is
// left byte for byte as it is, and the readings go to data-1.xls.
TEST(LastSheet, TamperedFilesAreNotOursAndLeftAsTheyAre)
{
    // 300 readings, numbers and texts, in one sheet.
    ScratchDir source;
    const std::string made = source.File("made.xls");
    AppendMany(made, MixedReadings(1, 300));
    const std::string original = ReadFileBytes(made);
    StreamMap map;
    ASSERT_TRUE(map.Read(original));
    const std::string stream = map.Stream(original);
    const Globals g = GlobalsOf(made);
    ASSERT_EQ(g.sheets.size(), 1u);
    const std::vector<Record> sheet = RecordsFrom(stream, g.sheets[0]);
    // sheet: BOF, COLINFO, DIMENSIONS, two LABELSST, then two cells a row.
    ASSERT_EQ(sheet.size(), 5 + 2 * 300 + 2u);
    ASSERT_EQ(sheet[2].type, biff::kDimensions);
    auto cell = [&](int row, int col) { return sheet[size_t(5 + 2 * (row - 1) + col)]; };
    const size_t rowsAt = sheet[2].at + 8;
    ASSERT_EQ(Get32(stream, rowsAt), 301u);
    const Record number = cell(299, 1), label = cell(297, 1), windowRecord = sheet[sheet.size() - 2];
    ASSERT_EQ(number.type, biff::kNumber);
    ASSERT_EQ(label.type, biff::kLabel);
    ASSERT_EQ(windowRecord.type, biff::kWindow2);

    struct Case {
        const char* what;
        std::function<void(std::string& stream)> change; // null: the stream's size is cut instead
        bool ours;
    };
    const Case cases[] = {
        {"untouched", [](std::string&) {}, true},
        {"row count lowered by 3", [&](std::string& s) { Set32(s, rowsAt, 298); }, false},
        {"row count raised by 1", [&](std::string& s) { Set32(s, rowsAt, 302); }, false},
        {"a NUMBER turned into an RK", [&](std::string& s) { Set16(s, number.at, 0x027E); }, false},
        {"a LABEL turned into a LABELSST", [&](std::string& s) { Set16(s, label.at, biff::kLabelSst); }, false},
        {"two rows out of order",
         [&](std::string& s) {
             for (int col : {0, 1}) {
                 Set16(s, cell(150, col).at + 4, 151);
                 Set16(s, cell(151, col).at + 4, 150);
             }
         },
         false},
        {"a reading in column C", [&](std::string& s) { Set16(s, number.at + 6, 2); }, false},
        {"a time in column B", [&](std::string& s) { Set16(s, cell(100, 0).at + 6, 1); }, false},
        {"a time without its date-time format", [&](std::string& s) { Set16(s, cell(10, 0).at + 8, 15); }, false},
        {"a reading in the date-time format", [&](std::string& s) { Set16(s, number.at + 8, biff::kXfDateTime); },
         false},
        {"a number that is not a number",
         [&](std::string& s) {
             // A quiet NaN: 00 00 00 00 00 00 F8 7F.
             for (size_t i = 0; i < 8; ++i)
                 s[number.at + 10 + i] = char(i == 6 ? 0xF8 : i == 7 ? 0x7F : 0);
         },
         false},
        {"a text one character longer than its record",
         [&](std::string& s) { Set16(s, label.at + 10, uint16_t(Get16(s, label.at + 10) + 1)); }, false},
        {"the sheet shown as another sheet's", [&](std::string& s) { Set16(s, windowRecord.at + 4, 0x00B6); },
         false},
        {"its end cut off", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = original;
        if (c.change) {
            std::string changed = stream;
            c.change(changed);
            map.Put(file, changed);
        } else {
            // The stream 4 bytes shorter, within its last sector: no EOF.
            ASSERT_NE(map.size % 512, 0u);
            ASSERT_GT(map.size % 512, 4u);
            Set32(file, size_t(map.entryAt + 120), uint32_t(map.size - 4));
        }
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        WriteFileBytes(path, file);
        EXPECT_EQ(ExamineWorkbookFile(path.c_str()), c.ours ? WorkbookKind::Own : WorkbookKind::Foreign);
        ProcessResult r = RunProcess({WriterPath(), path, "1.5", "abc"}, 60000);
        EXPECT_EQ(r.out, "0\n0\n0\n");
        if (c.ours) {
            EXPECT_EQ(r.err, "");
            XlsBook book = ReadWithXlrd(path);
            ASSERT_TRUE(book.ok) << book.error;
            EXPECT_EQ(ReadingColumn(book).size(), 302u);
            continue;
        }
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("data-1.xls"), std::string::npos) << r.err;
        EXPECT_TRUE(ReadFileBytes(path) == file) << "changed";
        XlsBook other = ReadWithXlrd(dir.File("data-1.xls"));
        ASSERT_TRUE(other.ok) << other.error;
        EXPECT_EQ(ReadingColumn(other), (std::vector<std::string>{"1.5", "abc"}));
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data-1.xls", "data.xls"}));
    }
}
