// The local engine on real models and espeak-ng speech: release → text for a 5 s and a 20 s
// take (the model loaded, as it is after the press), with the full encoder window and with the
// window fitted to the take; the model's load time; the resident memory with the model loaded
// and after the engine freed it; this program's share of a recognition (its whole time minus
// whisper_full's); and the character error rate on the kana sentences. With --reference, the
// same takes go through whisper.cpp's own command-line tool, built against the same library,
// side by side.
//
//   bench_local_engine [--models DIR] [--threads N] [--repeats N] [--model NAME]...
//                      [--reference WHISPER_CLI] [--no-cer] [--no-timing] [--no-fallback]
//                      [--show-text]
//
// DIR defaults to $MIRELO_TEST_MODELS_DIR (files named ggml-<name>.bin); models that are not
// there are skipped, and the table says so. Pin the CPUs from outside (taskset -c 0,1 for two
// threads): the figures are only as quiet as the machine.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "models/model_catalogue.h"
#include "stt/local/local_whisper_engine.h"
#include "support/speech/character_error_rate.h"
#include "support/speech/kana_speech.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mirelo::LocalEngineOptions;
using mirelo::LocalWhisperEngine;
using mirelo::testing::KanaSentence;

constexpr int RATE = 16000;
constexpr auto UNLOAD_AFTER = std::chrono::milliseconds(1500);
constexpr auto UNLOAD_SETTLING = std::chrono::milliseconds(1000);
constexpr auto LOAD_LIMIT = std::chrono::seconds(120);
constexpr double GAP_SECONDS = 0.3;  // between sentences in a take

struct Arguments {
    fs::path models;
    int threads = 2;
    int repeats = 3;
    std::vector<std::string> names;
    std::optional<fs::path> reference_cli;
    bool cer = true;
    bool timing = true;  // off: the error rate alone (it does not depend on a quiet machine)
    bool show_text = false;
    // Off: one greedy pass per window, the same time every run (the engine's default decodes a
    // doubtful window again at rising temperatures, so its times vary with the sampled text).
    bool fallback = true;
};

Arguments parse(int argc, char** argv) {
    Arguments args;
    if (const char* folder = std::getenv("MIRELO_TEST_MODELS_DIR")) {
        args.models = folder;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::runtime_error(flag + " needs a value");
            }
            return argv[++i];
        };
        if (flag == "--models") {
            args.models = value();
        } else if (flag == "--threads") {
            args.threads = std::stoi(value());
        } else if (flag == "--repeats") {
            args.repeats = std::max(1, std::stoi(value()));
        } else if (flag == "--model") {
            args.names.push_back(value());
        } else if (flag == "--reference") {
            args.reference_cli = fs::path(value());
        } else if (flag == "--no-cer") {
            args.cer = false;
        } else if (flag == "--no-timing") {
            args.timing = false;
        } else if (flag == "--no-fallback") {
            args.fallback = false;
        } else if (flag == "--show-text") {
            args.show_text = true;
        } else {
            throw std::runtime_error("unknown argument " + flag);
        }
    }
    if (args.names.empty()) {
        for (const auto& model : mirelo::models::model_catalogue()) {
            args.names.push_back(model.name);
        }
    }
    return args;
}

// ---- figures ----

double median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double max_of(double figure, double other) {
    return std::isnan(figure) ? other : std::max(figure, other);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
        }
    }
    return NAN;
}

// ---- speech ----

struct Take {
    const char* label;
    std::vector<std::int16_t> samples;
    fs::path wav;  // the same samples for the reference tool
};

void write_wav(const fs::path& file, const std::vector<std::int16_t>& samples) {
    std::ofstream out(file, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(RATE);
    put32(RATE * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(data_bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
}

// Whole sentences, one after the other with a short pause, as many as fit into `seconds`; the
// rest is silence, so the take is exactly that long.
std::vector<std::int16_t> take_of(const std::vector<std::vector<std::int16_t>>& spoken,
                                  double seconds) {
    const auto length = static_cast<std::size_t>(seconds * RATE);
    const auto gap = static_cast<std::size_t>(GAP_SECONDS * RATE);
    std::vector<std::int16_t> take;
    for (std::size_t i = 0;; i = (i + 1) % spoken.size()) {
        if (take.size() + spoken[i].size() > length) {
            break;
        }
        take.insert(take.end(), spoken[i].begin(), spoken[i].end());
        take.insert(take.end(), std::min(gap, length - take.size()), 0);
    }
    take.resize(length, 0);
    return take;
}

// ---- the engine ----

LocalEngineOptions options_for(const fs::path& file, int threads, bool fitted, bool fallback) {
    LocalEngineOptions options;
    options.temperature_fallback = fallback;
    options.model_file = file;
    options.model_name = file.stem().string();
    options.threads = threads;
    options.unload_after = UNLOAD_AFTER;
    options.fit_window_to_take = fitted;
    return options;
}

struct Recognitions {
    double release_to_text_ms = NAN;  // median
    double library_ms = NAN;          // whisper_full, median
    double own_share = NAN;           // (whole - whisper_full) / whisper_full, median
    std::string text;
};

Recognitions recognise(LocalWhisperEngine& engine, const std::vector<std::int16_t>& take,
                       int repeats) {
    Recognitions result;
    result.text = engine.transcribe(take, "ja", "").text;  // the first one also warms the caches
    std::vector<double> whole, library, share;
    for (int i = 0; i < repeats; ++i) {
        engine.transcribe(take, "ja", "");
        const LocalWhisperEngine::Timing timing = engine.last_timing();
        whole.push_back(timing.whole_ms);
        library.push_back(timing.library_ms);
        share.push_back((timing.whole_ms - timing.library_ms) / timing.library_ms);
    }
    result.release_to_text_ms = median(whole);
    result.library_ms = median(library);
    result.own_share = median(share);
    return result;
}

struct ErrorRate {
    mirelo::testing::CharacterErrors errors;
    std::vector<std::string> texts;
};

ErrorRate error_rate(LocalWhisperEngine& engine, const std::vector<KanaSentence>& sentences,
                     const std::vector<std::vector<std::int16_t>>& spoken) {
    ErrorRate result;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const std::string text = engine.transcribe(spoken[i], "ja", "").text;
        result.errors += mirelo::testing::character_errors(sentences[i].written, text);
        result.texts.push_back(text);
    }
    return result;
}

double load_ms(const fs::path& file, int threads, int repeats) {
    // Loading does not depend on the decoding's settings.
    std::vector<double> figures;
    for (int i = 0; i < repeats; ++i) {
        LocalEngineOptions options = options_for(file, threads, false, true);
        options.load_now = true;
        const Clock::time_point start = Clock::now();
        LocalWhisperEngine engine(options);
        if (!engine.wait_for_load(LOAD_LIMIT)) {
            throw std::runtime_error("cannot load " + file.string());
        }
        figures.push_back(ms_since(start));
    }
    return median(figures);
}

// ---- whisper.cpp's own tool ----

// A "name = 123.45 ms" figure of whisper_print_timings.
double timing_ms(const std::string& output, const std::string& name) {
    const std::size_t at = output.find(name + " =");
    if (at == std::string::npos) {
        return NAN;
    }
    return std::strtod(output.c_str() + at + name.size() + 2, nullptr);
}

// whisper-cli's total minus its load, median over `repeats` runs: the same recognition as the
// engine's (greedy, the same fallback, no timestamps, Japanese fixed).
double reference_ms(const fs::path& cli, const fs::path& model, const Take& take, int threads,
                    int audio_ctx, bool fallback, int repeats) {
    std::vector<double> figures;
    const fs::path output = fs::temp_directory_path() / "mirelo_bench_reference.txt";
    for (int i = 0; i < repeats + 1; ++i) {
        std::string command = "'";
        command += cli.string();
        command += "' -m '" + model.string() + "' -f '" + take.wav.string() + "' -l ja -t ";
        command += std::to_string(threads) + " -bs 1 -bo 1 -nt -ac " + std::to_string(audio_ctx);
        command += fallback ? "" : " -nf";
        command += " > '" + output.string() + "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            return NAN;
        }
        std::ifstream in(output);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (i > 0) {  // the first run fills the page cache
            figures.push_back(timing_ms(text, "total time") - timing_ms(text, "load time"));
        }
    }
    fs::remove(output);
    return median(figures);
}

// ---- one model ----

struct Speech {
    std::vector<KanaSentence> sentences;
    std::vector<std::vector<std::int16_t>> spoken;
    std::vector<Take> takes;
};

void print_row(const std::string& model, int threads, const char* window, const Take& take,
               int audio_ctx, const Recognitions& r, double reference) {
    char cli[32] = "–";
    if (!std::isnan(reference)) {
        std::snprintf(cli, sizeof cli, "%.0f", reference);
    }
    std::printf("| %s | %d | %s (%d) | %s | %.0f | %.0f | %.2f %% | %s |\n", model.c_str(), threads,
                window, audio_ctx, take.label, r.release_to_text_ms, r.library_ms,
                r.own_share * 100.0, cli);
    std::fflush(stdout);
}

void bench_model(const Arguments& args, const std::string& name, const Speech& speech) {
    const fs::path file = args.models / ("ggml-" + name + ".bin");
    if (!fs::exists(file)) {
        std::printf("| %s | %d | – | – | not present (%s): skipped | | | |\n", name.c_str(),
                    args.threads, file.c_str());
        return;
    }
    const double before_mb = status_mb("VmRSS");
    const double load = args.timing ? load_ms(file, args.threads, args.repeats) : NAN;
    std::string cer_text;
    double loaded_mb = NAN;
    double unloaded_mb = NAN;
    for (const bool fitted : {false, true}) {
        LocalWhisperEngine engine(options_for(file, args.threads, fitted, args.fallback));
        for (const Take& take : args.timing ? speech.takes : std::vector<Take>{}) {
            const int audio_ctx = fitted ? mirelo::fitted_audio_ctx(take.samples.size()) : 1500;
            const Recognitions r = recognise(engine, take.samples, args.repeats);
            loaded_mb = max_of(loaded_mb, status_mb("VmRSS"));  // before the reference's runs
            const double reference =
                args.reference_cli
                    ? reference_ms(*args.reference_cli, file, take, args.threads,
                                   fitted ? audio_ctx : 0, args.fallback, args.repeats)
                    : NAN;
            print_row(name, args.threads, fitted ? "cut" : "full", take, audio_ctx, r, reference);
            if (args.show_text) {
                std::printf("<!-- %s: %s -->\n", take.label, r.text.c_str());
            }
        }
        if (args.cer) {
            const ErrorRate rate = error_rate(engine, speech.sentences, speech.spoken);
            char figure[96];
            std::snprintf(figure, sizeof figure, "%s %.3f (%zu/%zu)  ", fitted ? "cut" : "full",
                          rate.errors.rate(), rate.errors.edits, rate.errors.reference_length);
            cer_text += figure;
            if (args.show_text) {
                for (const std::string& text : rate.texts) {
                    std::printf("<!-- %s %s: %s -->\n", name.c_str(), fitted ? "cut" : "full",
                                text.c_str());
                }
            }
        }
        if (args.cer) {
            loaded_mb = max_of(loaded_mb, status_mb("VmRSS"));
        }
        const Clock::time_point waiting = Clock::now();
        while (engine.model_state() != LocalWhisperEngine::ModelState::unloaded &&
               ms_since(waiting) < 10'000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The state says "unloaded" as the keeper thread starts to free the model; the freeing
        // and the return of the pages to the system take a moment after that.
        std::this_thread::sleep_for(UNLOAD_SETTLING);
        unloaded_mb = status_mb("VmRSS");
    }
    std::printf(
        "<!-- %s, %d threads: load %.0f ms; RSS before %.0f MB, loaded %.0f MB (+%.0f), after "
        "unload %.0f MB; CER %s-->\n",
        name.c_str(), args.threads, load, before_mb, loaded_mb, loaded_mb - before_mb, unloaded_mb,
        cer_text.c_str());
    std::fflush(stdout);
}

Speech make_speech() {
    Speech speech;
    speech.sentences = mirelo::testing::read_kana_sentences(MIRELO_KANA_SENTENCES);
    for (const KanaSentence& sentence : speech.sentences) {
        speech.spoken.push_back(mirelo::testing::spoken_by_espeak(sentence.spoken));
    }
    const fs::path folder = fs::temp_directory_path();
    speech.takes.push_back({"5 s", take_of(speech.spoken, 5.0), folder / "mirelo_bench_5s.wav"});
    speech.takes.push_back({"20 s", take_of(speech.spoken, 20.0), folder / "mirelo_bench_20s.wav"});
    for (const Take& take : speech.takes) {
        write_wav(take.wav, take.samples);
    }
    return speech;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments args = parse(argc, argv);
        if (args.models.empty()) {
            std::fprintf(stderr, "no models: set MIRELO_TEST_MODELS_DIR or pass --models DIR\n");
            return 2;
        }
        const Speech speech = make_speech();
        std::printf(
            "<!-- models in %s; %d timed runs after one warm-up; temperature fallback "
            "%s; release → text with the model loaded; whisper-cli: total − load -->\n",
            args.models.c_str(), args.repeats, args.fallback ? "on" : "off");
        std::printf(
            "| model | threads | window (audio_ctx) | take | release → text ms | "
            "whisper_full ms | own time | whisper-cli ms |\n|---|---|---|---|---|---|---|"
            "---|\n");
        for (const std::string& name : args.names) {
            bench_model(args, name, speech);
        }
        for (const Take& take : speech.takes) {
            fs::remove(take.wav);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_local_engine: %s\n", e.what());
        return 1;
    }
}
