// TextProcessor::process on a 500-character dictation with a 200-entry dictionary, all switches on.

#include <benchmark/benchmark.h>

#include <string>

#include "base/unicode.h"
#include "text/text_processor.h"

namespace {

using mirelo::Json;

// 200 distinct three-kana readings; every tenth one occurs (in katakana) in the text.
Json dictionary() {
    // The first kana comes from i % 20 and the second from i / 20, so no pair repeats within the
    // 200 entries. For i = 80 they are あ and お, which makes the reading あおん; dictation_text()
    // holds it in katakana as アオン.
    const std::u32string kana = U"あいうえおかきくけこさしすせそたちつてと";
    Json entries = Json::array();
    for (int i = 0; i < 200; ++i) {
        std::u32string reading;
        reading += kana[static_cast<std::size_t>(i % 20)];
        reading += kana[static_cast<std::size_t>((i / 20) % 20)];
        reading += U'ん';
        entries.push_back(
            Json{{"reading", mirelo::to_utf8(reading)}, {"surface", "Term" + std::to_string(i)}});
    }
    return entries;
}

std::string dictation_text() {
    const std::u32string sentence =
        U"えーと、今日はクラウドの設定について アオン の話をします。。あの、それは まあ いいか。";
    std::u32string text;
    // The length is counted in code points, not bytes: whole sentences are added until there are
    // at least 500, then the resize cuts the last one short. A cut in UTF-32 cannot fall inside a
    // character's UTF-8 bytes.
    while (text.size() < 500) {
        text += sentence;
    }
    text.resize(500);
    return mirelo::to_utf8(text);
}

void BM_ProcessDictation(benchmark::State& state) {
    mirelo::TextProcessorOptions options;
    options.user_dictionary = dictionary();
    const mirelo::TextProcessor processor;
    const std::string text = dictation_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(processor.process(text, options));
    }
    // Fixed numbers, to be kept in step with the loops in dictation_text() and dictionary().
    state.counters["chars"] = 500;
    state.counters["entries"] = 200;
}
BENCHMARK(BM_ProcessDictation)->Unit(benchmark::kMicrosecond);

void BM_InitialPrompt(benchmark::State& state) {
    const mirelo::Json entries = dictionary();
    const mirelo::TextProcessor processor;
    for (auto _ : state) {
        benchmark::DoNotOptimize(processor.get_initial_prompt(entries));
    }
}
BENCHMARK(BM_InitialPrompt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
