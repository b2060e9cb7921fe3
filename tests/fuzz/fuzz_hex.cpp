#include "link/port.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Typed send text: any bytes, as the send box hands them over (NUL-ended).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    int count = -1;
    unsigned char* bytes = HexTextToBytes(text.c_str(), &count);
    const size_t len = std::strlen(text.c_str());
    if (bytes == nullptr) {
        if (count != 0)
            std::abort();
    } else {
        if (len % 2 != 0 || count != static_cast<int>(len / 2))
            std::abort();
        delete[] bytes;
    }
    return 0;
}
