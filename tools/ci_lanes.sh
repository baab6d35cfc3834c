#!/usr/bin/env bash
# The lanes of the build matrix that tools/run_all_tests.sh runs after its
# main build, each in a build tree of its own that a later run reuses (the
# presets of CMakePresets.json name their settings):
#
#   release  g++, Make, Release, warnings as errors: unit and native tests
#   clang    clang++, Ninja, Debug, warnings as errors: unit and native tests
#            (DVXKU.COM made by g++ all the same)
#   rebuild  touching a core header remakes DVXKU.COM, under Ninja and Make
#   install  cmake --install to a temporary prefix; the file list checked
#   deb      cpack -G DEB, its contents, lintian, and the package installed
#            (dpkg -i, under CI=true as root only) or unpacked, and run;
#            the same for the packages and tarballs of every processor
#            (target dvxku_packages)
#   posix    configure and build with date and stat refusing GNU options,
#            and the POSIX layer without Linux's own error numbers
#            (tools/posix_check.sh)
#
# The DOS lane runs once, in the main build: DVXKU.COM does not depend on
# the native compiler or build type. A lane that cannot run (a tool is
# missing) is skipped with the reason; with DVXKU_NO_SKIPS=1 that fails,
# unless tests/allowed_skips.txt lists it (tests/helpers/skips.py), and so does every
# skip of the tests in the lanes' ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${DVXKU_JOBS:-$(nproc 2>/dev/null || echo 2)}

# skipped NAME REASON: says that part of a lane is skipped; stops the script
# where skips fail and that one is not allowed.
skipped() {
  python3 -m tests.helpers.skips skip "lane:$1" "$2" || exit 1
}

# need LANE TOOL...: true when every tool is there; otherwise the lane is
# skipped with the reason.
need() {
  local lane=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      skipped "$lane" "$tool is not installed"
      return 1
    fi
  done
}

# The modification time of a file in nanoseconds (stat's options differ
# between systems; Python's do not).
mtime_ns() {
  python3 -c 'import os, sys; print(os.stat(sys.argv[1]).st_mtime_ns)' "$1"
}

timings=()
lane_start() {
  lane_name=$1
  lane_t0=$SECONDS
  echo "== $1"
}
lane_end() {
  timings+=("$lane_name $((SECONDS - lane_t0)) s")
}

# build_and_test PRESET DIR: configure, build and test with the presets of
# that name (CMakePresets.json: warnings as errors, no Windows build; the
# unit tests and the end-to-end cases), in DIR, the preset's build tree. The
# DOS, Wine and real-fault lanes, the documents and the benchmark ran on the
# main build already; what a compiler or a build type can change is the
# tool's own code.
build_and_test() {
  local preset=$1 dir=$2
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$jobs"
  python3 -m tests.helpers.skips ctest "$dir" --preset "$preset" -j"$jobs"
}

lane_start "release (g++, Make)"
build_and_test release build-release
lane_end

have_clang=false
if need clang clang++ ninja; then
  have_clang=true
  lane_start "clang (clang++, Ninja)"
  build_and_test clang build-clang
  lane_end
fi

# check_rebuild DIR: DVXKU.COM is left alone by a build with nothing
# changed and made anew after a core header is touched.
check_rebuild() {
  local dir=$1 log before after
  if [ ! -f "$dir/DVXKU.COM" ]; then
    skipped rebuild "$dir makes no DVXKU.COM (no g++ for real mode)"
    return 0
  fi
  log=$(mktemp)
  cmake --build "$dir" --target dvxku_com -j"$jobs" >"$log" 2>&1 || { cat "$log"; exit 1; }
  cmake --build "$dir" --target dvxku_com -j"$jobs" >"$log" 2>&1 || { cat "$log"; exit 1; }
  if grep -q "Linking DVXKU.COM" "$log"; then
    cat "$log"
    echo "rebuild: $dir relinked DVXKU.COM with nothing changed" >&2
    exit 1
  fi
  before=$(mtime_ns "$dir/DVXKU.COM")
  touch src/rt/dos.hpp
  cmake --build "$dir" --target dvxku_com -j"$jobs" >"$log" 2>&1 || { cat "$log"; exit 1; }
  after=$(mtime_ns "$dir/DVXKU.COM")
  local compiled
  # Only the real-mode sub-build (build/realmode) compiles for this target.
  compiled=$(grep -c "Building CXX object" "$log" || true)
  if ! grep -q "Linking DVXKU.COM" "$log" || [ "$before" = "$after" ] || [ "$compiled" -eq 0 ]; then
    cat "$log"
    echo "rebuild: touching src/rt/dos.hpp did not remake $dir/DVXKU.COM" >&2
    exit 1
  fi
  echo "rebuild: $dir: src/rt/dos.hpp touched, $compiled real-mode objects compiled, DVXKU.COM relinked"
  rm -f "$log"
}


# check_arch_packages DIR VERSION: the packages of this build and of the
# other processors and the tarballs (cmake/arch_packages.cmake, target
# dvxku_packages): each one there, listed, each .deb lintian-clean of
# errors, the contents and modes of each as tests/packaging/package_contents
# holds them (a tarball's README served by the tarball alone), and the
# program of each file run (under qemu where this kernel cannot) to say its
# version.
check_arch_packages() {
  local dir=$1 version=$2 file unpacked program got missing= native contents=()
  native=$(dpkg --print-architecture)
  cmake --build "$dir" --target dvxku_packages -j"$jobs"
  for file in "dvxku_${version}-1_"{"$native",arm64,armhf,armel,i386}.deb \
              "dvxku-${version}-linux-"{x86_64,aarch64,arm,i386}.tar.gz; do
    if [ ! -f "$dir/packages/$file" ]; then
      missing="$missing $file"
      continue
    fi
    contents+=(--file "$dir/packages/$file")
    unpacked=$(mktemp -d)
    case $file in
      *.deb)
        dpkg-deb --info "$dir/packages/$file"
        dpkg-deb -c "$dir/packages/$file"
        lintian --fail-on error --display-info "$dir/packages/$file"
        dpkg-deb -x "$dir/packages/$file" "$unpacked"
        program=$unpacked/usr/bin/dvxku ;;
      *)
        tar tzvf "$dir/packages/$file"
        tar xzf "$dir/packages/$file" -C "$unpacked"
        program=$(echo "$unpacked"/dvxku-*/dvxku) ;;
    esac
    got=$(python3 -m tests.helpers.launchers.qemu "$program" --version | tail -n 1 | tr -d '\r')
    rm -rf "$unpacked"
    if [ "$got" != "dvxku $version" ]; then
      echo "deb: the program of $file says '$got', not 'dvxku $version'" >&2
      exit 1
    fi
    echo "deb: $file: dvxku --version: $got"
  done
  python3 -m tests.packaging.package_contents "${contents[@]}"
  if [ -n "$missing" ]; then
    skipped deb-arch "$dir/packages lacks$missing (a cross compiler missing?)"
  fi
  # Stripped and packed once more from the same programs: the same bytes.
  unpacked=$(mktemp -d)
  # Only this version's: a tree that made an older release still holds its
  # tarballs, which this build does not make again.
  cp "$dir"/packages/dvxku-"$version"-linux-*.tar.gz "$unpacked"/
  rm -rf "$dir/packages/stage" "$dir"/packages/dvxku-"$version"-linux-*.tar.gz
  cmake --build "$dir" --target dvxku_packages -j"$jobs" >/dev/null
  for file in "$unpacked"/*.tar.gz; do
    cmp "$file" "$dir/packages/${file##*/}"
  done
  rm -rf "$unpacked"
  echo "deb: every tarball packed twice, the same bytes"
}

lane_start install
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build-release --prefix "$prefix"
expected="bin/dvxku
share/doc/dvxku/CHANGELOG.md
share/doc/dvxku/LICENSE
share/doc/dvxku/README.md
share/doc/dvxku/examples/crontab
share/doc/dvxku/examples/dvxku-run.sh
share/doc/dvxku/examples/mailbox/init.dvx
share/doc/dvxku/examples/mailbox/users.dvx
share/doc/dvxku/examples/systemd/dvxku.service
share/doc/dvxku/examples/systemd/dvxku.timer
share/man/man1/dvxku.1"
# The DOS files are there where they were built; CI builds them all.
for file in dvxku/dos/DVXKU.COM dvxku/dos/DVXKU.TXT doc/dvxku/DVXKU.ZIP; do
  if [ -f "build-release/${file##*/}" ]; then
    expected="$expected
share/$file"
  else
    skipped install "build-release/${file##*/} was not built, its installation not checked"
  fi
done
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
expected=$(echo "$expected" | LC_ALL=C sort)
echo "$installed"
if [ "$installed" != "$expected" ]; then
  echo "install: the installed files differ from the expected list:" >&2
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
got=$("$prefix/bin/dvxku" --version | tr -d '\r')
if [ "$got" != "dvxku $version" ]; then
  echo "install: bin/dvxku --version says '$got', not 'dvxku $version'" >&2
  exit 1
fi
echo "install: $(echo "$installed" | wc -l) files, bin/dvxku --version: $got"
lane_end

if need deb cpack dpkg-deb dpkg-shlibdeps lintian; then
  lane_start deb
  rm -f build-release/dvxku_*.deb
  (cd build-release && cpack -G DEB)
  deb=$(ls build-release/dvxku_*.deb)
  dpkg-deb --info "$deb"
  dpkg-deb -c "$deb"
  # Errors fail the lane; warnings and notes are shown.
  lintian --fail-on error --display-info "$deb"
  if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
    dpkg -i "$deb"
    got=$(/usr/bin/dvxku --version | tr -d '\r')
    dpkg -r dvxku
  else
    # Not on a machine of one's own: unpack instead of installing.
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    got=$("$unpacked/usr/bin/dvxku" --version | tr -d '\r')
    rm -rf "$unpacked"
  fi
  if [ "$got" != "dvxku $version" ]; then
    echo "deb: /usr/bin/dvxku --version says '$got', not 'dvxku $version'" >&2
    exit 1
  fi
  echo "deb: /usr/bin/dvxku --version: $got"
  check_arch_packages build-release "$version"
  lane_end
fi

lane_start "posix (date and stat without GNU options)"
tools/posix_check.sh
lane_end

lane_start rebuild
# The header's time is put back afterwards, so that the other build trees do
# not take the touch for a change (its bytes never change).
header_time=$(mktemp)
touch -r src/rt/dos.hpp "$header_time"
trap 'touch -r "$header_time" src/rt/dos.hpp; rm -f "$header_time"; rm -rf "$prefix"' EXIT
check_rebuild build-release
if $have_clang; then
  check_rebuild build-clang
fi
lane_end

echo "== lanes' times"
printf '%s\n' "${timings[@]}"
