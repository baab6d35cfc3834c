#!/usr/bin/env bash
# The build needs POSIX tools alone (tools/ci_lanes.sh runs this as its
# lane "posix"):
#
#   - a folder first on PATH whose date and stat refuse what only GNU's
#     take (date: anything but -u and +FORMAT, such as -d and -R; stat:
#     every use, for it is no POSIX utility and GNU's -c is not BSD's -f),
#     and through it a configure and build of the tool with -DDVXKU_TESTS=OFF
#     in build-posix/; a refusal fails the lane even where the build went on;
#   - the POSIX platform layer compiled as on a system without Linux's
#     ENOMEDIUM and EMEDIUMTYPE (errno.h read first, then a header that takes
#     the two away: errno.h's include guard keeps them away for the file).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${DVXKU_JOBS:-$(nproc 2>/dev/null || echo 2)}
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
refused=$shim/refused.log

real_date=$(command -v date)
cat >"$shim/date" <<EOF
#!/bin/sh
# date as POSIX has it: -u and +FORMAT only.
for a in "\$@"; do
  case "\$a" in
    -u | +*) ;;
    *)
      echo "date \$*: \$a is no POSIX option of date" >>"$refused"
      echo "date: \$a is no POSIX option of date (refused by tools/posix_check.sh)" >&2
      exit 2
      ;;
  esac
done
exec "$real_date" "\$@"
EOF
cat >"$shim/stat" <<EOF
#!/bin/sh
echo "stat \$*: stat is no POSIX utility" >>"$refused"
echo "stat: no POSIX utility; refused by tools/posix_check.sh (GNU stat -c is BSD stat -f)" >&2
exit 2
EOF
chmod +x "$shim/date" "$shim/stat"
export PATH="$shim:$PATH"

# The shims refuse what they must, and let POSIX through.
if date -u -R -d 2024-01-01 >/dev/null 2>&1 || stat -c %Y . >/dev/null 2>&1; then
  echo "posix: the shims let GNU options through" >&2
  exit 1
fi
date -u +%Y-%m-%d >/dev/null
rm -f "$refused"

# The preset posix of CMakePresets.json: -DDVXKU_TESTS=OFF -DDVXKU_WERROR=ON.
cmake --preset posix
cmake --build --preset posix -j"$jobs"
if [ -s "$refused" ]; then
  echo "posix: the configure or the build asked for GNU options:" >&2
  cat "$refused" >&2
  exit 1
fi
echo "posix: configured and built with date and stat refusing GNU options: build-posix/dvxku"

cxx=${CXX:-g++}
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
  -Isrc -Ibuild-posix/generated -include errno.h -include "$shim/no_linux_errnos.h")
cat >"$shim/no_linux_errnos.h" <<'EOF'
/* errno.h as on a POSIX system that is not Linux: no ENOMEDIUM, no EMEDIUMTYPE. */
#undef ENOMEDIUM
#undef EMEDIUMTYPE
EOF
# The header does take them away, for C++'s <cerrno> too.
printf '#include <cerrno>\nint taken_away = ENOMEDIUM + EMEDIUMTYPE;\n' >"$shim/probe.cpp"
if "$cxx" "${flags[@]}" -fsyntax-only "$shim/probe.cpp" 2>/dev/null; then
  echo "posix: ENOMEDIUM and EMEDIUMTYPE are still there after $shim/no_linux_errnos.h" >&2
  exit 1
fi
"$cxx" "${flags[@]}" -fsyntax-only src/platform/posix/posix_dos.cpp
echo "posix: src/platform/posix/posix_dos.cpp compiles without ENOMEDIUM and EMEDIUMTYPE"
