# Installs the Debian packages that building and testing need, when any is missing.
# Sourced by run.sh, test.sh and the scripts in bench/; takes the package names as arguments.
install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    # Through env: sudo would drop a variable set before it.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends "${missing[@]}" >&2
}

# libcsv reads and writes CSV for the import and the export; nlohmann's JSON library writes JSON Lines
# and the trail's lines; OpenSSL's libcrypto hashes the trail's chain (SHA-256); libacl keeps the
# data file's access ACL on the file that replaces it; GNU libunistring folds the letter case
# of the export's selection.
build_packages=(cmake make g++ libcrypt-dev libcsv-dev nlohmann-json3-dev libssl-dev libacl1-dev
    libunistring-dev)
# groff and mandoc check the manual pages; dpkg-dev's dpkg-shlibdeps and file let CPack find the
# Debian package's dependencies; util-linux's prlimit and strace inject the faults.
# python3's csv and json modules read back what the export writes. git lists the sources whose
# format test.sh checks, and clang-tidy checks them. acl's setfacl gives a data file an ACL to
# keep.
test_packages=(libgtest-dev libgmock-dev clang-format clang-tidy groff mandoc dpkg-dev file
    util-linux strace python3 git acl)
# clang and its sanitizer runtimes build the fuzzer.
fuzz_packages=(clang libclang-rt-14-dev)
# The sqlite3 shell imports the same CSV beside prisonrec-import; jq reads the benchmark
# library's JSON; git checks out the commit that the benchmark sets beside today's code.
bench_packages=(libbenchmark-dev libsqlite3-dev time sqlite3 jq git)
