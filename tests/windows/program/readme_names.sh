#!/usr/bin/env bash
# README.txt of the zip as a Windows user reads it: Japanese first, English after, and every name
# the English part quotes in 「」 (buttons, pages, menu entries, messages) is a text the program
# shows, so a renamed button cannot leave the README behind.
#   readme_names.sh README.txt SOURCE_DIR
set -uo pipefail
readme=$1 sources=$2
text=$(sed '1s/^\xEF\xBB\xBF//' "$readme" | tr -d '\r')
english_at=$(grep -n -m1 'for Windows (64-bit), in English' <<<"$text" | cut -d: -f1)
if [ -z "$english_at" ] || ! head -n1 <<<"$text" | grep -q 'Windows 版'; then
    echo "README.txt does not begin in Japanese with the English part after it" >&2
    exit 1
fi
missing=()
while IFS= read -r name; do
    [ -n "$name" ] || continue
    grep -rqF -- "\"$name\"" "$sources" || missing+=("$name")
done < <(tail -n +"$english_at" <<<"$text" | grep -o '「[^」]*」' | sed 's/^「//; s/」$//' | sort -u)
if [ ${#missing[@]} -gt 0 ]; then
    printf 'README.txt names what the program does not show: %s\n' "${missing[@]}" >&2
    exit 1
fi
echo "README.txt: Japanese first; its quoted names are the program's own"
