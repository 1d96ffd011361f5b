// The default window icon, drawn once at start-up: three bars (the middle
// one longest, the lowest shortest) and a check mark at the lower right in
// shades of indigo, on a white square with rounded, transparent corners.

#include <algorithm>
#include <array>
#include <cmath>

#include "desktop/native/config/app_context.h"

namespace qb::config {

namespace {

struct Colour {
    double r, g, b;
};

bool in_rounded_rect(double x, double y, double left, double top, double right, double bottom, double radius) {
    if (x < left || x > right || y < top || y > bottom) return false;
    double cx = std::clamp(x, left + radius, right - radius);
    double cy = std::clamp(y, top + radius, bottom - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

double distance_to_segment(double x, double y, double x1, double y1, double x2, double y2) {
    double dx = x2 - x1, dy = y2 - y1;
    double t = std::clamp(((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    double px = x1 + t * dx - x, py = y1 + t * dy - y;
    return std::sqrt(px * px + py * py);
}

}  // namespace

WindowIcon default_window_icon() {
    constexpr int size = 32;
    constexpr int samples = 4;
    // The mark is drawn on a 26-unit grid placed 3 units in.
    constexpr double offset = 3;
    struct Bar {
        double length, top;
        Colour colour;
    };
    constexpr std::array<Bar, 3> bars = {{
        {12, 4, {0x5b, 0x5b, 0xd6}},
        {18, 11.3, {0x8c, 0x8c, 0xe3}},
        {8, 18.6, {0xb3, 0xb3, 0xee}},
    }};
    constexpr Colour tick{0x4a, 0x4a, 0xc4};

    WindowIcon icon;
    icon.rgba.resize(size * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    double x = px + (sx + 0.5) / samples;
                    double y = py + (sy + 0.5) / samples;
                    if (!in_rounded_rect(x, y, 0, 0, size, size, 6)) continue;
                    Colour colour{255, 255, 255};
                    double mx = x - offset, my = y - offset;
                    for (const Bar& bar : bars) {
                        if (in_rounded_rect(mx, my, 1, bar.top, 1 + bar.length, bar.top + 3.4, 1.7))
                            colour = bar.colour;
                    }
                    if (distance_to_segment(mx, my, 14.2, 19.1, 17.3, 22.3) <= 1.5 ||
                        distance_to_segment(mx, my, 17.3, 22.3, 24.7, 12.9) <= 1.5) {
                        colour = tick;
                    }
                    r += colour.r;
                    g += colour.g;
                    b += colour.b;
                    a += 1;
                }
            }
            std::uint8_t* pixel = &icon.rgba[(py * size + px) * 4];
            if (a > 0) {
                // Colour averaged over the covered samples, alpha the coverage.
                pixel[0] = static_cast<std::uint8_t>(std::lround(r / a));
                pixel[1] = static_cast<std::uint8_t>(std::lround(g / a));
                pixel[2] = static_cast<std::uint8_t>(std::lround(b / a));
                pixel[3] = static_cast<std::uint8_t>(std::lround(255 * a / (samples * samples)));
            }
        }
    }
    return icon;
}

}  // namespace qb::config
