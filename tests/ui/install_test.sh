#!/usr/bin/env bash
# Installs the build into a temporary prefix and packages it, then checks what a desktop and
# Debian need: the binary next to its resources, the menu entry, the icons, the .deb's contents
# and that its Depends names the package of every library the binary links.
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
         share/applications/quorvane.desktop share/icons/hicolor/scalable/apps/quorvane.svg; do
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
             ./usr/share/icons/hicolor/scalable/apps/quorvane.svg; do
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
fi

[[ $failures == 0 ]] && echo "install and package: all checks passed"
exit $((failures > 0))
