/*
 * Bridges a pseudo terminal to the simulated supply in a single loop. open() creates a wake pipe
 * and a raw master/slave pair. serve() waits with ppoll on the master and the pipe, passes every
 * byte the host writes to hostWrite, and copies whatever pendingBytes reports back to the master.
 * The poll timeout is the time left until nextReplyTime, so replies leave on schedule even when no
 * input arrives, and stop() ends the loop through the pipe.
 */
#include "TerminalServer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace telosim
{

TerminalServer::TerminalServer(SimulatedSupply& s) : supply(s) {}

TerminalServer::~TerminalServer()
{
    // Descriptors still at -1 are skipped, so a failed or partial open() cleans up correctly.
    for (int fd : {master, slave, wake[0], wake[1]})
        if (fd >= 0)
            ::close(fd);
}

bool TerminalServer::open(std::string& error)
{
    // The write end is non-blocking so that stop() cannot block, even when the pipe is already
    // full.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::string("pseudo terminal: ") + std::strerror(errno);
        return false;
    }
    char name[256];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    slavePath = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = slavePath + ": " + std::strerror(errno);
        return false;
    }
    // Raw bytes both ways: no echo, no line editing, no character translation.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        // VMIN 1 with VTIME 0 makes a read on the slave return as soon as one byte is there, with
        // no inter-byte timer.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

void TerminalServer::stop()
{
    if (wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake[1], &c, 1);
    }
}

int TerminalServer::serve()
{
    uint8_t buffer[4096];
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
        timespec wait{};
        timespec* timeout = nullptr;
        // With no reply scheduled, the timeout stays null and ppoll waits only for input or
        // stop(); a reply time already past gives a zero wait, so it is sent at once.
        if (auto next = supply.nextReplyTime()) {
            auto left = std::max(std::chrono::steady_clock::duration::zero(), *next - std::chrono::steady_clock::now());
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = time_t(ns / 1'000'000'000);
            wait.tv_nsec = long(ns % 1'000'000'000);
            timeout = &wait;
        }
        if (::ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR)
            return 1;
        // Any event on the pipe ends serving before further input is read or replies are written.
        if (fds[1].revents)
            return 0;
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(master, buffer, sizeof buffer);
            // EAGAIN, EINTR and EIO on the master are not errors here; only other read failures
            // end serve() with 1.
            if (n > 0)
                supply.hostWrite(buffer, size_t(n)); // a refused write loses the bytes, like a line fault
            else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                return 1;
        }
        if (size_t ready = supply.pendingBytes()) {
            // The zero timeout takes only bytes that are ready, at most one buffer per pass.
            size_t n = supply.hostRead(buffer, std::min(ready, sizeof buffer), std::chrono::milliseconds(0));
            // When nobody reads the terminal its buffer fills up; what does not fit is lost.
            size_t done = 0;
            while (done < n) {
                ssize_t w = ::write(master, buffer + done, n - done);
                // A full terminal buffer shows up here as a failed write; the rest of this batch
                // is dropped, not kept for later.
                if (w <= 0)
                    break;
                done += size_t(w);
            }
        }
    }
}

} // namespace telosim
