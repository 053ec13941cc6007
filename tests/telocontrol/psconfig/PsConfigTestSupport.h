#pragma once
// What the configuration-file tests share: the link fixture with a simulated supply, a private
// folder for files, and the debug-log lines of the test.

#include "../link/LinkTestSupport.h"

#include "base/DebugLog.h"
#include "channels/ModuleSearch.h"
#include "psconfig/ModuleFileIo.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class PsConfigFixture : public LinkFixture
{
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        char pattern[] = "/tmp/pscfg-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        debugLogger().setOutputFunction([this](const char* line) { logLines.emplace_back(line); });
    }
    void TearDown() override
    {
        // The file and its options go with the program's state (LinkFixture::TearDown).
        debugLogger().setOutputFunction({});
        LinkFixture::TearDown();
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    // A fresh simulated supply of `spec` with its channels found.
    telosim::SimulatedSupply* freshSupply(const std::string& spec, uint32_t extraFlags = 0)
    {
        moduleFileIo.close();
        LinkFixture::TearDown();
        hooks = LinkUiHooks{};
        LinkFixture::SetUp();
        fCmdLine |= extraFlags;
        telosim::SimulatedSupply* supply = connectSimulated(spec);
        if (supply)
            searchModules();
        return supply;
    }
    std::string file(const std::string& name) const { return folder + "/" + name; }
    void writeText(const std::string& name, const std::string& text) const
    {
        std::ofstream(file(name), std::ios::binary) << text;
    }
    static std::string readText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool logged(const std::string& part) const
    {
        for (const auto& line : logLines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Saves every present channel of the table as the save command does.
    bool saveAll(const std::string& path)
    {
        if (!moduleFileIo.open())
            return false;
        for (int n = 0; n < channelCount; ++n)
            moduleFileIo.writeOutputConfiguration(n);
        const bool saved = moduleFileIo.save(path.c_str());
        moduleFileIo.close();
        return saved;
    }

    std::string folder;
    std::vector<std::string> logLines;
};
