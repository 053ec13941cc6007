#pragma once
// A connection (DeviceDataBase) to a scripted peer on loopback, with helpers to register objects
// and to run one batched request to its end.

#include "SnmpTestSupport.h"

#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceDataBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A connection to a scripted peer with objects registered under crate names.
class PeerConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture::clear();
        crateSettings().snmpMaxVarBindings = 10;
        ASSERT_TRUE(base.session.open(peer.address(), 150, 0));
        base.connectionState = 4;
    }
    void TearDown() override { base.closeConnection(); }

    // Registers `count` integer objects of outputs u0, u1, ... (measurement kind) on the connection.
    void addObjects(int count)
    {
        for (int i = 0; i < count; ++i) {
            objects.push_back(std::make_unique<IntegerData>());
            ASSERT_TRUE(objects.back()->init(&base, MEASUREMENT_DATA, "outputSupervisionBehavior.u%d", i));
        }
    }
    // Registers one object of class T under `name`.
    template <typename T = IntegerData> T* add(CACHE_DATA_TYPE kind, const char* name)
    {
        auto object = std::make_unique<T>();
        T* result = object.get();
        EXPECT_TRUE(object->init(&base, kind, "%s", name)) << name;
        objects.push_back(std::move(object));
        return result;
    }
    // Sends one batch and lets the library process until it is answered or timed out.
    void pollOnce()
    {
        base.StartTransmissions();
        ASSERT_NE(base.session.pendingCount, 0);
        ASSERT_TRUE(pumpSnmpUntil([&] { return base.session.pendingCount == 0; }));
    }

    ScriptedSnmpPeer peer;
    DeviceDataBase base;
    std::vector<std::unique_ptr<DeviceCacheObject>> objects;
};
