#pragma once

// An io_context with a virtual-time Scheduler, made the current one for the test's lifetime.

#include "platform/Runtime.h"

struct VirtualLoop {
    tarn::platform::asio::io_context io;
    tarn::platform::Scheduler sched{io, tarn::platform::Scheduler::Mode::Virtual};
    VirtualLoop() { tarn::platform::Scheduler::setCurrent(&sched); }
    ~VirtualLoop() { tarn::platform::Scheduler::setCurrent(nullptr); }
    VirtualLoop(const VirtualLoop &) = delete;
    VirtualLoop &operator=(const VirtualLoop &) = delete;
};
