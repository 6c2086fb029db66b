// SHA-256 and SHA-1 against the standard test vectors (FIPS 180-2 appendices, RFC 3174), fed
// whole and in uneven pieces.
#include <gtest/gtest.h>

#include <string>

#include "models/sha1.h"
#include "models/sha256.h"

namespace mirelo::testing {
namespace {

// Both digests belong to the same input, so one row checks both algorithms.
struct Vector {
    std::string input;
    const char* sha256;
    const char* sha1;
};

std::vector<Vector> vectors() {
    // The million letters are exactly 15625 blocks of 64 bytes, so that input also ends on a block
    // boundary and its padding takes a block of its own.
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // 55, 56 and 64 bytes: the padding just fits, just does not, and fills a block.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072",
         "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e",
         "901305367c259952f4e7af8323f480d59f81335b"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c",
         "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
    };
}

TEST(Checksums, StandardVectorsGiveTheirDigests) {
    for (const Vector& vector : vectors()) {
        // The length labels a failure, since the input itself can be a million characters.
        EXPECT_EQ(models::sha256_hex(vector.input), vector.sha256) << vector.input.size();
        EXPECT_EQ(models::sha1_hex(vector.input), vector.sha1) << vector.input.size();
    }
}

TEST(Checksums, PiecesOfAnyLengthGiveTheDigestOfTheWhole) {
    std::string input;
    // The bytes repeat only after 251 steps, so neighbouring 64-byte blocks differ and losing or
    // swapping one changes the hashed data. 3000 bytes are 46 blocks and 56 bytes, a tail too long
    // for the padding to fit beside it.
    for (int i = 0; i < 3000; ++i) {
        input += static_cast<char>(i * 7 % 251);
    }
    // 63, 64 and 65 fall one short of a block, on it and one past it; 1000 hands over 15 blocks
    // and 40 bytes in one call.
    for (const std::size_t piece : {1U, 3U, 63U, 64U, 65U, 1000U}) {
        models::Sha256 sha256;
        models::Sha1 sha1;
        for (std::size_t at = 0; at < input.size(); at += piece) {
            // substr shortens the last piece: with pieces of 64, the one at 2944 has 56 bytes.
            sha256.update(std::string_view(input).substr(at, piece));
            sha1.update(std::string_view(input).substr(at, piece));
        }
        EXPECT_EQ(sha256.hex_digest(), models::sha256_hex(input)) << piece;
        EXPECT_EQ(sha1.hex_digest(), models::sha1_hex(input)) << piece;
    }
}

}  // namespace
}  // namespace mirelo::testing
