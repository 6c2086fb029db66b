#pragma once
// LiveTake: a take on its way to the disk and to the upload while it is still being recorded.
//
// Why this class exists: a take held only in memory until the release is lost when the program
// is killed, and encoding it after the release puts the whole encoder on the path between the
// release and the text. Here every block goes to the take's WAV file in the recordings folder as
// it arrives (a kill keeps the speech up to that moment; the header's sizes are written at the
// end and a start-up repairs a file that never got them), and into the upload's encoder, so
// that at the release only the last block is left. The file is the one copy of the samples: they
// are not kept in memory, unless the file cannot be written (a full disk), when the take goes on
// in memory and says why.
//
// Not thread-safe: the capture's writer thread adds the blocks and finishes the take.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/upload_encoding.h"
#include "audio/wav_encoding.h"
#include "base/logging.h"

namespace mirelo {

struct LiveTakeOptions {
    // The take's WAV file (created owner-only, never overwritten); none keeps the take in memory.
    std::optional<std::filesystem::path> file;
    // The upload format encoded while recording; none encodes nothing.
    std::optional<upload::UploadFormat> format;
};

// What a finished take gives.
struct FinishedTake {
    std::filesystem::path file;                 // the sealed WAV file; empty when there is none
    std::optional<wav::Bytes> wav;              // the WAV in memory when there is no file
    std::optional<upload::UploadBody> encoded;  // the upload made while recording
    std::string not_saved;                      // why the take could not be written to the disk
    std::size_t samples = 0;
};

class LiveTake {
  public:
    explicit LiveTake(LiveTakeOptions options);
    // Deletes a file that was never finished or was discarded.
    ~LiveTake();
    LiveTake(const LiveTake&) = delete;
    LiveTake& operator=(const LiveTake&) = delete;

    // The next 16 kHz mono samples; never throws (a failing file or encoder is set aside).
    void add(std::span<const std::int16_t> samples);
    // Seals the file (or makes the WAV in memory) and finishes the encoder.
    FinishedTake finish();
    // The take is not kept: its file is deleted.
    void discard();

    std::size_t samples() const { return samples_; }
    // Why the file could not be written; empty while it can.
    const std::string& not_saved() const { return not_saved_; }

  private:
    void _open_file(const std::filesystem::path& file);
    void _write(std::span<const std::int16_t> samples);
    void _move_to_memory(const std::string& reason);
    void _seal_file();
    void _remove_file();

    std::filesystem::path path_;
    std::fstream file_;
    bool file_ok_ = false;
    std::vector<std::int16_t> memory_;  // only when there is no file
    std::unique_ptr<upload::UploadEncoder> encoder_;
    std::optional<upload::UploadFormat> format_;
    std::string not_saved_;
    std::size_t samples_ = 0;
    std::size_t file_samples_ = 0;  // samples written to the file
    bool finished_ = false;
    Logger log_{"audio_capture"};
};

}  // namespace mirelo
