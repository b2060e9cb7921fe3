#pragma once
// A strict check of a compound document (MS-CFB, version 3 or 4), written
// from the format's published rules alone and sharing no code with the
// layer it checks: the header's fields, the table's extension chain, the
// directory, and that every sector of the file is covered by the table and
// lies in exactly one chain (a stream, the directory, the small-stream
// table and area, the table's own sectors marked FATSECT, its extension's
// marked DIFSECT) or is marked FREESECT, with nothing but FREESECT past the
// end and a file of whole sectors.
#include <cstdint>
#include <string>

struct CfbFacts {
    uint32_t sectors = 0;      // after the header
    uint32_t tableSectors = 0; // FAT sectors
    uint32_t freeSectors = 0;  // inside the file, marked FREESECT
    uint64_t coverage = 0;     // sectors the table covers
    uint64_t workbookSize = 0; // size of the "Workbook" stream, if there is one
};

// Empty when the bytes are a strictly valid compound document; else what
// is wrong first.
std::string CheckCfbBytes(const std::string& bytes, CfbFacts* facts = nullptr);
// The same for a file.
std::string CheckCfbFile(const std::string& path, CfbFacts* facts = nullptr);
