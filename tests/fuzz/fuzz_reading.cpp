#include "link/rec_thread.h"
#include "tests/fuzz/line_chunks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Bytes off the line, cut into chunks as the receive loop reads them, and
// each chunk taken apart as the loop does. The collector must stay within
// its buffer, make progress on every call, and give at each LF exactly what
// the rule says: the last ((k - 1) mod 19) + 1 of the k reading characters
// since the previous LF, or nothing when k is 0.
namespace {

bool IsReadingChar(unsigned char c)
{
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The buffer is process-wide: begin each input with an empty one.
    const unsigned char lf = '\n';
    int used = 0;
    CollectReadingChars(&lf, 1, &used);

    std::string line; // reading characters since the last LF
    ForEachLineChunk(data, size, [&](const unsigned char* chunk, size_t size) {
        const int n = static_cast<int>(size);
        for (int at = 0; at < n; at += used) {
            const char* reading = CollectReadingChars(chunk + at, n - at, &used);
            Check(used >= 1 && used <= n - at);
            const unsigned char* taken = chunk + at;
            const void* lfAt = std::memchr(taken, '\n', static_cast<size_t>(n - at));
            // Up to and including the first LF, or all that is left.
            Check(lfAt ? used == static_cast<const unsigned char*>(lfAt) - taken + 1 : used == n - at);
            for (int i = 0; i < used; ++i)
                if (IsReadingChar(taken[i]))
                    line += static_cast<char>(taken[i]);
            if (!lfAt) {
                Check(reading == nullptr);
                continue;
            }
            if (line.empty()) {
                Check(reading == nullptr);
                continue;
            }
            Check(reading != nullptr);
            const size_t len = std::strlen(reading);
            Check(len >= 1 && len <= 19);
            for (size_t i = 0; i < len; ++i)
                Check(IsReadingChar(static_cast<unsigned char>(reading[i])));
            const size_t keep = (line.size() - 1) % 19 + 1;
            Check(line.compare(line.size() - keep, keep, reading) == 0 && len == keep);
            line.clear();
        }
    });
    return 0;
}
