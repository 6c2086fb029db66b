#pragma once
// The log-mel filter bank Whisper was trained with, as whisper.cpp's model file carries it:
// triangular filters on the Slaney mel scale with Slaney's area normalisation, from 0 Hz to the
// Nyquist frequency (librosa's filters.mel with its defaults).

#include <vector>

namespace mirelo::models {

// n_mels rows of n_fft / 2 + 1 weights, row after row.
std::vector<float> slaney_mel_filters(int n_mels, int n_fft = 400, double sample_rate = 16000.0);

}  // namespace mirelo::models
