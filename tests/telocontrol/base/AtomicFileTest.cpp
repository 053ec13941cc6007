// The one writer of the files the program saves: the target is replaced in one step, keeps its
// permissions, and stays byte for byte as it was when anything fails before the replacement.

#include "base/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("atomic-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    static void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string get(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static mode_t modeOf(const std::string& path)
    {
        struct stat st {
        };
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static bool save(const std::string& path, const std::string& text)
    {
        AtomicFile f;
        return f.open(path) && f.write(text.data(), text.size()) && f.commit();
    }
    // The folder holds exactly these names (no temporary file left behind).
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(dir))
            all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }
    fs::path dir;
};

TEST_F(AtomicWrite, ReplacesTheTargetAndKeepsItsPermissions)
{
    const std::string path = file("supply.pscfg");
    put(path, "old contents");
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(save(path, "new contents"));
    EXPECT_EQ(get(path), "new contents");
    EXPECT_EQ(modeOf(path), 0640u);

    // A new file gets what any new file gets under the umask.
    const mode_t mask = umask(027);
    EXPECT_TRUE(save(file("new.bex"), "x"));
    umask(mask);
    EXPECT_EQ(modeOf(file("new.bex")), 0640u);

    // A link is followed: the file it names is replaced, the link stays a link.
    const std::string link = file("link.pscfg");
    fs::create_symlink(path, link);
    ASSERT_TRUE(save(link, "through the link"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(get(path), "through the link");
    EXPECT_EQ((names()), (std::vector<std::string>{"link.pscfg", "new.bex", "supply.pscfg"}));
}

// A write that fails halfway (here the file-size limit; a full disk alike), a folder that does
// not exist, and a file given up before its commit: the earlier file stays byte for byte.
TEST_F(AtomicWrite, AFailureLeavesTheEarlierFileAsItWas)
{
    const std::string path = file("backup.bex");
    const std::string earlier = "earlier backup\r\n:00000001FF\r\n";
    put(path, earlier);

    struct rlimit old {
    };
    getrlimit(RLIMIT_FSIZE, &old);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    AtomicFile f;
    const bool opened = f.open(path);
    const std::string block(1000, 'A');
    bool written = true;
    for (int i = 0; i < 20; ++i)
        written = f.write(block.data(), block.size()) && written;
    const bool committed = opened && f.commit();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(written && committed);
    EXPECT_EQ(f.error(), EFBIG);
    EXPECT_EQ(get(path), earlier);
    EXPECT_EQ(names(), (std::vector<std::string>{"backup.bex"}));

    AtomicFile missing;
    EXPECT_FALSE(missing.open(file("no/such/folder/x.bex")));
    EXPECT_EQ(missing.error(), ENOENT);

    {
        AtomicFile abandoned;
        ASSERT_TRUE(abandoned.open(path));
        ASSERT_TRUE(abandoned.write("half", 4));
    }
    EXPECT_EQ(get(path), earlier);
    EXPECT_EQ(names(), (std::vector<std::string>{"backup.bex"}));
}

// A device is written where it is and stays the device.
TEST_F(AtomicWrite, ADeviceIsWrittenInPlace)
{
    ASSERT_TRUE(save("/dev/null", "nothing"));
    struct stat st {
    };
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    if (fs::exists("/dev/full")) {
        AtomicFile full;
        ASSERT_TRUE(full.open("/dev/full"));
        const std::string block(65536, 'x');
        full.write(block.data(), block.size());
        EXPECT_FALSE(full.commit());
        EXPECT_EQ(full.error(), ENOSPC);
    }
}

} // namespace
