#pragma once
// What the link, channel and search tests share: a scripted device below the device layer
// (for exact bytes and crafted replies), UI hooks that also script the device choice and the
// "Communication Problem" dialog, and a fixture that puts the program-wide state back.

#include "../support/RecordingUiHooks.h"

#include "base/Globals.h"
#include "base/ProcessExit.h"
#include "base/ProgramState.h"
#include "channels/ChannelRecords.h"
#include "link/ChannelAccess.h"
#include "link/FrameTransport.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Appends the check byte (0x5A XOR every byte) to a hand-written frame.
inline Bytes withCheck(Bytes frame)
{
    uint8_t check = 0x5A;
    for (uint8_t b : frame)
        check ^= b;
    frame.push_back(check);
    return frame;
}

// A device whose replies come from a function of the request; it records every request.
class ScriptedDevice : public usbx::Device
{
public:
    using Responder = std::function<Bytes(const Bytes& request)>;

    explicit ScriptedDevice(usbx::DeviceStrings strings, Responder responder = {})
        : identity(std::move(strings)), responder(std::move(responder))
    {
    }

    usbx::DeviceStrings strings() const override { return identity; }
    SI_STATUS open(std::unique_ptr<usbx::Connection>& connection) override
    {
        ++opens;
        if (openStatus != SI_SUCCESS)
            return openStatus;
        connection = std::make_unique<ScriptedConnection>(*this);
        return SI_SUCCESS;
    }

    usbx::DeviceStrings identity;
    Responder responder;
    SI_STATUS openStatus = SI_SUCCESS;
    int failWrites = 0;                // writes that fail before anything is taken
    SI_STATUS readStatus = SI_SUCCESS; // a status other than success is returned by every read
    std::vector<Bytes> requests;
    std::deque<uint8_t> pending;
    int opens = 0;
    int flushes = 0;
    // The time-out of every read; with waitOutTimeouts a read without data waits it out, as a
    // silent line does.
    std::vector<uint32_t> readTimeouts;
    bool waitOutTimeouts = false;

private:
    class ScriptedConnection : public usbx::Connection
    {
    public:
        explicit ScriptedConnection(ScriptedDevice& device) : device(device) {}
        SI_STATUS write(const uint8_t* data, uint32_t length, uint32_t* written, uint32_t) override
        {
            *written = 0;
            if (device.failWrites > 0) {
                --device.failWrites;
                return SI_WRITE_ERROR;
            }
            Bytes request(data, data + length);
            device.requests.push_back(request);
            if (device.responder) {
                const Bytes reply = device.responder(request);
                device.pending.insert(device.pending.end(), reply.begin(), reply.end());
            }
            *written = length;
            return SI_SUCCESS;
        }
        SI_STATUS read(uint8_t* data, uint32_t length, uint32_t* received, uint32_t timeoutMs) override
        {
            *received = 0;
            device.readTimeouts.push_back(timeoutMs);
            if (device.readStatus != SI_SUCCESS)
                return device.readStatus;
            if (device.pending.empty() && device.waitOutTimeouts)
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            while (*received < length && !device.pending.empty()) {
                data[(*received)++] = device.pending.front();
                device.pending.pop_front();
            }
            return *received == length ? SI_SUCCESS : SI_READ_TIMED_OUT;
        }
        SI_STATUS flush(bool, bool receive) override
        {
            ++device.flushes;
            if (receive)
                device.pending.clear();
            return SI_SUCCESS;
        }
        SI_STATUS setBaudRate(uint32_t) override { return SI_SUCCESS; }
        SI_STATUS setLineControl(uint16_t) override { return SI_SUCCESS; }
        SI_STATUS setControlLines(bool, bool) override { return SI_SUCCESS; }
        SI_STATUS checkRxQueue(uint32_t* bytes, uint32_t* status) override
        {
            *bytes = 0;
            *status = SI_RX_EMPTY;
            return device.readStatus == SI_SUCCESS ? SI_SUCCESS : SI_SYSTEM_ERROR;
        }
        SI_STATUS modemStatus(uint8_t* status) override
        {
            *status = 0;
            return device.readStatus == SI_SUCCESS ? SI_SUCCESS : SI_NOT_SUPPORTED;
        }

    private:
        ScriptedDevice& device;
    };
};

inline usbx::DeviceStrings deviceStrings(const std::string& serial, const std::string& productId = "0010",
                                         const std::string& vendorId = "8C1E")
{
    return {serial, "Power Supply " + serial, vendorId, productId};
}

// Recording hooks that also answer the device choice and the communication dialog.
struct LinkUiHooks : RecordingUiHooks {
    int choice = 0; // answer of the selection dialog
    std::vector<std::vector<UsbDeviceEntry>> selections;
    std::vector<std::string> dialogTitles, dialogTexts;
    int dialogShows = 0, dialogRounds = 0, dialogCloses = 0;
    int cancelAfterRounds = -1; // CANCEL pressed in this round (1 = first); -1 never
    std::vector<int> removedCommands;

    std::vector<uint32_t> typesAtSelection; // deviceType while the dialog is shown
    std::vector<std::string> titlesAtSelection;
    int selectUsbDevice(const UsbDeviceEntry* entries, int count) override
    {
        selections.emplace_back(entries, entries + count);
        typesAtSelection.push_back(deviceType);
        titlesAtSelection.push_back(windowTitle(""));
        return choice;
    }
    void showCommunicationDialog(const std::string& title, const std::string& text) override
    {
        ++dialogShows;
        dialogTitles.push_back(title);
        dialogTexts.push_back(text);
    }
    bool processCommunicationDialog() override
    {
        ++dialogRounds;
        return cancelAfterRounds > 0 && dialogRounds >= cancelAfterRounds;
    }
    void closeCommunicationDialog() override { ++dialogCloses; }
    void removeMenuCommand(int command) override { removedCommands.push_back(command); }
};

// Puts the program-wide state back before and after each test, and catches process exits.
class LinkFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUiHooks(&hooks);
        setTerminateHandler([this](int code) { exitCodes.push_back(code); });
        resetState();
        // Long enough that a loaded machine never misses a reply; only injected losses wait for it.
        usbx::setTimeoutOverride(250);
    }
    void TearDown() override
    {
        closeUsbLink();
        bindFrameTransport(nullptr);
        usbx::setDevices({});
        usbx::setTimeoutOverride(0);
        setTerminateHandler(nullptr);
        setUiHooks(nullptr);
        resetState();
    }
    // The program's own reset, to which every floor adds its part (base/ProgramState.h).
    static void resetState() { resetProgramState(); }

    // Lists these devices, opens the link as the program does and binds the direct operations.
    bool connect(std::vector<std::shared_ptr<usbx::Device>> devices)
    {
        usbx::setDevices(std::move(devices));
        const bool open = openUsbLink();
        if (open)
            bindFrameTransport(&usbFrameTransport);
        return open;
    }
    // The same with one simulated supply; returns it.
    telosim::SimulatedSupply* connectSimulated(const std::string& spec)
    {
        auto options = telosim::SupplyOptions::parse(spec);
        EXPECT_TRUE(options) << spec;
        if (!options)
            return nullptr;
        return connectSimulated(*options);
    }
    telosim::SimulatedSupply* connectSimulated(const telosim::SupplyOptions& options)
    {
        if (!connect({usbx::makeSimulatedDevice(options)}))
            return nullptr;
        return usbx::simulatedSupply(0);
    }

    LinkUiHooks hooks;
    std::vector<int> exitCodes;
};
