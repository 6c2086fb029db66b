// The Linux device probe over a temporary directory standing in for /dev/snd and a file standing
// in for /proc/asound/cards.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/linux/device_change_probe_linux.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

// Each test lays out a fake device directory and card list under root_, points a probe at them and
// compares fingerprints only with one another, so the tests do not depend on what the string looks
// like.
class SoundDeviceProbe : public ::testing::Test {
  protected:
    SoundDeviceProbe() {
        // gtest builds a new fixture for each test, and the random suffix keeps tests running in
        // parallel processes out of each other's directories.
        root_ =
            fs::temp_directory_path() / ("mirelo-probe-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    ~SoundDeviceProbe() override { fs::remove_all(root_); }

    fs::path make_dir(const std::string& name, const std::vector<std::string>& entries) {
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        for (const auto& entry : entries) {
            // The temporary stream closes at the end of the statement, so the one-byte file is on
            // disk before a probe looks.
            std::ofstream(dir / entry).put('\0');
        }
        return dir;
    }
    fs::path write_cards(const std::string& name, const std::string& text) {
        const fs::path file = root_ / name;
        std::ofstream(file) << text;
        return file;
    }
    std::string fingerprint(const fs::path& dir, const fs::path& cards) {
        // A new probe for every call: equal results cannot come from state kept inside one probe.
        return platform::create_sound_device_probe(dir.string(), cards.string())->fingerprint();
    }

    fs::path root_;
};

const std::string kOneCard = " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n";
// Must stay below kOneCard, since globals in one source file are initialised from top to bottom.
const std::string kTwoCards = kOneCard + " 1 [Device         ]: USB-Audio - USB Audio Device\n";

TEST_F(SoundDeviceProbe, IsStableWhileNothingChanges) {
    const auto dir = make_dir("snd", {"controlC0", "pcmC0D0c", "pcmC0D0p", "timer"});
    const auto cards = write_cards("cards", kOneCard);
    auto probe = platform::create_sound_device_probe(dir.string(), cards.string());
    const std::string first = probe->fingerprint();
    EXPECT_EQ(probe->fingerprint(), first);
    EXPECT_EQ(probe->fingerprint(), first);
}

TEST_F(SoundDeviceProbe, ANewCardFileChangesTheFingerprint) {
    const auto dir = make_dir("snd", {"controlC0", "pcmC0D0c", "timer"});
    const auto cards = write_cards("cards", kOneCard);
    auto probe = platform::create_sound_device_probe(dir.string(), cards.string());
    const std::string before = probe->fingerprint();
    // The node appears while the list still names one card, so with_node becomes the baseline for
    // the card list changing by itself.
    std::ofstream(dir / "pcmC1D0c").put('\0');
    const std::string with_node = probe->fingerprint();
    EXPECT_NE(with_node, before);
    std::ofstream(cards) << kTwoCards;
    EXPECT_NE(probe->fingerprint(), with_node);
}

TEST_F(SoundDeviceProbe, ARemovedNodeChangesTheFingerprint) {
    const auto dir = make_dir("snd", {"controlC0", "controlC1", "pcmC1D0c"});
    const auto cards = write_cards("cards", kTwoCards);
    auto probe = platform::create_sound_device_probe(dir.string(), cards.string());
    const std::string before = probe->fingerprint();
    fs::remove(dir / "pcmC1D0c");
    fs::remove(dir / "controlC1");
    std::ofstream(cards) << kOneCard;
    EXPECT_NE(probe->fingerprint(), before);
}

TEST_F(SoundDeviceProbe, TheOrderOfCreationDoesNotMatter) {
    // The same four names in another order and under another path: neither may reach the
    // fingerprint.
    const auto a = make_dir("a", {"controlC0", "pcmC0D0c", "pcmC1D0c", "timer"});
    const auto b = make_dir("b", {"timer", "pcmC1D0c", "controlC0", "pcmC0D0c"});
    const auto cards = write_cards("cards", kTwoCards);
    EXPECT_EQ(fingerprint(a, cards), fingerprint(b, cards));
}

TEST_F(SoundDeviceProbe, MissingPathsGiveAStableFingerprint) {
    const auto dir = root_ / "absent";
    const auto cards = root_ / "absent-cards";
    EXPECT_EQ(fingerprint(dir, cards), fingerprint(dir, cards));
    // Creates the file that cards already names, while dir stays absent.
    write_cards("absent-cards", kOneCard);
    EXPECT_NE(fingerprint(dir, cards), fingerprint(dir, root_ / "still-absent"));
}

TEST(SystemSoundDeviceProbe, ReadsTheRealPathsWithoutFailing) {
    auto probe = platform::create_device_change_probe();
    // The machine's devices are unknown here, so two readings in a row are compared instead of an
    // expected value.
    EXPECT_EQ(probe->fingerprint(), probe->fingerprint());
}

}  // namespace
}  // namespace mirelo::testing
