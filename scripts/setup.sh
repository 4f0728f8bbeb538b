#!/usr/bin/env bash
# Installs what the build needs on Debian 12 and fetches JUCE 8 and the VST3 SDK
# sources into .deps/ (never committed). Safe to run again: finished steps are skipped.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$root/.deps"
mkdir -p "$deps"

say() { printf 'setup: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "not root and no sudo: install the packages listed in scripts/setup.sh by hand"
    sudo_cmd="sudo"
fi

packages=(build-essential cmake ninja-build ccache pkg-config git clang clang-format
    libasound2-dev libcurl4-openssl-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxcomposite-dev libxrender-dev libfreetype-dev libfontconfig1-dev
    libpng-dev libjpeg-dev zlib1g-dev fonts-dejavu-core libgtest-dev libgmock-dev
    libebur128-dev libvorbis-dev libbenchmark-dev hyperrogue-music hydrogen-data
    xvfb xauth libxtst-dev dpkg-dev xz-utils python3 openssl curl)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    say "installing: ${missing[*]}"
    $sudo_cmd apt-get update -qq || die "apt-get update failed"
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
        || die "could not install: ${missing[*]}"
fi

# The mirror comes from the machine's own apt configuration.
mirror=""
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    m=$(grep -Eo 'https?://[^ ]+/debian/?( |$)' "$f" | head -n1 | tr -d ' ' || true)
    if [ -n "$m" ]; then mirror="${m%/}"; break; fi
done
[ -n "$mirror" ] || die "no Debian mirror found in the apt configuration"

# A private apt tree that knows only trixie's sources; the system's lists stay untouched.
apt_dir="$deps/apt"
# With "extract" the package's own patch series is applied too.
fetch_source() {
    local pkg="$1" mode="${2:-download}"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc"
    echo "deb-src $mirror trixie main" >"$apt_dir/etc/sources.list"
    local opts=(-o "Dir::Etc::sourcelist=$apt_dir/etc/sources.list" -o "Dir::Etc::sourceparts=-"
        -o "Dir::State::lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=root")
    if [ ! -e "$apt_dir/lists/.updated" ]; then
        apt-get "${opts[@]}" update -qq || die "could not read trixie's source lists from $mirror"
        touch "$apt_dir/lists/.updated"
    fi
    if [ "$mode" = extract ]; then
        (cd "$deps/src" && apt-get "${opts[@]}" source -qq "$pkg" >/dev/null 2>&1) || true
    else
        (cd "$deps/src" && apt-get "${opts[@]}" source --download-only -qq "$pkg" >/dev/null 2>&1) || true
    fi
}
mkdir -p "$deps/src"

juce_dir="$deps/juce"
if [ ! -f "$juce_dir/CMakeLists.txt" ]; then
    say "fetching JUCE 8 sources"
    rm -rf "$deps"/src/juce-8*/
    fetch_source juce extract
    tree=$(ls -d "$deps"/src/juce-8*/ 2>/dev/null | head -n1 || true)
    [ -n "$tree" ] || die "JUCE 8 sources not found in trixie's archive (needs dpkg-dev)"
    rm -rf "$juce_dir"
    mv "${tree%/}" "$juce_dir"
fi
grep -q 'project(JUCE VERSION 8\.' "$juce_dir/CMakeLists.txt" || die "the JUCE in $juce_dir is not version 8"

sdk_dir="$deps/vst3sdk"
if [ ! -f "$sdk_dir/CMakeLists.txt" ]; then
    say "fetching VST3 SDK sources"
    fetch_source vst3sdk
    main=$(ls "$deps"/src/vst3sdk_*.orig.tar.* 2>/dev/null | head -n1 || true)
    [ -n "$main" ] || die "VST3 SDK source tarball not found"
    rm -rf "$sdk_dir.tmp" && mkdir -p "$sdk_dir.tmp"
    tar -xf "$main" -C "$sdk_dir.tmp" --strip-components=1
    for part in base cmake pluginterfaces public-sdk; do
        t=$(ls "$deps"/src/vst3sdk_*.orig-"$part".tar.* 2>/dev/null | head -n1 || true)
        [ -n "$t" ] || die "VST3 SDK part $part not found"
        dest="$part"; [ "$part" = public-sdk ] && dest="public.sdk"
        rm -rf "$sdk_dir.tmp/$dest" && mkdir -p "$sdk_dir.tmp/$dest"
        tar -xf "$t" -C "$sdk_dir.tmp/$dest" --strip-components=1
    done
    mv "$sdk_dir.tmp" "$sdk_dir"
fi

validator="$deps/vst3sdk-build/bin/Release/validator"
if [ ! -x "$validator" ]; then
    say "building the VST3 validator"
    cmake -S "$sdk_dir" -B "$deps/vst3sdk-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
        -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF -DSMTG_RUN_VST_VALIDATOR=OFF >/dev/null \
        || die "could not configure the VST3 SDK"
    cmake --build "$deps/vst3sdk-build" --target validator >/dev/null || die "could not build the validator"
fi
say "ready"
