// The "tty:" backend: a serial line through termios (a USB bridge's tty, or the pseudo terminal
// of telo-sim).

#include "usbxpress/UsbDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace usbx
{
namespace
{

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until the deadline, clamped to 0. A passed deadline then makes poll
// return at once, where a negative poll time-out would wait forever.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Only the eleven listed rates map to a termios speed. Any other rate, such as 14400, gives 0,
// which setBaudRate refuses as SI_INVALID_PARAMETER before it touches the line.
speed_t speedFor(uint32_t baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

// Owns a descriptor that TtyDevice::open has opened non-blocking, locked and put in raw mode.
// Because neither read nor write blocks, every wait for the deadline is done here with poll or
// ppoll.
class TtyConnection : public Connection
{
public:
    explicit TtyConnection(int fd) : fd(fd) {}
    ~TtyConnection() override
    {
        // The lock goes with the descriptor.
        ::close(fd);
    }

    // Each call has one deadline for the whole buffer. Example: for 100 bytes the kernel may take
    // 64; the next write meets EAGAIN, poll waits for POLLOUT, and the last 36 bytes follow.
    // *written counts the bytes taken even when the call times out or fails.
    SI_STATUS write(const uint8_t* data, uint32_t length, uint32_t* written, uint32_t timeoutMs) override
    {
        *written = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (*written < length) {
            const ssize_t n = ::write(fd, data + *written, length - *written);
            if (n > 0) {
                *written += static_cast<uint32_t>(n);
                continue;
            }
            // An interrupted write is retried at once, without waiting.
            if (n < 0 && errno == EINTR)
                continue;
            // EAGAIN, or a write that took nothing, falls through to the wait. Any other errno is
            // a failure.
            if (n < 0 && errno != EAGAIN)
                return SI_WRITE_ERROR;
            pollfd p{fd, POLLOUT, 0};
            // With a time-out of 0, or once the deadline has passed, poll only checks readiness. A
            // full queue then ends the call as SI_WRITE_TIMED_OUT.
            const int ready = ::poll(&p, 1, remainingMs(deadline));
            if (ready == 0)
                return SI_WRITE_TIMED_OUT;
            // An interrupted poll loops back and tries the write again.
            if (ready < 0 && errno != EINTR)
                return SI_WRITE_ERROR;
            // On hang-up or error the loop returns, rather than retrying a write that cannot
            // succeed.
            if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return SI_WRITE_ERROR;
        }
        return SI_SUCCESS;
    }

    // The call succeeds only with all `length` bytes. On time-out or loss of the line, *received
    // still reports the bytes that did arrive.
    SI_STATUS read(uint8_t* data, uint32_t length, uint32_t* received, uint32_t timeoutMs) override
    {
        *received = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // One wait until bytes are there (or the deadline), then one read of all that are: a
        // reply that arrives in one piece costs one wait and one read.
        while (*received < length) {
            // The time left, clamped to zero so a passed deadline does not give ppoll a negative
            // wait.
            const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // Splits the nanoseconds into seconds and the rest: 1.5 s left gives {1, 500000000}.
            // Because ppoll takes nanoseconds, 0.4 ms left stays a 400000 ns wait, where whole
            // milliseconds would round it to 0.
            const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            pollfd p{fd, POLLIN, 0};
            // No signal mask is given, so the thread's mask stays as it is during the wait.
            const int ready = ::ppoll(&p, 1, &wait, nullptr);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return SI_RX_QUEUE_NOT_READY;
            }
            // Nothing came before the deadline; the bytes read in earlier passes stay counted in
            // *received.
            if (ready == 0)
                return SI_READ_TIMED_OUT;
            // One read takes everything there is, up to the rest of the buffer.
            const ssize_t n = ::read(fd, data + *received, length - *received);
            if (n > 0) {
                *received += static_cast<uint32_t>(n);
                continue;
            }
            // Taken from this pass's poll result, so a hang-up seen with the readiness is not
            // treated as a passing EAGAIN.
            const bool lineGone = p.revents & (POLLERR | POLLHUP | POLLNVAL);
            // Readiness without data and without a hang-up only waits again. A read that returns 0
            // does not reach this test and ends the call below.
            if (n < 0 && (errno == EINTR || (errno == EAGAIN && !lineGone)))
                continue;
            // Readable but nothing to read, or an error: the line is gone (hang-up, unplugged
            // bridge). Bytes that came before the hang-up were delivered by the reads above.
            return SI_RX_QUEUE_NOT_READY;
        }
        return SI_SUCCESS;
    }

    SI_STATUS flush(bool transmit, bool receive) override
    {
        if (!transmit && !receive)
            return SI_SUCCESS;
        // Both queues, only the transmit queue, or only the receive queue.
        const int which = transmit && receive ? TCIOFLUSH : (transmit ? TCOFLUSH : TCIFLUSH);
        return ::tcflush(fd, which) == 0 ? SI_SUCCESS : SI_SYSTEM_ERROR;
    }

    SI_STATUS setBaudRate(uint32_t baudRate) override
    {
        const speed_t speed = speedFor(baudRate);
        termios t{};
        // An unsupported rate is refused before the terminal settings are read, so the line keeps
        // its old speed.
        if (!speed)
            return SI_INVALID_PARAMETER;
        if (::tcgetattr(fd, &t) != 0)
            return SI_SYSTEM_ERROR;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        return ::tcsetattr(fd, TCSANOW, &t) == 0 ? SI_SUCCESS : SI_SYSTEM_ERROR;
    }

    // Splits lineControl into three fields: data bits (every bit above SI_LINE_DATA_SHIFT,
    // unmasked, so stray high bits make the count exceed 8 and are refused), parity (the nibble at
    // SI_LINE_PARITY_SHIFT, 0 to 4) and stop bits (the low nibble, 0 to 2).
    SI_STATUS setLineControl(uint16_t lineControl) override
    {
        const unsigned dataBits = lineControl >> SI_LINE_DATA_SHIFT;
        const unsigned parity = (lineControl >> SI_LINE_PARITY_SHIFT) & 0x0F;
        const unsigned stopBits = lineControl & 0x0F;
        if (dataBits < 5 || dataBits > 8 || parity > 4 || stopBits > 2)
            return SI_INVALID_PARAMETER;
        termios t{};
        if (::tcgetattr(fd, &t) != 0)
            return SI_SYSTEM_ERROR;
        static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        // All size, parity and stop-bit flags are cleared first, so nothing of the previous
        // setting mixes into the new one.
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        // The table starts at 5 data bits: 8 data bits index sizes[3], which is CS8.
        t.c_cflag |= sizes[dataBits - 5];
        // 1 is odd and 2 is even parity. CMSPAR makes the bit fixed: with PARODD it is mark (3),
        // without it space (4). 0 leaves parity off.
        switch (parity) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 4: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
        }
        // termios knows one or two stop bits; one and a half becomes two.
        if (stopBits != 0)
            t.c_cflag |= CSTOPB;
        return ::tcsetattr(fd, TCSANOW, &t) == 0 ? SI_SUCCESS : SI_SYSTEM_ERROR;
    }

    // Each line goes either into the set mask or into the clear mask. Example: RTS active and DTR
    // inactive gives set=TIOCM_RTS and clear=TIOCM_DTR. An ioctl is issued only for a mask that is
    // not empty.
    SI_STATUS setControlLines(bool rtsActive, bool dtrActive) override
    {
        int set = 0, clear = 0;
        (rtsActive ? set : clear) |= TIOCM_RTS;
        (dtrActive ? set : clear) |= TIOCM_DTR;
        // A pseudo terminal has no modem lines.
        if ((set && ::ioctl(fd, TIOCMBIS, &set) != 0) || (clear && ::ioctl(fd, TIOCMBIC, &clear) != 0))
            return SI_NOT_SUPPORTED;
        return SI_SUCCESS;
    }

    // FIONREAD gives the bytes already waiting in the receive queue. The queue status is
    // SI_RX_READY for any count above 0.
    SI_STATUS checkRxQueue(uint32_t* bytesInQueue, uint32_t* queueStatus) override
    {
        int count = 0;
        if (::ioctl(fd, FIONREAD, &count) != 0)
            return SI_SYSTEM_ERROR;
        *bytesInQueue = static_cast<uint32_t>(count);
        *queueStatus = count ? SI_RX_READY : SI_RX_EMPTY;
        return SI_SUCCESS;
    }

    // Translates the kernel's modem-line bits, one by one, into the layer's CTS, DSR, RI and DCD
    // flags. When TIOCMGET fails, the device reports SI_NOT_SUPPORTED rather than a status.
    SI_STATUS modemStatus(uint8_t* status) override
    {
        int lines = 0;
        if (::ioctl(fd, TIOCMGET, &lines) != 0)
            return SI_NOT_SUPPORTED;
        *status =
            static_cast<uint8_t>(((lines & TIOCM_CTS) ? SI_MODEM_CTS : 0) | ((lines & TIOCM_DSR) ? SI_MODEM_DSR : 0) |
                                 ((lines & TIOCM_RI) ? SI_MODEM_RI : 0) | ((lines & TIOCM_CD) ? SI_MODEM_DCD : 0));
        return SI_SUCCESS;
    }

private:
    int fd;
};

// A serial line listed as a device. Opening it yields a TtyConnection on the same path.
class TtyDevice : public Device
{
public:
    TtyDevice(std::string path, int type, std::string serial)
        : path(std::move(path)), type(type), serial(std::move(serial))
    {
    }

    // The description joins the type's model name with the path. modelForType gives "UNKNOWN" for
    // a type it does not know.
    DeviceStrings strings() const override
    {
        return {serial, std::string(modelForType(type)) + " Power Supply (" + path + ")", vendorIdText,
                productIdForType(type)};
    }

    // Opens, locks, checks that the file is a terminal, then switches it to raw mode. Each failed
    // step closes the descriptor and records its reason through refused, so a failed open leaves
    // no descriptor behind.
    SI_STATUS open(std::unique_ptr<Connection>& connection) override
    {
        // O_NOCTTY keeps the line from becoming the process's controlling terminal. O_NONBLOCK
        // keeps open from waiting for carrier and makes later reads and writes return at once.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            refused(std::strerror(error));
            // A missing path becomes SI_DEVICE_NOT_FOUND and a busy one SI_DEVICE_IN_USE. Every
            // other errno becomes SI_SYSTEM_ERROR.
            return error == ENOENT ? SI_DEVICE_NOT_FOUND : (error == EBUSY ? SI_DEVICE_IN_USE : SI_SYSTEM_ERROR);
        }
        // An exclusive lock marks the line as ours; another program holding it makes the device
        // unavailable, as a bridge opened elsewhere is.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            refused(error == EWOULDBLOCK ? "in use by another program" : std::strerror(error));
            return error == EWOULDBLOCK ? SI_DEVICE_IN_USE : SI_SYSTEM_ERROR;
        }
        termios t{};
        if (::tcgetattr(fd, &t) != 0) {
            const int error = errno;
            ::close(fd);
            // ENOTTY means the path exists but is no terminal, such as a regular file.
            refused(error == ENOTTY ? "not a terminal" : std::strerror(error));
            return SI_SYSTEM_ERROR;
        }
        ::cfmakeraw(&t);
        // CLOCAL ignores the modem lines for carrier; CREAD enables the receiver.
        t.c_cflag |= CLOCAL | CREAD;
        // With VMIN and VTIME both 0, a read returns at once with whatever is queued. The waiting
        // is left to TtyConnection's poll loops.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &t) != 0) {
            const int error = errno;
            ::close(fd);
            refused(std::strerror(error));
            return SI_SYSTEM_ERROR;
        }
        // From here on the connection owns the descriptor and its lock, and closes both in its
        // destructor.
        connection = std::make_unique<TtyConnection>(fd);
        return SI_SUCCESS;
    }

private:
    // Prefixes the reason with the backend and the path, so lastOpenError tells which line failed.
    void refused(const char* why) const { setLastOpenError("tty:" + path + ": " + why); }

    std::string path;
    int type;
    std::string serial;
};

} // namespace

// An empty serial falls back to the path, so each tty device still reports a serial-number text.
std::shared_ptr<Device> makeTtyDevice(const std::string& path, int deviceType, const std::string& serial)
{
    return std::make_shared<TtyDevice>(path, deviceType, serial.empty() ? path : serial);
}

} // namespace usbx
