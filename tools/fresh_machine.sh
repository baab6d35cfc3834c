#!/usr/bin/env bash
# Tries the README on a new machine: a minimal Debian 12 (debootstrap
# --variant=minbase bookworm) with only the packages the README's first
# `apt-get install` line names, where an ordinary user runs the README's
# first command as printed, its "only the tool" command and its test command
# (plain: every lane whose tools are missing is skipped with its reason).
# Then the Raspberry Pi owner's machine: the same plus the packages of the
# README's line for the ARM cross compilers, where configure and build must
# make the 64-bit and 32-bit ARM programs. Every command and package list is
# read from README.md, so the two cannot drift apart.
#
#   tools/fresh_machine.sh [--prepare] [--dir DIR]
#
# Needs root (debootstrap, chroot, unshare) and debootstrap. --prepare only
# builds the minimal system (in DIR, default a new temporary directory) and
# installs the README's packages, so that a later run with the same --dir
# finds it ready (.ci/run prepares it while its other lanes run). The tree is
# never kept across runs: it is removed at the end unless --prepare left it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

prepare_only=false
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prepare) prepare_only=true; shift ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "usage: tools/fresh_machine.sh [--prepare] [--dir DIR]" >&2; exit 2 ;;
  esac
done

fail() {
  echo "fresh machine: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot)"
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (apt-get install debootstrap)"
done

# What the README prints. An indented line is a command; the first one is the
# build-and-run command, and each other one is found by what it begins with.
readme_line() { # AWK-PATTERN-OF-THE-PARAGRAPH-BEFORE (empty: any) PREFIX
  awk -v after="$1" -v prefix="$2" '
    after != "" && $0 ~ after { seen = 1 }
    (after == "" || seen) && /^    [^ ]/ && substr($0, 5, length(prefix)) == prefix {
      print substr($0, 5); exit
    }' README.md
}
first_command=$(readme_line "" "")
tool_command=$(readme_line "^Only the tool" "cmake ")
test_command=$(readme_line "" "tools/run_all_tests.sh")
readme_packages=$(readme_line "" "apt-get install " | sed 's/^apt-get install //')
pi_packages=$(awk '/^ +apt-get install .*g\+\+-aarch64-linux-gnu/ { sub(/^ +apt-get install /, ""); print; exit }' README.md)
for what in first_command tool_command test_command readme_packages pi_packages; do
  [ -n "${!what}" ] || fail "README.md has no line for $what"
done

# The machine's own Debian mirror, so that the new system gets what this one
# would.
mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 ~ /^bookworm$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

keep=false
if [ -z "$dir" ]; then
  dir=$(mktemp -d /tmp/dvxku-fresh.XXXXXX)
else
  mkdir -p "$dir"
fi
root=$dir/root
$prepare_only && keep=true
cleanup() {
  # The chroot's mounts live in a namespace of their own and end with it, so
  # nothing of the host can be under the tree; make sure before removing it.
  if ! $keep && ! grep -q " $root/" /proc/mounts; then
    rm -rf "$dir"
  fi
}
trap cleanup EXIT

# in_chroot USER COMMAND: runs COMMAND with sh in the new system, as root or
# as the ordinary user sysop, in a clean environment.
in_chroot() {
  local user=$1 command=$2
  unshare --mount --propagation private sh -c '
    root=$1 user=$2 command=$3
    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && mount -t tmpfs tmpfs "$root/tmp" || exit 1
    env="PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive"
    if [ "$user" = root ]; then
      exec chroot "$root" /usr/bin/env -i $env HOME=/root sh -c "cd /root && $command"
    fi
    exec chroot "$root" /usr/bin/setpriv --reuid=sysop --regid=sysop --init-groups \
      /usr/bin/env -i $env HOME=/home/sysop USER=sysop sh -c "cd /home/sysop/dvxku && $command"
  ' sh "$root" "$user" "$command"
}

t0=$SECONDS
step_t0=$SECONDS
step() {
  echo "== fresh machine: $1 (at $((SECONDS - t0)) s)"
}

# step_log NAME USER COMMAND: runs a step, its whole output to a log beside
# the tree; shows the log's tail, and the whole log when the step fails.
step_log() {
  local name=$1 user=$2 command=$3 log="$dir/$1.log" status=0
  step_t0=$SECONDS
  in_chroot "$user" "$command" >"$log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    cat "$log"
    fail "$name failed with status $status ($((SECONDS - step_t0)) s); the command: $command"
  fi
  tail -n "${4:-12}" "$log"
  echo "-- $name: $((SECONDS - step_t0)) s"
}

if [ ! -f "$dir/prepared" ]; then
  step "debootstrap --variant=minbase bookworm from $mirror"
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
    { cat "$dir/debootstrap.log"; fail "debootstrap failed"; }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  step "the README's packages: $readme_packages"
  # The README's line as printed, with -y because nobody answers here.
  step_log packages root "apt-get update -qq && apt-get install -y $readme_packages && useradd -m sysop" 3
  touch "$dir/prepared"
fi
$prepare_only && exit 0

# The tree as it is, uncommitted changes too, as a user gets it.
src=$root/home/sysop/dvxku
rm -rf "$src"
mkdir -p "$src"
stash=$(git stash create 2>/dev/null || true)
git archive "${stash:-HEAD}" | tar -x -C "$src"
in_chroot root "chown -R sysop:sysop /home/sysop/dvxku"

step "the README's first command: $first_command"
step_log first_command sysop "$first_command" 12
grep -q '^setuser ' "$src/example-run/dvxku.imp" || fail "the first command wrote no import"

step "the README's command for the tool alone: $tool_command"
step_log tool_alone sysop "rm -rf build && $tool_command && test -x build/dvxku" 3

step "the README's test command: $test_command"
step_log test_command sysop "rm -rf build && $test_command" 8
echo "-- what the test command skipped here, with the reasons:"
grep -E '^(skips|build[-a-z]*): skipped ' "$dir/test_command.log" || echo "(nothing)"

step "the Raspberry Pi owner's machine: $pi_packages added"
step_log pi_packages root "apt-get install -y $pi_packages" 2
step_log pi_build sysop "rm -rf build && cmake -S . -B build && cmake --build build -j4" 3
# The programs must be for the right processors: ELF machine 183 is AArch64,
# 40 is ARM.
for program in linux-aarch64:183 linux-arm:40; do
  file=$src/build/${program%%:*}/dvxku
  [ -x "$file" ] || fail "the Pi build made no $file"
  machine=$(od -An -tu2 -j18 -N2 "$file" | tr -d ' ')
  [ "$machine" = "${program##*:}" ] || fail "$file is for ELF machine $machine, not ${program##*:}"
  echo "built ${file#"$src"/} (ELF machine $machine)"
done
echo "== fresh machine: passed in $((SECONDS - t0)) s"
