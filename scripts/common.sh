# Shared by scripts/run, scripts/test and scripts/bench: package installation, build helpers, timing.
# shellcheck shell=bash

CAMSOFT_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CAMSOFT_TOP

# What every native build needs, from Debian. gstreamer1.0-libav decodes the commonest video
# files (H.264, MPEG-4 part 2); gstreamer1.0-plugins-ugly's x264enc writes the tests' H.264 clip.
CAMSOFT_BASE_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config git curl
    libgtest-dev libgmock-dev libbenchmark-dev
    libboost-dev libboost-system-dev libboost-date-time-dev picojson-dev
    libglib2.0-dev libsoup-3.0-dev dbus-daemon
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
    gstreamer1.0-libav gstreamer1.0-plugins-ugly
    libjpeg62-turbo-dev libpng-dev libyuv-dev
    strace
    liblttng-ust-dev lttng-tools babeltrace2
)
# The fuzz preset builds with clang and libFuzzer.
CAMSOFT_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
# The browser test (label "browser") drives the settings page in headless Chromium over WebDriver.
CAMSOFT_TEST_PACKAGES=(chromium chromium-driver)

log() { printf '\n== %s\n' "$*"; }

camsoft_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
        echo "need root to run: $*" >&2; return 1; fi
}

_camsoft_apt_updated=0
# camsoft_need_packages PKG...: installs those not yet installed (apt-get update once per run).
camsoft_need_packages() {
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if [ $_camsoft_apt_updated -eq 0 ]; then
        camsoft_as_root apt-get update -qq -o DPkg::Lock::Timeout=600 >/dev/null
        _camsoft_apt_updated=1
    fi
    camsoft_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
}

CAMSOFT_JOBS=${CAMSOFT_JOBS:-$(nproc)}

# ccache: paths under the checkout are taken relative to it, so another clone of the same sources
# (CI's) reuses what this machine compiled before.
export CCACHE_BASEDIR="$CAMSOFT_TOP"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

# camsoft_build PRESET [TARGET...]
camsoft_build() {
    local preset=$1; shift
    (cd "$CAMSOFT_TOP" && cmake --preset "$preset" >/dev/null) || return 1
    if [ $# -gt 0 ]; then
        (cd "$CAMSOFT_TOP" && cmake --build --preset "$preset" -j "$CAMSOFT_JOBS" --target "$@")
    else
        (cd "$CAMSOFT_TOP" && cmake --build --preset "$preset" -j "$CAMSOFT_JOBS")
    fi
}

_camsoft_stage_start=0
stage_begin() { _camsoft_stage_start=$(date +%s); log "stage $1"; }
stage_end() {
    local took=$(( $(date +%s) - _camsoft_stage_start ))
    printf '== stage %s: %s in %dm%02ds\n' "$1" "$2" $((took / 60)) $((took % 60))
    CAMSOFT_STAGE_TIMES+=("$(printf '%-10s %-6s %dm%02ds' "$1" "$2" $((took / 60)) $((took % 60)))")
}
