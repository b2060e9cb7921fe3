/*
 * Builds the shared string table one string at a time: each new string is encoded straight into
 * the SST record, or into a CONTINUE record once the current one would overflow, and its offsets
 * are remembered. Write copies those bytes, patches the two counts into the SST header and builds
 * the EXTSST index from the remembered offsets, so Size must match what Write appends.
 */
#include "excel/shared_strings.h"

using namespace biff;

SharedStrings::SharedStrings()
{
    m_lastRecord = BeginRecord(m_records, kSst);
    Put32(m_records, 0); // total uses and unique strings, filled in by Write
    Put32(m_records, 0);
    EndRecord(m_records, m_lastRecord);
}

uint32_t SharedStrings::Use(const std::u16string& text)
{
    ++m_uses;
    std::u16string s = text.substr(0, kMaxLength);
    auto found = m_index.find(s);
    if (found != m_index.end())
        return found->second;

    // Encoded size: a 2-byte length and a flag byte, then one byte per unit when all fit in eight
    // bits, else two; five wide units cost 13 bytes.
    size_t size = 3 + s.size() * (FitsEightBit(s) ? 1 : 2);
    // Payload already in the record being filled; a string that would push it past kMaxPayload
    // opens a CONTINUE record, so no string is split.
    if (m_records.size() - m_lastRecord - kHeaderSize + size > kMaxPayload)
        m_lastRecord = BeginRecord(m_records, kContinue);

    m_stringAt.push_back(uint32_t(m_records.size()));
    m_recordOf.push_back(uint32_t(m_lastRecord));
    Put16(m_records, uint16_t(s.size()));
    PutStringChars(m_records, s);
    EndRecord(m_records, m_lastRecord);

    uint32_t index = uint32_t(m_strings.size());
    m_strings.push_back(s);
    m_index.emplace(std::move(s), index);
    return index;
}

// Excel's own choice: about 128 buckets at most, never fewer than 8 strings each.
uint16_t SharedStrings::BucketSize() const
{
    size_t size = m_strings.size() / 128 + 1;
    return uint16_t(size < 8 ? 8 : size);
}

size_t SharedStrings::Size() const
{
    // Two strings give one bucket of 8, so Size is the records plus EXTSST's header, its 2-byte
    // bucket size and 8 bytes.
    size_t buckets = (m_strings.size() + BucketSize() - 1) / BucketSize();
    return m_records.size() + kHeaderSize + 2 + 8 * buckets;
}

void SharedStrings::Write(Bytes& out, size_t streamOffset) const
{
    size_t start = out.size();
    out.insert(out.end(), m_records.begin(), m_records.end());
    // Both counts sit just after the SST record's header.
    Set32(out, start + 4, m_uses);
    Set32(out, start + 8, uint32_t(m_strings.size()));

    size_t r = BeginRecord(out, kExtSst);
    uint16_t bucket = BucketSize();
    Put16(out, bucket);
    for (size_t i = 0; i < m_strings.size(); i += bucket) {
        Put32(out, uint32_t(streamOffset + m_stringAt[i]));
        // Offset of the bucket's first string within its own record, record header included.
        Put16(out, uint16_t(m_stringAt[i] - m_recordOf[i]));
        Put16(out, 0);
    }
    EndRecord(out, r);
}
