// SPDX-License-Identifier: GPL-3.0-or-later
#include "levelanalyser.h"

#include <cmath>
#include <numbers>

namespace tolvan::chat {

LevelAnalyser::LevelAnalyser()
{
    constexpr double a0 = 0.42, a1 = 0.5, a2 = 0.08;
    for (int n = 0; n < kFftSize; ++n) {
        const double phase = 2.0 * std::numbers::pi * n / kFftSize;
        m_window[size_t(n)] = a0 - a1 * std::cos(phase) + a2 * std::cos(2.0 * phase);
        m_cos[size_t(n)] = std::cos(phase);
        m_sin[size_t(n)] = std::sin(phase);
    }
}

void LevelAnalyser::reset()
{
    m_smoothed.fill(0.0);
}

void LevelAnalyser::byteFrequencyData(const float *samples, std::array<std::uint8_t, kBins> &bytes)
{
    std::array<double, kFftSize> x{};
    for (int n = 0; n < kFftSize; ++n)
        x[size_t(n)] = double(samples[n]) * m_window[size_t(n)];
    const double range = kMaxDecibels - kMinDecibels;
    for (int k = 0; k < kBins; ++k) {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < kFftSize; ++n) {
            const size_t turn = size_t((k * n) % kFftSize); // e^{-2πikn/N} from the table
            re += x[size_t(n)] * m_cos[turn];
            im -= x[size_t(n)] * m_sin[turn];
        }
        const double magnitude = std::sqrt(re * re + im * im) / kFftSize;
        double &smoothed = m_smoothed[size_t(k)];
        smoothed = kSmoothing * smoothed + (1.0 - kSmoothing) * magnitude;
        if (!std::isfinite(smoothed))
            smoothed = 0.0;
        const double db = smoothed > 0.0 ? 20.0 * std::log10(smoothed) : -INFINITY;
        const double scaled = std::floor(255.0 / range * (db - kMinDecibels));
        bytes[size_t(k)] = std::uint8_t(scaled < 0.0 ? 0.0 : scaled > 255.0 ? 255.0 : scaled);
    }
}

int LevelAnalyser::levelOf(const std::array<std::uint8_t, kBins> &bytes)
{
    int sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    const double average = double(sum) / kBins;
    const int level = int(std::lround(average / 255.0 * 100.0));
    return level < 100 ? level : 100;
}

int LevelAnalyser::level(const float *samples)
{
    std::array<std::uint8_t, kBins> bytes{};
    byteFrequencyData(samples, bytes);
    return levelOf(bytes);
}

} // namespace tolvan::chat
