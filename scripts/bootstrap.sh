#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

packages=(
    # toolchain and test frameworks
    build-essential cmake pkg-config git
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    # Qt 6 (Core, Gui, Widgets, Network, Test)
    qt6-base-dev qt6-base-dev-tools
    # configuration store
    libsqlite3-dev
    # audio decoding, resampling, tags, signatures
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    libtag1-dev libsoxr-dev libsodium-dev
    # codec libraries of the converter suite's plug-ins
    libmp3lame-dev libflac-dev libvorbis-dev libogg-dev libopus-dev libopusenc-dev libebur128-dev
    # command-line encoders of the built-in converter
    lame vorbis-tools flac
    # the tests' Opus sources, which only the converter suite reads
    opus-tools
    # the scale benchmarks' timing (/usr/bin/time -v)
    time
    # a FAT image mounted without the kernel's driver, for the mirror tests on FAT (fusermount comes with fuse)
    dosfstools fusefat fuse
    # the Debian package (dependencies computed from the binaries) and its checks: lintian, the desktop entry,
    # the AppStream metadata, the manual pages, the bash completion
    dpkg-dev file lintian desktop-file-utils appstream groff-base man-db bash-completion
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "bootstrap: all packages present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
