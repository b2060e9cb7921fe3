/*
 * Keeps the print-cycle counter and the partial reading in file-scope state between calls, so a
 * reading split across chunks is finished by whichever later call meets its LF.
 */
#include "link/reading.h"

const unsigned char kPrintCommand[4] = {0x1B, 0x50, 0x0D, 0x0A};

namespace {
int g_printCycle = 0;
char g_readingBuf[20];
int g_readingLen = 0;

bool IsReadingChar(unsigned char c)
{
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}
} // namespace

bool PrintCommandDue(int printTicks)
{
    if (printTicks <= 0)
        return false;
    if (g_printCycle > printTicks) {
        g_printCycle = 1;
        return true;
    }
    ++g_printCycle;
    return false;
}

const char* CollectReadingChars(const unsigned char* data, int n, int* used)
{
    *used = 0;
    if (data == nullptr || n <= 0)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = data[i];
        if (c == 0x0A) {
            *used = i + 1;
            if (g_readingLen == 0)
                return nullptr;
            g_readingBuf[g_readingLen] = '\0';
            g_readingLen = 0;
            return g_readingBuf;
        }
        if (!IsReadingChar(c))
            continue;
        // With 19 characters held, index 19 stays free for the NUL written at LF; the next
        // character starts over at index 0.
        if (g_readingLen > 18)
            g_readingLen = 0;
        g_readingBuf[g_readingLen++] = static_cast<char>(c);
    }
    *used = n;
    return nullptr;
}
