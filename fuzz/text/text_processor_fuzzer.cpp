// Feeds TextProcessor a dictionary and a text made from the fuzzer's bytes, with every switch
// combination, and checks what must hold for any input.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "base/unicode.h"
#include "text/text_processor.h"

namespace {

using mirelo::Json;

// Trapping kills the process at once, so the fuzzer keeps the input that broke the rule; unlike
// assert, it also works in builds with NDEBUG.
void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Five shapes an entry may have: the reading/surface pair, the from/to pair, both pairs together
// with an empty surface, values of the wrong type (null and an integer), and a bare string instead
// of an object.
Json fuzzed_entry(FuzzedDataProvider& input) {
    const auto text = [&] { return input.ConsumeRandomLengthString(24); };
    switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0:
            return Json{{"reading", text()}, {"surface", text()}};
        case 1:
            return Json{{"from", text()}, {"to", text()}};
        case 2:
            return Json{{"reading", text()}, {"from", text()}, {"surface", ""}, {"to", text()}};
        case 3:
            return Json{{"reading", nullptr}, {"surface", input.ConsumeIntegral<int>()}};
        default:
            return Json(text());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto switches = input.ConsumeIntegral<std::uint8_t>();
    Json dictionary = Json::array();
    const int entries = input.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < entries; ++i) {
        dictionary.push_back(fuzzed_entry(input));
    }
    // Taken last, so the text is whatever the switches and entries left over; it is empty when
    // they used up the input.
    const std::string text = input.ConsumeRemainingBytesAsString();

    mirelo::TextProcessorOptions options;
    options.text_processing = (switches & 1) != 0;
    options.filler_removal = (switches & 2) != 0;
    options.punctuation_fix = (switches & 4) != 0;
    options.term_dictionary = (switches & 8) != 0;
    options.user_dictionary = dictionary;
    const mirelo::TextProcessor processor;

    const std::string result = processor.process(text, options);
    const std::u32string cleaned = mirelo::to_u32(result);
    // An empty text is exempt from the result checks below, while the prompt check at the end
    // still runs for it.
    if (!text.empty()) {
        require(mirelo::to_utf8(cleaned) == result);  // well-formed UTF-8
        require(mirelo::trim_whitespace(cleaned).size() == cleaned.size());
    }
    // Filler removal and punctuation fixing must have no effect while text processing is off. With
    // switches = 6 both of their bits are set, but bits 1 and 8 are clear, so the result must
    // still be just the trimmed input.
    if ((switches & 8) == 0 && (switches & 1) == 0 && !text.empty()) {
        require(result == mirelo::trim_whitespace_utf8(text));
    }

    // The prompt is built from the same raw dictionary, malformed entries included, and its limit
    // counts code points, not bytes: 300 kana pass although they take 900 bytes.
    const std::u32string prompt = mirelo::to_u32(processor.get_initial_prompt(dictionary));
    require(prompt.size() <= 300);
    return 0;
}
