# Sourced: ensure_packages PKG... installs missing Debian packages with apt-get
# when this user may (root, or sudo without a password), else lists them and fails.
ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo="sudo -n"; else
            echo "Missing Debian packages: ${missing[*]}" >&2
            echo "Install them with: sudo apt-get install ${missing[*]}" >&2
            return 1
        fi
    fi
    echo "Installing: ${missing[*]}" >&2
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
        { $sudo apt-get update -qq >/dev/null && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
}

# What the programs need to build and run (scripts/run.sh: lrzsz for the
# shipped protocol list's Zmodem and Ymodem rows), and what the tests need
# besides (scripts/test.sh: inetutils-telnetd and login for the real-host
# fixture, tests/realhost.py; libvterm for the display's reference).
PROGRAM_PACKAGES=(cmake make g++ pkg-config libncurses-dev lrzsz)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev python3 tmux socat lrzsz clang inetutils-telnetd login passwd libvterm-dev)

# Configures a build of the programs alone in BUILD (no tests, no benchmarks:
# they need packages the programs do not); further arguments go to cmake.
configure_program_build() {
    local src="$1" build="$2"
    shift 2
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVERIN_TESTS=OFF -DHALVERIN_BENCH=OFF "$@"
}

# True when PKG is installed, or apt can install it (its lists name it).
package_known() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" ||
        apt-cache show "$1" >/dev/null 2>&1
}

# Prints the compiler-rt package (libFuzzer and the sanitizer run times) that
# goes with the clang of this release: the unversioned libclang-rt-dev where
# the release has it, else libclang-rt-N-dev for clang N (the installed one,
# or the one apt would install). Prints nothing when neither is known.
clang_rt_package() {
    if package_known libclang-rt-dev; then echo libclang-rt-dev; return; fi
    local major=""
    if command -v clang >/dev/null; then
        major="$(clang -dumpversion 2>/dev/null | cut -d. -f1)"
    else
        major="$(apt-cache policy clang 2>/dev/null | sed -n 's/^ *Candidate: \([0-9]*:\)\{0,1\}\([0-9][0-9]*\).*/\2/p')"
    fi
    [ -n "$major" ] && package_known "libclang-rt-$major-dev" && echo "libclang-rt-$major-dev"
    return 0
}
