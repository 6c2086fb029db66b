# The Windows program's zip, made from a Windows build tree: its install rules give the folder a
# user unpacks (mirelo.exe, the DLLs, platforms\, styles\, resources\, README.txt,
# THIRD-PARTY-NOTICES.txt, LICENSES\).
# Sourced by scripts/package and the Windows test stage.

# make_windows_zip BUILD_DIR OUT_DIR: writes OUT_DIR/mirelo-<version>-windows-x64.zip and prints
# its path.
make_windows_zip() {
    local build=$1 out=$2 version folder stage
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    folder=mirelo-$version-windows-x64
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    stage=$(mktemp -d "${TMPDIR:-/tmp}/mirelo-zip.XXXXXX")
    rm -f "$out/$folder.zip"
    # The DLLs are installed as built, with their symbols (libstdc++ alone would be 24 MB).
    cmake --install "$build" --prefix "$stage/$folder" --strip >/dev/null &&
        find "$stage/$folder" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} + &&
        (cd "$stage" && zip -qr -X "$out/$folder.zip" "$folder")
    local status=$?
    rm -rf "$stage"
    [ $status -eq 0 ] && echo "$out/$folder.zip"
    return $status
}

# check_windows_zip ZIP: the files a Windows user needs are in it, and its README has CR LF line
# ends; prints what is missing and fails otherwise.
check_windows_zip() {
    local zip=$1 folder listing missing=() wanted
    folder=$(basename "$zip" .zip)
    listing=$(unzip -Z1 "$zip") || return 1
    for wanted in mirelo.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll \
        libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll \
        styles/qwindowsvistastyle.dll resources/style.qss resources/icon.png README.txt \
        THIRD-PARTY-NOTICES.txt \
        LICENSES/LGPL-3.0-only.txt LICENSES/SOURCES.txt LICENSES/whisper.cpp.txt; do
        grep -qxF "$folder/$wanted" <<<"$listing" || missing+=("$wanted")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "the zip lacks ${missing[*]}" >&2
        return 1
    fi
    if unzip -p "$zip" "$folder/README.txt" | grep -q $'[^\r]$'; then
        echo "the zip's README.txt has lines without CR LF" >&2
        return 1
    fi
}
