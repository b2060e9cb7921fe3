#pragma once
// The receive loop's process-wide state: the print cycle counter and the
// reading buffer. Both live from program start to exit and are never reset
// by connect or disconnect, so a later connection goes on where the last
// one stopped. Only one receive loop at a time uses them (see
// WaitForReceiveLoopEnd in rec_thread.h); they take no lock.

// The balance's print command: ESC "P" CR LF.
extern const unsigned char kPrintCommand[4];

// One cycle's print rule. With printTicks <= 0 the counter is left alone and
// the result is false. Otherwise true when the counter has passed printTicks
// (the counter restarts at 1), else the counter grows by 1 and the result is
// false. So a command goes out every printTicks + 1 cycles.
bool PrintCommandDue(int printTicks);

// Collects the reading characters (+ - . 0-9) among the bytes up to and
// including the first LF of the n bytes at data; *used gets how many bytes
// that was (n when there is no LF). Every LF ends the reading collected
// since the previous one, whichever chunks it came in: when characters were
// collected, the result is that reading, NUL-terminated and valid until the
// next call, and the buffer is empty again; otherwise null. The buffer holds
// at most 19: the 20th character since the last completed reading starts it
// again at index 0. Call it until the chunk is used up, as one chunk can end
// several readings. With null data or n <= 0, nothing happens and *used is 0.
const char* CollectReadingChars(const unsigned char* data, int n, int* used);
