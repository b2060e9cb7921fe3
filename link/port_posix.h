#pragma once
// The Linux form of the serial port behind port.h, open to tests.

#include <memory>
#include <string>
#include <termios.h>

// The device path for a port name: an absolute path as it stands; "COMn"
// (n = 1..10, any case) as <exe dir>/config/COMn when that entry exists (a
// dangling link still wins, so a missing adapter fails rather than opening
// another port), else /dev/ttyS(n-1); anything else gives "".
std::string PortDevicePath(const char* name);

// One line for a failed open of name (COM1 .. COM10 or a path) at path:
// the device (a link with its target) and reason; where error is a
// permission (EACCES, EPERM), how to join the group dialout.
std::string DescribeOpenFailure(const char* name, const std::string& path, const std::string& reason,
                                int error);

// Builds from the port's current settings the ones to hand to it: raw bytes
// both ways, receiver on, modem status lines ignored, hardware flow control
// and parity checking as they were, and the four line parameters. False
// when the line cannot take the set; *out then keeps current's speed, size,
// parity and stop bits.
bool BuildLineTermios(const termios& current, int baudRate, int dataBits, int parity, int stopBits,
                      termios* out);

// The settings last handed to tcsetattr by any port. False before the
// first. (A pseudo-terminal reads back CS8 without parity whatever it was
// given, so tests look here.)
bool LastAppliedTermios(termios* out);

// One open terminal device with its background writer. Not itself guarded:
// the port module serialises every call and the destruction.
class PortDevice {
public:
    // Why an open failed: the system's words where it gave a reason, and
    // its errno (0 where it gave none).
    struct Failure {
        std::string reason;
        int error = 0;
    };
    // Null when the path is no terminal device or another opener holds it;
    // *failure then says why.
    static std::unique_ptr<PortDevice> Open(const std::string& path, Failure* failure = nullptr);
    // Stops the writer (dropping what it still holds), clears the exclusive
    // flag and closes, without waiting on the line.
    ~PortDevice();

    void Configure(int baudRate, int dataBits, int parity, int stopBits);
    // Non-blocking read of at most max bytes; 0 when none or on error.
    int Read(unsigned char* buffer, int max);
    // Queues the bytes for the writer.
    void Write(const unsigned char* bytes, int count);

    PortDevice(const PortDevice&) = delete;
    PortDevice& operator=(const PortDevice&) = delete;

private:
    struct Writer;
    PortDevice(int fd, std::unique_ptr<Writer> writer);

    int m_fd;
    std::unique_ptr<Writer> m_writer;
};
