#include "link/port.h"

// Placeholder until the Linux port module lands.
bool SerialOpen(const char*) { return false; }
void SerialConfigure(int, int, int, int) {}
const unsigned char* SerialRead(int* count) { *count = 0; return nullptr; }
void SerialWrite(const unsigned char*, int) {}
void SerialClose() {}
unsigned char* HexTextToBytes(const char*, int* count) { *count = 0; return nullptr; }
