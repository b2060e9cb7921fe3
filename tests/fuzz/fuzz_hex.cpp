#include "link/port.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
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
        FUZZ_CHECK(count == 0, "no bytes but a count");
    } else {
        FUZZ_CHECK(len % 2 == 0 && count == static_cast<int>(len / 2), "bytes from text of the wrong length");
        delete[] bytes;
    }
    return 0;
}
