/*
 * Builds the ordered list of directories where a flash kernel file may lie, then returns the
 * resolved path of the first directory entry that is a regular file.
 */
#include "tmsflash/KernelFile.h"

#include "base/Globals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#ifndef TELO_INSTALL_DATADIR
#define TELO_INSTALL_DATADIR "/usr/local/share"
#endif

std::string kernelProgramDirectory;

namespace
{

// The test override wins; otherwise the executable's path, cut before its last slash. readlink
// does not terminate the text, so only its n bytes are used; a failed read or no slash gives an
// empty string.
std::string programDirectory()
{
    if (!kernelProgramDirectory.empty())
        return kernelProgramDirectory;
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool isRegularFile(const std::string& path)
{
    struct stat info {
    };
    // stat follows symbolic links, so a link to a file counts, while a directory of that name does
    // not.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

const char* kernelFileName(unsigned type)
{
    return type == DEVICE_CRIX ? "F2812SerialFlash.out" : "F2811SerialFlash.out";
}

std::vector<std::string> kernelSearchPath(const std::string& settingDir)
{
    std::vector<std::string> dirs;
    if (!settingDir.empty()) {
        dirs.push_back(settingDir);
    } else if (const char* env = std::getenv(kernelDirVariable); env && *env) {
        dirs.push_back(env);
    }
    const std::string own = programDirectory();
    if (!own.empty()) {
        dirs.push_back(own);
        dirs.push_back(own + "/../share/telocontrol/tms320");
    }
    dirs.push_back(std::string(TELO_INSTALL_DATADIR) + "/telocontrol/tms320");
    if (const char* path = std::getenv("PATH")) {
        std::string all(path);
        size_t start = 0;
        // "/bin::/usr/bin:" yields /bin, ".", /usr/bin and "."; the last segment is taken when
        // find returns npos.
        while (start <= all.size()) {
            const size_t colon = all.find(':', start);
            std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An empty PATH entry means the current directory.
            dirs.push_back(dir.empty() ? "." : dir);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    return dirs;
}

std::string findKernelFile(const std::string& name, const std::vector<std::string>& searched)
{
    for (const std::string& dir : searched) {
        const std::string candidate = dir + "/" + name;
        if (isRegularFile(candidate)) {
            char resolved[PATH_MAX];
            // realpath resolves links and ".." parts; if it fails, the unresolved candidate is
            // returned.
            return ::realpath(candidate.c_str(), resolved) ? std::string(resolved) : candidate;
        }
    }
    return {};
}
