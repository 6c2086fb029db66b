// LeakSanitizer suppressions of this test program, on top of tests/lsan.supp: fontconfig keeps
// the patterns of the fallback fonts that Qt looks up to draw the window's Japanese texts and
// symbols, and never frees them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
