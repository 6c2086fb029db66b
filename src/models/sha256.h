#pragma once
// SHA-256 (FIPS 180-4), to check downloaded model files against the digest the hub announces.
// Our own because the Windows build's libcurl comes without a crypto library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirelo::models {

class Sha256 {
  public:
    Sha256();
    // Adds bytes; may be called any number of times.
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything added, as 64 lower-case hex digits. Ends this hash.
    std::string hex_digest();

  private:
    void _compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// The digest of `bytes`, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace mirelo::models
