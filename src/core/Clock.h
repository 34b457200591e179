#pragma once

namespace tarn::core {

// The one time source. Production reads the system clocks; tests drive a virtual clock so that
// waits of minutes finish in milliseconds. Times are seconds as doubles, like the rules expect.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds; only differences mean something.
    virtual double now() const = 0;
    // Seconds since 1970.
    virtual double wallNow() const = 0;
};

// A clock that moves only when told to; for pure rules and their tests.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 1000.0, double wallStart = 1765000000.0)
        : mono_(start), wall_(wallStart) {}
    double now() const override { return mono_; }
    double wallNow() const override { return wall_; }
    void advance(double seconds) {
        mono_ += seconds;
        wall_ += seconds;
    }

private:
    double mono_;
    double wall_;
};

// The system clocks.
class SystemClock final : public Clock {
public:
    double now() const override;
    double wallNow() const override;
    static const SystemClock &instance();
};

} // namespace tarn::core
