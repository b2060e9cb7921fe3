#include "link/rec_thread.h"

#include <cstdint>

// Bytes off the line, cut into chunks as the receive loop reads them: the
// collector must stay within its buffer whatever arrives.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t pos = 0;
    while (pos < size) {
        size_t n = 1 + data[pos] % 100;
        ++pos;
        if (n > size - pos)
            n = size - pos;
        CollectReadingChars(data + pos, static_cast<int>(n));
        pos += n;
    }
    return 0;
}
