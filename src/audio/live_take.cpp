/*
 * Streams a take's samples into a WAV file and, in parallel, into an optional upload encoder.
 * file_ok_ decides where add() puts a block: into the file while it is true, into memory_ once it
 * is false. The first file failure, at opening, writing or sealing, goes through
 * _move_to_memory(), which reads back what was written and deletes the file; the take never
 * returns to the disk. An encoder failure only drops the encoder. finish() or discard() ends the
 * take, and no add() may follow.
 */
#include "audio/live_take.h"

#include <array>
#include <cstring>
#include <system_error>

#include "platform/private_files.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

// The header with the sizes of an empty file; the real ones are written when the take ends.
std::array<char, wav::HEADER_SIZE> wav_header(std::size_t samples) {
    const wav::Bytes bytes = wav::wav_16k_mono({});
    std::array<char, wav::HEADER_SIZE> header{};
    std::memcpy(header.data(), bytes.data(), wav::HEADER_SIZE);
    // Stores the value low byte first, as WAV requires. For 3000 samples data_size is 6000, so
    // offset 4 gets 6036, written as the bytes 94 17 00 00 in hex.
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            header[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
        }
    };
    const auto data_size = static_cast<std::uint32_t>(samples * 2);
    put32(4, 36 + data_size);
    put32(40, data_size);
    return header;
}

// The stream keeps no reason of its own; errno still holds the failed call's.
std::string reason_of(const fs::path& path) {
    // Read errno before any other call can overwrite it.
    const std::error_code code(errno, std::generic_category());
    return path.string() + ": " + code.message();
}

}  // namespace

LiveTake::LiveTake(LiveTakeOptions options) : format_(options.format) {
    if (format_ && *format_ != upload::UploadFormat::wav) {
        try {
            encoder_ = upload::make_upload_encoder(*format_);
        } catch (const std::exception& failure) {
            log_.warning("Encoding the upload as %s failed, sending WAV: %s",
                         upload::format_name(*format_), failure.what());
        }
    }
    if (options.file) {
        _open_file(*options.file);
    }
}

LiveTake::~LiveTake() {
    // After finish(), path_ still names the sealed file, so an unconditional discard() here would
    // delete a kept recording.
    if (!finished_) {
        discard();
    }
}

void LiveTake::_open_file(const fs::path& file) {
    try {
        if (fs::exists(file)) {
            throw std::runtime_error(file.string() + ": the file exists");
        }
        platform::make_private_file(file);
        // Set only once the file has been created here: if the name was already taken, path_ is
        // still empty and _remove_file() leaves the existing file alone.
        path_ = file;
        file_.open(file, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
        const auto header = wav_header(0);
        file_.write(header.data(), header.size());
        file_.flush();
        if (!file_) {
            throw std::runtime_error(reason_of(file));
        }
        file_ok_ = true;
    } catch (const std::exception& failure) {
        _move_to_memory(failure.what());
    }
}

void LiveTake::add(std::span<const std::int16_t> samples) {
    if (samples.empty()) {
        return;
    }
    samples_ += samples.size();
    if (file_ok_) {
        _write(samples);
    } else {
        memory_.insert(memory_.end(), samples.begin(), samples.end());
    }
    if (encoder_) {
        try {
            encoder_->feed(samples);
        } catch (const std::exception& failure) {
            log_.warning("Encoding the upload as %s failed, sending WAV: %s",
                         upload::format_name(*format_), failure.what());
            // An encoder that missed a block would give an upload with a gap, so it is dropped for
            // the rest of the take and finish() leaves `encoded` empty.
            encoder_.reset();
        }
    }
}

// Written through to the operating system at once (no buffering in the process): a kill keeps
// everything up to the last block.
void LiveTake::_write(std::span<const std::int16_t> samples) {
    file_.write(reinterpret_cast<const char*>(samples.data()),
                static_cast<std::streamsize>(samples.size_bytes()));
    file_.flush();
    if (!file_) {
        const std::string reason = reason_of(path_);
        // What reached the file before this block comes back into memory, then the block (a
        // part of it may be on the disk too; that part is not read back).
        _move_to_memory(reason);
        memory_.insert(memory_.end(), samples.begin(), samples.end());
        return;
    }
    file_samples_ += samples.size();
}

void LiveTake::_move_to_memory(const std::string& reason) {
    not_saved_ = reason;
    log_.error("録音を保存できません (この実行中だけ保持します): %s", reason.c_str());
    std::vector<std::int16_t> kept;
    if (file_ok_) {
        // A failed stream refuses to seek or read until its error state is cleared.
        file_.clear();
        file_.seekg(0, std::ios::end);
        const auto end = static_cast<std::size_t>(std::max<std::streamoff>(file_.tellg(), 0));
        if (end > wav::HEADER_SIZE) {
            // The cap leaves out a partly written block, which _write() appends whole afterwards.
            // With 1024 samples written and 1000 bytes of the next block on disk, 3048 bytes
            // follow the header: 1524 samples, cut to 1024.
            kept.resize(std::min((end - wav::HEADER_SIZE) / 2, file_samples_));
            file_.seekg(static_cast<std::streamoff>(wav::HEADER_SIZE));
            file_.read(reinterpret_cast<char*>(kept.data()),
                       static_cast<std::streamsize>(kept.size() * 2));
            // A short read keeps only the whole samples that arrived.
            kept.resize(static_cast<std::size_t>(std::max<std::streamsize>(file_.gcount(), 0)) / 2);
        }
    }
    file_ok_ = false;
    _remove_file();
    memory_ = std::move(kept);
}

void LiveTake::_seal_file() {
    const auto header = wav_header(samples_);
    file_.seekp(0);
    file_.write(header.data(), header.size());
    file_.flush();
    if (!file_) {
        _move_to_memory(reason_of(path_));
        return;
    }
    file_.close();
}

FinishedTake LiveTake::finish() {
    FinishedTake done;
    done.samples = samples_;
    if (file_ok_) {
        _seal_file();
    }
    // Tested again because _seal_file() may just have moved the take to memory.
    if (file_ok_) {
        done.file = path_;
    } else {
        done.wav = wav::wav_16k_mono(memory_);
        std::vector<std::int16_t>().swap(memory_);
    }
    done.not_saved = not_saved_;
    if (encoder_) {
        try {
            done.encoded = encoder_->finish();
        } catch (const std::exception& failure) {
            log_.warning("Encoding the upload as %s failed, sending WAV: %s",
                         upload::format_name(*format_), failure.what());
        }
        encoder_.reset();
    }
    finished_ = true;
    return done;
}

void LiveTake::discard() {
    encoder_.reset();
    std::vector<std::int16_t>().swap(memory_);
    if (file_.is_open()) {
        file_.close();
    }
    _remove_file();
    finished_ = true;
}

void LiveTake::_remove_file() {
    if (file_.is_open()) {
        file_.close();
    }
    if (!path_.empty()) {
        // The error is swallowed because the destructor also comes through here.
        std::error_code ignored;
        fs::remove(path_, ignored);
        path_.clear();
    }
}

}  // namespace mirelo
