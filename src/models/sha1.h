#pragma once
// SHA-1 (FIPS 180-4), only to check the small files of a model against the hub's git object
// id: the SHA-1 of "blob <size>\0" followed by the file. Not for anything that needs to resist
// a forger; the weights themselves are checked with SHA-256.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirelo::models {

class Sha1 {
  public:
    Sha1();
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything added, as 40 lower-case hex digits. Ends this hash.
    std::string hex_digest();

  private:
    void _compress(const std::uint8_t* block);

    std::array<std::uint32_t, 5> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_bytes_ = 0;
};

std::string sha1_hex(std::string_view bytes);

}  // namespace mirelo::models
