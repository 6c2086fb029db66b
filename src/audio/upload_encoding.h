#pragma once
// The file a take is uploaded as. The recorder always makes a 16 kHz mono 16-bit WAV (the filters
// and any later resend work on it); only the body of the request may be compressed, because at
// 32 kB per second of speech the upload is most of the wait between the release and the text.
//
//   FLAC: lossless, the service hears exactly the WAV's samples, in 55-70 % of the bytes.
//   Opus in Ogg: speech mode around 24 kbit/s, about a tenth of the bytes.
//
// The choice comes from the hand-edited `upload_format` setting ("wav", "flac", "opus"); without
// it the two services' own addresses get FLAC, and a replaced base address (a self-hosted server
// that may accept nothing else) gets WAV. An encoder that fails never loses the take: the WAV is
// sent instead, with a warning.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/wav_encoding.h"
#include "settings/settings_manager.h"

namespace mirelo::upload {

enum class UploadFormat { wav, flac, opus };

// The request's file part: its bytes, its file name and its content type.
struct UploadBody {
    wav::Bytes bytes;
    std::string file_name;
    std::string content_type;
    UploadFormat format = UploadFormat::wav;
};

// An encoder that could not make the file; what() says why.
class EncodingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "wav", "flac" or "opus".
const char* format_name(UploadFormat format);
// The format a setting value names, or none for any other text.
std::optional<UploadFormat> parse_format(const std::string& value);

// The format the settings ask for (see the top of this file); a value that names none of the
// three logs a warning and gives the default.
UploadFormat choose_upload_format(const SettingsSource& settings);

// An upload made block by block while the take is recorded, so that at the release only the
// last block is left to encode. Not thread-safe: one thread feeds and finishes it.
class UploadEncoder {
  public:
    virtual ~UploadEncoder() = default;
    // Encodes the next 16 kHz mono samples; throws EncodingError.
    virtual void feed(std::span<const std::int16_t> samples) = 0;
    // Encodes what is left and gives the file; throws EncodingError. Call it once.
    virtual UploadBody finish() = 0;
};

// The block encoder of `format` (WAV: the file in memory); throws EncodingError.
std::unique_ptr<UploadEncoder> make_upload_encoder(UploadFormat format);

// One encoder per format, from 16 kHz mono samples; FLAC and Opus throw EncodingError.
UploadBody encode_wav(std::span<const std::int16_t> samples);
UploadBody encode_flac(std::span<const std::int16_t> samples);
UploadBody encode_opus(std::span<const std::int16_t> samples);

// The upload of a take of 16 kHz mono samples in `format`; when the encoder fails, a WAV of the
// samples with a warning in the log. Never throws for a failed encoder.
UploadBody prepare_upload(std::span<const std::int16_t> samples, UploadFormat format);
// The upload of a take whose WAV (as the recorder made it) is `wav_file`, in `format`; when the
// encoder fails, the WAV itself with a warning in the log. Never throws for a failed encoder.
UploadBody prepare_upload(const wav::Bytes& wav_file, UploadFormat format);

}  // namespace mirelo::upload
