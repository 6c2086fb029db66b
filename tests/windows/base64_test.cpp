#include <gtest/gtest.h>

#include "platform/windows/base64.h"

namespace mirelo::platform::windows {
namespace {

struct Sample {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const Sample samples[] = {
        {"empty", "", ""},
        {"one byte", "f", "Zg=="},
        {"two bytes", "fo", "Zm8="},
        {"three bytes", "foo", "Zm9v"},
        {"six bytes", "foobar", "Zm9vYmFy"},
        {"high bytes use + and /", std::string("\xfb\xff\xbf", 3), "+/+/"},
        {"NUL bytes", std::string("\0\0", 2), "AAA="},
    };
    for (const Sample& sample : samples) {
        EXPECT_EQ(base64_encode(sample.bytes), sample.text) << sample.name;
        EXPECT_EQ(base64_decode(sample.text), sample.bytes) << sample.name;
    }
}

TEST(Base64, SkipsLineBreaksOfAHandWrappedValue) {
    EXPECT_EQ(base64_decode("Zm9v\r\nYmFy\n"), "foobar");
}

TEST(Base64, RejectsTextThatIsNotCanonicalBase64) {
    const char* bad[] = {
        "Zm9",       // missing padding
        "Zm9v!",     // character outside the alphabet
        "Zg=a",      // padding in the middle
        "=Zg=",      // padding first
        "Zh==",      // bits set in the padding
        "Zm9vYg",    // unpadded tail
        "Zm-_",      // URL-safe alphabet
        "Zg==Zg==",  // padding before the end
    };
    for (const char* text : bad) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace mirelo::platform::windows
