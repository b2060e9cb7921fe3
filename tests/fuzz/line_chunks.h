#pragma once
#include <cstddef>
#include <cstdint>

// Cuts a fuzz input into the chunks a receive loop hands over: each chunk's
// first byte gives its length (1 to 100, as one read takes at most 100
// bytes), the bytes after it are the chunk. An empty tail ends the input,
// since the loop never hands over an empty read.
template <typename OnChunk>
void ForEachLineChunk(const uint8_t* data, size_t size, OnChunk&& onChunk)
{
    size_t pos = 0;
    while (pos < size) {
        size_t n = 1 + data[pos] % 100;
        ++pos;
        if (n > size - pos)
            n = size - pos;
        if (n == 0)
            return;
        onChunk(data + pos, n);
        pos += n;
    }
}
