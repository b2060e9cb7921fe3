#include "link/rec_thread.h"
#include "tests/fuzz/line_chunks.h"

#include <cstdint>

// Bytes off the line, cut into chunks as the receive loop reads them: the
// collector must stay within its buffer whatever arrives.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ForEachLineChunk(data, size,
                     [](const unsigned char* chunk, size_t n) { CollectReadingChars(chunk, static_cast<int>(n)); });
    return 0;
}
