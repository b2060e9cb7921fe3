#pragma once
// The workbook's shared string table: the SST record with its CONTINUE
// records and the EXTSST index, kept encoded so that a new string costs only
// its own bytes. Text cells refer to a string by its index (LABELSST).
#include "excel/biff_records.h"

#include <string>
#include <unordered_map>
#include <vector>

class SharedStrings {
public:
    // Longest string stored, in UTF-16 units: a string never has to be split
    // across two records (Excel's own cell limit is 32,767).
    static constexpr size_t kMaxLength = 4000;

    SharedStrings();
    // Index of the string (added when new; cut to kMaxLength) and one more
    // use counted for the SST header.
    uint32_t Use(const std::u16string& text);
    size_t Count() const { return m_strings.size(); }
    const std::u16string& At(size_t i) const { return m_strings[i]; }
    uint32_t Uses() const { return m_uses; }
    void SetUses(uint32_t uses) { m_uses = uses; }

    // Bytes that Write appends.
    size_t Size() const;
    // Appends SST, its CONTINUE records and EXTSST; streamOffset is where in
    // the stream the first of them begins.
    void Write(biff::Bytes& out, size_t streamOffset) const;

private:
    uint16_t BucketSize() const;

    biff::Bytes m_records;     // SST and CONTINUE records, counts left at 0
    size_t m_lastRecord = 0;   // offset of the record being filled
    std::vector<uint32_t> m_stringAt; // offset of each string in m_records
    std::vector<uint32_t> m_recordOf; // offset of its record in m_records
    std::vector<std::u16string> m_strings;
    std::unordered_map<std::u16string, uint32_t> m_index;
    uint32_t m_uses = 0;
};
