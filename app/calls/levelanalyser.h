// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

namespace tolvan::chat {

/// The sound level of a call frame's meter, measured the way a browser's frequency analyser
/// does it: the latest 256 samples, a Blackman window, a discrete Fourier transform scaled by
/// 1/256, magnitudes smoothed against the previous analysis (0.5), turned into decibels and
/// mapped from −100…−30 dB onto bytes 0…255. The level is the average of the 128 bytes as a
/// percentage of 255, rounded.
class LevelAnalyser
{
public:
    static constexpr int kFftSize = 256;
    static constexpr int kBins = kFftSize / 2;
    static constexpr double kSmoothing = 0.5;
    static constexpr double kMinDecibels = -100.0;
    static constexpr double kMaxDecibels = -30.0;

    LevelAnalyser();

    /// Analyses one window of `kFftSize` samples (oldest first) into `bytes`, smoothing against
    /// the previous call.
    void byteFrequencyData(const float *samples, std::array<std::uint8_t, kBins> &bytes);
    /// One analysis reduced to the meter's level, 0 to 100.
    int level(const float *samples);
    /// The level of already computed bytes.
    static int levelOf(const std::array<std::uint8_t, kBins> &bytes);
    /// Forgets the smoothing history (a new stream).
    void reset();

private:
    std::array<double, kFftSize> m_window{};
    std::array<double, kFftSize> m_cos{};
    std::array<double, kFftSize> m_sin{};
    std::array<double, kBins> m_smoothed{};
};

} // namespace tolvan::chat
