#include "models/mel_filters.h"

#include <algorithm>
#include <cmath>

namespace mirelo::models {
namespace {

// The Slaney scale: linear below 1 kHz (3 mel per 200 Hz), logarithmic above it.
constexpr double LINEAR_HZ_PER_MEL = 200.0 / 3.0;
constexpr double LOG_START_HZ = 1000.0;
constexpr double LOG_START_MEL = LOG_START_HZ / LINEAR_HZ_PER_MEL;

double log_step() {
    return std::log(6.4) / 27.0;
}

double hz_to_mel(double hz) {
    if (hz < LOG_START_HZ) {
        return hz / LINEAR_HZ_PER_MEL;
    }
    return LOG_START_MEL + std::log(hz / LOG_START_HZ) / log_step();
}

double mel_to_hz(double mel) {
    if (mel < LOG_START_MEL) {
        return mel * LINEAR_HZ_PER_MEL;
    }
    return LOG_START_HZ * std::exp(log_step() * (mel - LOG_START_MEL));
}

}  // namespace

std::vector<float> slaney_mel_filters(int n_mels, int n_fft, double sample_rate) {
    const int bins = n_fft / 2 + 1;
    // n_mels + 2 edges evenly spaced in mel: filter i rises from edge i to i + 1, falls to i + 2.
    const double top_mel = hz_to_mel(sample_rate / 2.0);
    std::vector<double> edges(static_cast<std::size_t>(n_mels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = mel_to_hz(top_mel * static_cast<double>(i) / static_cast<double>(n_mels + 1));
    }
    std::vector<float> weights(static_cast<std::size_t>(n_mels) * static_cast<std::size_t>(bins));
    for (std::size_t m = 0; m < static_cast<std::size_t>(n_mels); ++m) {
        const double rise = edges[m + 1] - edges[m];
        const double fall = edges[m + 2] - edges[m + 1];
        // Each filter's area is the same: 2 / its width in Hz.
        const double area_norm = 2.0 / (edges[m + 2] - edges[m]);
        for (std::size_t k = 0; k < static_cast<std::size_t>(bins); ++k) {
            const double hz = static_cast<double>(k) * sample_rate / static_cast<double>(n_fft);
            const double lower = (hz - edges[m]) / rise;
            const double upper = (edges[m + 2] - hz) / fall;
            const double weight = std::max(0.0, std::min(lower, upper));
            weights[m * static_cast<std::size_t>(bins) + k] =
                static_cast<float>(weight * area_norm);
        }
    }
    return weights;
}

}  // namespace mirelo::models
