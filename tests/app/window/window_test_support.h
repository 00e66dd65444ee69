#pragma once
// A clean headless window layer for each test.

#include <gtest/gtest.h>

#include "app/window/window_listener.h"
#include "platform/backend.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

class HeadlessWindowTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    static void Clean() {
        platform::SetBackend(platform::Backend::Headless);
        platform::window::ShutdownWindowLayer();
        platform::window::headless::Reset();
        ResetMainWindowProcedure();
    }

    // Messages waiting in the queue, without dispatching them.
    static std::vector<platform::window::MSG> Drain() {
        std::vector<platform::window::MSG> out;
        platform::window::MSG m;
        while (platform::window::PeekMessageW(&m))
            out.push_back(m);
        return out;
    }
};
