#pragma once
// The one serial port of the program, as plain functions over state private
// to the port module, and the hexadecimal text decoder of the send box.
//
// How this works. SerialOpen resolves "COM1".."COM10" to the link
// <exe dir>/config/COMn when it exists (any serial device: a USB adapter,
// a pseudo-terminal), else to /dev/ttyS0../dev/ttyS9; an absolute path is
// opened as it stands. The device is opened non-blocking and held
// exclusively (flock plus TIOCEXCL). SerialConfigure puts it in raw mode
// with the four line parameters. Reads take what the driver already holds.
// Writes go into a queue that a writer thread of the open port drains in
// order, waiting for the line so that no caller does; a write not finished
// 50 ms x n + 2000 ms after its call (n bytes) is dropped, as a Windows
// write time-out would. Open and close are serialised with reads and
// writes, so a call racing a close sees either the old port or none, never
// a closed or reused descriptor.
//
// Calling order: SerialOpen; when it gives true, SerialConfigure at once;
// then any number of SerialRead (receive thread only) and SerialWrite (any
// thread); then SerialClose. SerialOpen may come again at any time. None of
// these waits on the line, and none throws.

// Closes the open port, then opens the named one exclusively. True when it
// is open; false (no such terminal device, held by another opener) leaves
// no port open.
bool SerialOpen(const char* name);

// After a SerialOpen that gave false: one line (no line end) naming the
// port, its device (a COMn link with its target) and the system's reason,
// e.g. "COM1: cannot open /dev/ttyS0: Permission denied", followed by how
// to join the group dialout where the reason is a permission. Empty after a
// successful open. Valid until the next SerialOpen.
const char* SerialOpenFailure();

// Sets baud rate, data bits (7, 8), parity (0 none, 1 odd, 2 even, 3 mark,
// 4 space) and stop bits (0 one, 2 two; low 8 bits of the last three) and
// raw bytes both ways. A set the line cannot take (1 one and a half, rate 0
// or unknown, parity > 4) keeps the previous line parameters. Reports
// nothing.
void SerialConfigure(int baudRate, int dataBits, int parity, int stopBits);

// At most 100 bytes of what has arrived, oldest first, at once: a pointer to
// them with a NUL after the last, and their count; null with count 0 when
// none came, on error, or without a port. Valid until the next SerialRead.
const unsigned char* SerialRead(int* count);

// Queues count bytes for the line and returns at once. A call's bytes go out
// whole, in call order, never mixed with another call's. Nothing without an
// open port, with null bytes or a count <= 0. Unreported: whether they went.
void SerialWrite(const unsigned char* bytes, int count);

// Closes the open port, if any, dropping bytes not yet on the line; never
// waits for a stalled line. Later reads give none, writes do nothing.
void SerialClose();

// Decodes pairs of ASCII digits/letters (0-9 worth 0-9, A-Z and a-z worth
// 10-35) into bytes, 16 x first + second, low 8 bits. A new[] buffer of
// count bytes that the caller delete[]s (empty text: an empty buffer), or
// null with count 0 for an odd length or any other byte.
unsigned char* HexTextToBytes(const char* text, int* count);
