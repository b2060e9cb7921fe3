#include "link/port.h"

#include "link/port_posix.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Every port call runs under this lock, and the device object goes only
// with it held: a read or write racing a close on the GUI thread sees the
// open port or none, never a descriptor that was closed (or reused by the
// next open). The calls under it never wait on the line, so no caller is
// held for longer than a non-blocking system call.
std::mutex portMutex;
std::unique_ptr<PortDevice> portDevice;
std::string openFailure;

constexpr int kMaxRead = 100;
unsigned char readBuffer[kMaxRead + 1];

} // namespace

bool SerialOpen(const char* name)
{
    std::lock_guard<std::mutex> lock(portMutex);
    portDevice.reset();
    const std::string path = PortDevicePath(name);
    PortDevice::Failure failure;
    portDevice = PortDevice::Open(path, &failure);
    if (portDevice) {
        openFailure.clear();
        return true;
    }
    openFailure = DescribeOpenFailure(name, path, failure.reason, failure.error);
    return false;
}

const char* SerialOpenFailure()
{
    std::lock_guard<std::mutex> lock(portMutex);
    return openFailure.c_str();
}

void SerialConfigure(int baudRate, int dataBits, int parity, int stopBits)
{
    std::lock_guard<std::mutex> lock(portMutex);
    if (portDevice)
        portDevice->Configure(baudRate, dataBits, parity, stopBits);
}

const unsigned char* SerialRead(int* count)
{
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(portMutex);
        if (portDevice)
            n = portDevice->Read(readBuffer, kMaxRead);
    }
    if (count)
        *count = n;
    if (n <= 0)
        return nullptr;
    readBuffer[n] = 0;
    return readBuffer;
}

void SerialWrite(const unsigned char* bytes, int count)
{
    if (!bytes || count <= 0)
        return;
    std::lock_guard<std::mutex> lock(portMutex);
    if (portDevice)
        portDevice->Write(bytes, count);
}

void SerialClose()
{
    std::lock_guard<std::mutex> lock(portMutex);
    portDevice.reset();
}

namespace {

int HexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

} // namespace

unsigned char* HexTextToBytes(const char* text, int* count)
{
    if (count)
        *count = 0;
    if (!text || !count)
        return nullptr;
    const std::size_t length = std::strlen(text);
    if (length % 2 != 0 || length / 2 > static_cast<std::size_t>(INT32_MAX))
        return nullptr;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length; ++i)
        if (HexDigitValue(in[i]) < 0)
            return nullptr;
    unsigned char* bytes = new (std::nothrow) unsigned char[length / 2];
    if (!bytes)
        return nullptr;
    for (std::size_t i = 0; i < length / 2; ++i)
        bytes[i] = static_cast<unsigned char>(16 * HexDigitValue(in[2 * i]) + HexDigitValue(in[2 * i + 1]));
    *count = static_cast<int>(length / 2);
    return bytes;
}
