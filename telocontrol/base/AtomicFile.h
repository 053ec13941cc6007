#pragma once
// A file replaced in one step, for every file the program saves (configuration files, firmware
// backups): what is written goes to a temporary file beside the target, in the same folder so
// that the rename stays on one file system; the temporary file is flushed to the disk and then
// renamed over the target. Until then the target stays as it was, so that a save that fails
// halfway (a full disk, a size limit, no rights) leaves the earlier file whole and no temporary
// file behind.
//
// A link is followed: the file it names is replaced and the link stays. The new file gets the
// permissions of the file it replaces, or those of any new file (the umask's). A
// target that exists and is no regular file (a device, a pipe) is written in place: it cannot
// be replaced, and is never swapped for a regular file.

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

class AtomicFile
{
public:
    AtomicFile() = default;
    // What was not committed is discarded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file for `path`; false (error() tells why) when it cannot be created.
    bool open(const std::string& path);
    // Appends bytes (buffered); false when they could not be written. Later writes are still
    // tried, but the file will not be committed.
    bool write(const void* data, size_t length);
    // Flushes the file to the disk and puts it in the target's place. False (error()) when
    // anything failed since open: the target is then as it was.
    bool commit();
    // Drops the temporary file; the target stays as it was.
    void discard();

    bool isOpen() const { return stream != nullptr; }
    // The errno of the first failure (0 when none).
    int error() const { return firstError; }

private:
    void fail(int error);

    std::FILE* stream = nullptr;
    std::string target;     // the file replaced (a link resolved)
    std::string temporary;  // empty when the target is written in place
    bool replacing = false; // the target exists: its permissions are taken over
    mode_t mode = 0;
    int firstError = 0;
};
