#pragma once
// OggOpusStream: an Ogg Opus file made block by block from 16 kHz mono samples.
//
// Why this class exists: the Ogg Opus header carries the input's sample rate, and an Opus encoder
// runs at 16 kHz itself, so a 16 kHz take needs no resampling to 48 kHz (about half of the
// encoding time went there). The pages are written here; only their granule positions count in
// 48 kHz units, as the format demands of every stream.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <opus.h>

namespace mirelo::upload {

class OggOpusStream {
  public:
    struct Options {
        opus_int32 bitrate = 24000;
        opus_int32 complexity = 0;
    };
    // Throws EncodingError when libopus refuses the encoder or a setting.
    explicit OggOpusStream(Options options);
    ~OggOpusStream();
    OggOpusStream(const OggOpusStream&) = delete;
    OggOpusStream& operator=(const OggOpusStream&) = delete;

    // Encodes every whole 20 ms frame of what was fed so far; throws EncodingError.
    void feed(std::span<const std::int16_t> samples);
    // Encodes the rest (padded with silence), writes the last page and gives the whole file.
    std::vector<std::uint8_t> finish();

    std::size_t size() const { return file_.size(); }

  private:
    void _encode_frame(const std::int16_t* frame);
    void _add_packet(const unsigned char* data, std::size_t size);
    void _flush_page(bool last);
    void _write_headers();

    struct EncoderDeleter {
        void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
    };
    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
    std::vector<std::int16_t> pending_;  // less than one frame
    std::vector<std::uint8_t> file_;
    // The page being filled: its lacing values and its data.
    std::vector<std::uint8_t> lacing_;
    std::vector<std::uint8_t> page_data_;
    std::uint32_t serial_ = 0;
    std::uint32_t page_sequence_ = 0;
    int pre_skip_ = 0;  // 48 kHz samples
    std::int64_t input_samples_ = 0;
    std::int64_t encoded_frames_ = 0;
    std::int64_t granule_ = 0;  // of the last packet added
    bool finishing_ = false;
    bool finished_ = false;
};

}  // namespace mirelo::upload
