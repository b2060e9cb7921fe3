#!/usr/bin/env bash
# Every text that the sources pass to the translation call has an entry in
# po/cn.po, and every entry has a translation (the CR LF, ESC and " 0x"
# pieces and the numbers keep theirs equal to the English text).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# xgettext cannot see through macros: wxS("x") and wxT("x") become "x" in a
# copy of the sources, so wxGetTranslation(wxS("x")) is found as well.
mapfile -t sources < <(cd "$root" && find app panel link excel -name '*.cpp' -o -name '*.h' | sort)
for f in "${sources[@]}"; do
    mkdir -p "$work/src/$(dirname "$f")"
    sed -E 's/\bwx[ST]\(("([^"\\]|\\.)*")\)/\1/g' "$root/$f" >"$work/src/$f"
done
# xgettext warns about every non-ASCII msgid (and, without a UTF-8 system
# locale, cannot print it): its messages are shown only when it fails.
if ! (cd "$work/src" && xgettext --language=C++ --from-code=UTF-8 --no-location --omit-header \
    --keyword=Tr --keyword=_ --keyword=wxGetTranslation --keyword=wxTRANSLATE \
    -o "$work/sources.pot" "${sources[@]}") 2>"$work/xgettext.log"; then
    cat "$work/xgettext.log" >&2
    exit 1
fi
[ -s "$work/sources.pot" ] || { echo "no translated texts found in the sources"; exit 1; }

# msgcmp names every text of the sources that cn.po lacks (and, only as
# noise here, the entries kept for texts of handlers not written yet).
if ! out=$(msgcmp "$root/po/cn.po" "$work/sources.pot" 2>&1); then
    echo "$out" | grep -v 'this message is not used' >&2
    exit 1
fi

# No entry may be left without a translation or marked fuzzy.
untranslated=$(msgattrib --untranslated --no-obsolete "$root/po/cn.po" | grep -c '^msgid ' || true)
fuzzy=$(msgattrib --only-fuzzy --no-obsolete "$root/po/cn.po" | grep -c '^msgid ' || true)
if [ "$untranslated" -gt 0 ] || [ "$fuzzy" -gt 0 ]; then
    echo "cn.po: $untranslated untranslated and $fuzzy fuzzy entries (the header counts as one untranslated)"
    msgattrib --untranslated --only-fuzzy "$root/po/cn.po" || true
    [ "$untranslated" -le 1 ] && [ "$fuzzy" -eq 0 ] || exit 1
fi
msgfmt --check -o /dev/null "$root/po/cn.po"
echo "cn.po covers $(grep -c '^msgid ' "$work/sources.pot") texts of the sources"
