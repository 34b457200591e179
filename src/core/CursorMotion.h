#pragma once

namespace tarn::core {

// Fixed sizes, durations and animation curves of the agent cursor. Pure arithmetic.
struct CursorF1 {
    struct Extent {
        double width;
        double height;
    };
    struct Spot {
        double x;
        double y;
    };
    // The cursor's drawing area and where the pointer tip lies in it (points).
    static constexpr Extent size{300, 150};
    static constexpr Spot hotspot{16, 16};
    static constexpr double clickDuration = 0.4;
    // Typing indicator: pulses per second, and how long it runs on after the last key.
    static constexpr double typingHz = 1.8;
    static constexpr double typingTail = 0.6;

    struct Ripple {
        double dotD;
        double dotO;
        double ringD;
        double ringO;
    };

    // Cubic ease-in-out of the glide; t is clamped to 0 … 1.
    static double ease(double t);
    // Seconds a glide over `distance` points takes: 0.5 … 1.2.
    static double glideDuration(double distance);
    // Scale of the cursor while a click pulse p (0 … 1) runs.
    static double press(double p);
    // Dot and ring of the click ripple at pulse p.
    static Ripple ripple(double p);
    // Opacity of the i-th dot of the typing indicator at pulse p.
    static double dot(int index, double p);
};

} // namespace tarn::core
