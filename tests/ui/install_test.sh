#!/usr/bin/env bash
# Installs the build into a temporary prefix and packages it, then checks what a desktop and
# Debian need: the binary next to its resources, the menu entry, the icons, the AppStream
# metainfo (appstreamcli, offline), the manual page (man, with groff's warnings), the copyright
# file and changelog, the .deb's contents, that its Depends names the package of every library
# the binary links, and that lintian finds no error or warning in it.
#   install_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=${1:?build dir} work=${2:?work dir}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The program looks for its resources at <binary>/../share/quorvane.
for f in bin/quorvane share/quorvane/sounds/alert.wav share/quorvane/sounds/beep.wav \
         share/quorvane/Models/whisper-demo/ggml-demo-q8_0.bin \
         share/quorvane/Packs/en_ru/model/model.bin share/quorvane/Packs/ru_en/sentencepiece.model \
         share/applications/quorvane.desktop share/icons/hicolor/scalable/apps/quorvane.svg \
         share/metainfo/quorvane.metainfo.xml share/man/man1/quorvane.1.gz \
         share/doc/quorvane/copyright share/doc/quorvane/changelog.gz \
         share/quorvane/screenshots/main-window.png; do
    [[ -s $prefix/$f ]] || fail "$f is not installed"
done
[[ -x $prefix/bin/quorvane ]] || fail "bin/quorvane is not executable"

# Each PNG icon has the size of the folder it is in (width and height from the IHDR chunk).
for size in 16 22 24 32 48 64 128 256 512; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/quorvane.png
    if [[ ! -s $png ]]; then fail "no ${size}x${size} icon"; continue; fi
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [[ $w == "$size" && $h == "$size" ]] || fail "${size}x${size}/apps/quorvane.png is ${w}x${h}"
done

desktop=$prefix/share/applications/quorvane.desktop
if command -v desktop-file-validate >/dev/null; then
    # Hints are advice (the entry is listed under three menu categories on purpose).
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    grep -v ': hint: ' <<<"$out" | grep -q . && fail "desktop-file-validate: $out"
else
    fail "desktop-file-validate is not installed (desktop-file-utils)"
fi
grep -qx 'Exec=quorvane' "$desktop" || fail "the entry does not start quorvane"
grep -qx 'Icon=quorvane' "$desktop" || fail "the entry does not name the quorvane icon"
grep -q '^Name\[ru\]=' "$desktop" && grep -q '^Comment\[ru\]=' "$desktop" ||
    fail "the entry has no Russian name or comment"

# The AppStream metainfo names the menu entry and this version. Its id is the entry's name,
# "quorvane", not a reverse domain name: the project owns no domain to write one with, so that
# one finding is taken as advice.
metainfo=$prefix/share/metainfo/quorvane.metainfo.xml
source=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
validate_metainfo() {
    appstreamcli validate --no-net --pedantic --override=cid-desktopapp-is-not-rdns=info "$1" 2>&1
}
if command -v appstreamcli >/dev/null; then
    out=$(validate_metainfo "$metainfo") || fail "appstreamcli validate: $out"
    grep -E '^[EW]: ' <<<"$out" && fail "appstreamcli validate: $out"
    # With a published screenshot (a build option), the metainfo stays valid.
    cmake -DMETAINFO_IN="$source/resources/package/quorvane.metainfo.xml.in" \
        -DMETAINFO_OUT="$work/with-screenshot.metainfo.xml" -DMETAINFO_VERSION="$version" \
        -DMETAINFO_SCREENSHOT_URL=https://screenshots.invalid/quorvane/main-window.png \
        -P "$source/cmake/Metainfo.cmake" || fail "writing the metainfo with a screenshot"
    grep -q '<image type="source">https://screenshots.invalid/quorvane/main-window.png</image>' \
        "$work/with-screenshot.metainfo.xml" || fail "the screenshot URL is not in the metainfo"
    out=$(validate_metainfo "$work/with-screenshot.metainfo.xml") ||
        fail "appstreamcli validate (with a screenshot): $out"
else
    fail "appstreamcli is not installed (appstream)"
fi
grep -q '<launchable type="desktop-id">quorvane.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch quorvane.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo lists no release $version"
grep -q '<screenshots>' "$metainfo" && fail "a screenshot without a published URL"
shot=$prefix/share/quorvane/screenshots/main-window.png
[[ $(od -An -c -j1 -N3 "$shot" | tr -d ' ') == PNG ]] || fail "main-window.png is not a PNG"

# The manual page reads without groff warnings; the changelog is Debian's format.
if command -v man >/dev/null; then
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/share/man/man1/quorvane.1.gz" 2>&1 >"$work/man.txt") ||
        fail "man: $out"
    [[ -z $out ]] && grep -q -- '--import-model' "$work/man.txt" || fail "man: ${out:-no page}"
else
    fail "man is not installed (man-db)"
fi
gzip -dc "$prefix/share/doc/quorvane/changelog.gz" >"$work/changelog"
[[ $(dpkg-parsechangelog -l "$work/changelog" -S Version) == "$version" ]] ||
    fail "the changelog's newest entry is not $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$prefix/share/doc/quorvane/copyright" || fail "the copyright file is not machine-readable"

# The installed binary runs from its new place (its Qt plugins and libraries are found).
"$prefix/bin/quorvane" --version >"$work/version.txt" || fail "the installed binary does not run"
grep -q '^quorvane ' "$work/version.txt" || fail "unexpected --version output"

# The Debian package.
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/package/quorvane_*.deb 2>/dev/null | head -1)
if [[ -z $deb ]]; then
    fail "no .deb was made"
else
    dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents.txt"
    for f in ./usr/bin/quorvane ./usr/share/applications/quorvane.desktop \
             ./usr/share/quorvane/sounds/alert.wav ./usr/share/icons/hicolor/48x48/apps/quorvane.png \
             ./usr/share/quorvane/Models/whisper-demo/ggml-demo-q8_0.bin \
             ./usr/share/quorvane/Packs/en_ru/model/model.bin \
             ./usr/share/icons/hicolor/scalable/apps/quorvane.svg \
             ./usr/share/metainfo/quorvane.metainfo.xml ./usr/share/man/man1/quorvane.1.gz \
             ./usr/share/doc/quorvane/copyright ./usr/share/doc/quorvane/changelog.gz; do
        grep -qx -- "$f" "$work/contents.txt" || fail "the package lacks $f"
    done
    depends=$(dpkg-deb -f "$deb" Depends)
    names=" $(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | tr '\n' ' ') "
    # Every library the binary links directly belongs to a package the .deb depends on.
    while read -r lib; do
        path=$(ldd "$build/bin/quorvane" | awk -v l="$lib" '$1 == l {print $3} $1 ~ ("/" l "$") {print $1}' | head -1)
        [[ -n $path ]] || { fail "$lib is not found by ldd"; continue; }
        owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true)
        owner=${owner%%:*}
        [[ -n $owner ]] || { fail "no Debian package owns $path"; continue; }
        [[ $names == *" $owner "* ]] || fail "Depends lacks $owner (for $lib)"
    done < <(objdump -p "$build/bin/quorvane" | awk '$1 == "NEEDED" {print $2}')
    # What the libraries do not show: Qt's platform, SVG and SQLite plugins, the voices.
    for pkg in qt6-qpa-plugins libqt6svg6 libqt6sql6-sqlite espeak-ng-data festival \
        festvox-us-slt-hts festvox-italp16k fonts-dejavu-core; do
        [[ $names == *" $pkg "* ]] || fail "Depends lacks $pkg"
    done
    # Debian's own checks: errors and warnings fail (infos are advice).
    if command -v lintian >/dev/null; then
        status=0
        lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 ||
            status=$?
        if grep -E '^[EW]: ' "$work/lintian.txt" >"$work/lintian-findings.txt"; then
            fail "lintian: $(cat "$work/lintian-findings.txt")"
        elif [[ $status != 0 ]]; then
            fail "lintian did not run ($status): $(cat "$work/lintian.txt")"
        fi
    else
        fail "lintian is not installed"
    fi
fi

[[ $failures == 0 ]] && echo "install and package: all checks passed"
exit $((failures > 0))
