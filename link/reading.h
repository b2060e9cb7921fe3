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

// Appends the reading characters (+ - . 0-9) among n bytes to the reading
// buffer. It holds at most 19: the 20th character since the last completed
// reading starts it again at index 0.
void CollectReadingChars(const unsigned char* data, int n);

// Called after CollectReadingChars for the same chunk. When the chunk's last
// byte is LF and characters were collected: terminates the reading, empties
// the buffer for the next one and returns the reading (valid until the next
// CollectReadingChars). Otherwise null.
const char* TakeCompletedReading(const unsigned char* data, int n);
