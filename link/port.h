#pragma once
// The one serial port of the program, as plain functions over state private
// to the port module. (Interface only; the Linux implementation lands in
// port_posix.cpp.)
//
// Calling order: SerialOpen; when it gives true, SerialConfigure at once;
// then any number of SerialRead (receive thread) and SerialWrite (either
// thread); then SerialClose. SerialOpen may come again at any time: it
// closes the open port first. None of these waits on the line.

// Opens the port named "COM1".."COM10" (or an absolute device path),
// exclusively. True when the port is open; false leaves no port open.
bool SerialOpen(const char* name);

// Sets baud rate, data bits, parity (0 none, 1 odd, 2 even, 3 mark,
// 4 space) and stop bits (0 one, 1 one and a half, 2 two). Reports nothing.
void SerialConfigure(int baudRate, int dataBits, int parity, int stopBits);

// Takes at most 100 bytes of what has arrived, at once. Returns them
// (followed by a NUL) and their count, or null with count 0. The bytes
// belong to the port module until the next SerialRead.
const unsigned char* SerialRead(int* count);

// Hands count bytes to the port and returns without waiting for the line.
// Does nothing without an open port or with null bytes.
void SerialWrite(const unsigned char* bytes, int count);

// Closes the open port, if any.
void SerialClose();

// Decodes pairs of ASCII digits/letters into bytes. A new[] buffer of count
// bytes that the caller delete[]s, or null with count 0 on failure.
unsigned char* HexTextToBytes(const char* text, int* count);
