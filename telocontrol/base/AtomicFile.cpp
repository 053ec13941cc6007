#include "base/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A name no other file in the folder has: ".NAME.XXXXXX" with six random characters. The file
// is created exclusively, so a name taken meanwhile is simply tried again.
int createTemporary(const std::string& folder, const std::string& name, mode_t mode, std::string& path)
{
    static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof characters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = folder + "/." + name + ".";
        for (int i = 0; i < 6; ++i)
            path.push_back(characters[pick(random)]);
        // For a new file the kernel applies the umask (and the folder's default ACL) to `mode`.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::fail(int error)
{
    if (!firstError)
        firstError = error ? error : EIO;
}

bool AtomicFile::open(const std::string& path)
{
    discard();
    firstError = 0;
    replacing = false;
    target = path;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }

    int fd = -1;
    struct stat old {
    };
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        // Without a reader a pipe would block the open; the writes themselves block as usual.
        fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        replacing = exists;
        mode = old.st_mode & 07777;
        // The old file's contents may be private: the new one stays so until it takes the old
        // one's permissions.
        fd = createTemporary(folder, name, exists ? 0600 : 0666, temporary);
    }
    if (fd < 0) {
        fail(errno);
        temporary.clear();
        return false;
    }
    stream = fdopen(fd, "wb");
    if (!stream) {
        fail(errno);
        ::close(fd);
        if (!temporary.empty())
            unlink(temporary.c_str());
        temporary.clear();
        return false;
    }
    return true;
}

bool AtomicFile::write(const void* data, size_t length)
{
    if (!stream) {
        fail(EBADF);
        return false;
    }
    errno = 0;
    if (std::fwrite(data, 1, length, stream) != length || std::ferror(stream)) {
        const int error = errno;
        std::clearerr(stream);
        fail(error);
        // This write's own reason, for a caller that reports each failed write.
        errno = error ? error : EIO;
        return false;
    }
    return true;
}

bool AtomicFile::commit()
{
    if (!stream) {
        fail(EBADF);
        return false;
    }
    const bool inPlace = temporary.empty();
    const int fd = fileno(stream);
    if (std::fflush(stream) != 0)
        fail(errno);
    // A device or a pipe written in place may have nothing to sync.
    if (fsync(fd) != 0 && !inPlace)
        fail(errno);
    if (!inPlace && replacing && !firstError) {
        if (fchmod(fd, mode) != 0)
            fail(errno);
    }
    const int closed = std::fclose(stream);
    stream = nullptr;
    if (closed != 0)
        fail(errno);
    if (inPlace)
        return firstError == 0;
    if (!firstError && rename(temporary.c_str(), target.c_str()) != 0)
        fail(errno);
    if (firstError) {
        unlink(temporary.c_str());
        temporary.clear();
        return false;
    }
    temporary.clear();
    // The rename itself reaches the disk with the folder.
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

void AtomicFile::discard()
{
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!temporary.empty()) {
        unlink(temporary.c_str());
        temporary.clear();
    }
}
