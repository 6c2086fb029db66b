// mirelo.exe as the zip ships it, read the way Explorer, the taskbar and the loader read it: the
// icon, the version resource and the manifest built into it. MIRELO_PROGRAM_FILE names the
// executable as a Windows path (forward slashes allowed).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

namespace {

std::wstring program_file() {
    const wchar_t* variable = _wgetenv(L"MIRELO_PROGRAM_FILE");
    std::wstring path = variable != nullptr ? variable : L"";
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

class ExecutableResourcesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(program_file().empty()) << "MIRELO_PROGRAM_FILE is not set";
        module_ = LoadLibraryExW(program_file().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "cannot open the executable: " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }

    std::string resource(const wchar_t* name, const wchar_t* type) const {
        HRSRC found = FindResourceW(module_, name, type);
        if (found == nullptr) {
            return {};
        }
        HGLOBAL loaded = LoadResource(module_, found);
        const auto* bytes = static_cast<const char*>(LockResource(loaded));
        return bytes != nullptr ? std::string(bytes, SizeofResource(module_, found)) : "";
    }

    HMODULE module_ = nullptr;
};

// The icon directory of the group icon: one 14-byte entry per image after a 6-byte header.
std::set<int> icon_sizes(const std::string& group) {
    std::set<int> sizes;
    if (group.size() < 6) {
        return sizes;
    }
    const int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5])
                                                                 << 8;
    for (int i = 0; i < count && 6 + (i + 1) * 14 <= static_cast<int>(group.size()); ++i) {
        const int width = static_cast<unsigned char>(group[6 + i * 14]);
        sizes.insert(width == 0 ? 256 : width);
    }
    return sizes;
}

TEST_F(ExecutableResourcesTest, IconHoldsTheSizesOfTheTaskbarTheFramesAndExplorer) {
    const std::set<int> sizes = icon_sizes(resource(L"IDI_ICON1", RT_GROUP_ICON));
    for (const int wanted : {16, 20, 24, 32, 40, 48, 64, 256}) {
        EXPECT_TRUE(sizes.count(wanted)) << wanted << " pixels";
    }
}

TEST_F(ExecutableResourcesTest, IconDrawsTheProgramsGradientSquareWithTransparentCorners) {
    for (const int size : {16, 32, 48, 256}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(module_, L"IDI_ICON1", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size << " pixels: " << GetLastError();
        // Drawn on white: a corner stays white, the square's upper left part is cyan.
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = size;
        info.bmiHeader.biHeight = -size;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ previous = SelectObject(dc, bitmap);
        std::vector<DWORD> white(static_cast<std::size_t>(size) * size, 0x00ffffff);
        std::copy(white.begin(), white.end(), static_cast<DWORD*>(bits));
        EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL));
        GdiFlush();
        const auto pixel = [&](int x, int y) { return static_cast<DWORD*>(bits)[y * size + x]; };
        EXPECT_EQ(pixel(0, 0) & 0xffffff, 0xffffffu) << size << " pixels: the corner";
        const DWORD inside = pixel(size * 6 / 32, size * 6 / 32);
        EXPECT_LT((inside >> 16) & 0xff, 80u) << size << " pixels: red of the cyan";
        EXPECT_GT(inside & 0xff, 200u) << size << " pixels: blue of the cyan";
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
        DestroyIcon(icon);
    }
}

std::wstring version_text(const std::vector<char>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\041104B0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) {
        return {};
    }
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST_F(ExecutableResourcesTest, VersionResourceNamesTheProductItsVersionAndItsMakers) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program_file().c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource: " << GetLastError();
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(program_file().c_str(), 0, size, block.data()));

    EXPECT_EQ(version_text(block, L"ProductName"), L"Mirelo");
    EXPECT_EQ(version_text(block, L"ProductVersion"), L"" MIRELO_VERSION_WIDE);
    EXPECT_EQ(version_text(block, L"FileVersion"), L"" MIRELO_VERSION_WIDE);
    EXPECT_EQ(version_text(block, L"CompanyName"), L"Mirelo developers");
    EXPECT_EQ(version_text(block, L"OriginalFilename"), L"mirelo.exe");
    EXPECT_FALSE(version_text(block, L"FileDescription").empty());
    EXPECT_FALSE(version_text(block, L"LegalCopyright").empty());

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(MIRELO_VERSION_MINOR, MIRELO_VERSION_MAJOR));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, MIRELO_VERSION_PATCH));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(ExecutableResourcesTest, ManifestAsksForWindows10PerMonitorV2DpiAndCommonControls6) {
    const std::string manifest = resource(CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    for (const char* wanted : {"<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                               ">PerMonitorV2, PerMonitor<", ">true/pm<",
                               "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                               "level=\"asInvoker\""}) {
        EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
    }
}

TEST_F(ExecutableResourcesTest, LoaderAcceptsTheManifestAndFindsCommonControls6) {
    const std::wstring file = program_file();
    ACTCTXW context = {};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = file.c_str();
    context.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    HANDLE activation = CreateActCtxW(&context);
    ASSERT_NE(activation, INVALID_HANDLE_VALUE) << "the manifest is refused: " << GetLastError();

    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(activation, &cookie));
    // Within the context, comctl32 resolves to the side-by-side assembly of version 6 (in the
    // system's WinSxS folder), not to the system folder's version 5.
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(controls, nullptr);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(controls, path, MAX_PATH);
    std::wstring lowered(path);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), std::towlower);
    EXPECT_NE(lowered.find(L"microsoft.windows.common-controls"), std::wstring::npos)
        << "comctl32 in the program's context comes from the system folder";
    FreeLibrary(controls);
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(activation);
}

}  // namespace
