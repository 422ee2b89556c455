# Installs, with apt-get when run as root, whatever the build still lacks.
# Sourced by the build scripts; usage: ensure_packages <package...>
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them (as root: apt-get install ${missing[*]}) and run again." >&2
        return 1
    fi
}

# The set-point locale test needs a C locale that writes a decimal comma; as
# root one is generated when none is there, otherwise that test reports itself
# skipped.
ensure_comma_decimal_locale() {
    if locale -a 2>/dev/null | grep -qiE '^(de_DE|fr_FR)\.utf-?8$'; then
        return 0
    fi
    if [ "$(id -u)" -eq 0 ] && command -v localedef >/dev/null 2>&1; then
        echo "Generating the de_DE.UTF-8 locale"
        localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
            echo "Could not generate de_DE.UTF-8: the locale test will be skipped" >&2
    else
        echo "No comma-decimal locale (as root: localedef -i de_DE -f UTF-8 de_DE.UTF-8):" \
             "the locale test will be skipped" >&2
    fi
}

KVN_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libhidapi-dev libudev-dev)
KVN_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev locales)
