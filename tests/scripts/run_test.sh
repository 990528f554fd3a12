#!/usr/bin/env bash
# scripts/run in a checkout of its own, with set-up and CMake stood in for:
# the program is installed under the home and started from there, and bills
# an earlier run left under build/ are moved there, never lost or
# overwritten.
# Usage: run_test.sh <path of scripts/run>
set -euo pipefail
run_script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_file() {  # path content
  if [[ ! -f "$1" ]]; then
    fail "$1 is missing"
  elif [[ "$(cat "$1")" != "$2" ]]; then
    fail "$1 holds '$(cat "$1")', not '$2'"
  fi
}
expect_gone() {
  if [[ -e "$1" ]]; then fail "$1 is still there"; fi
}

checkout=$work/checkout
mkdir -p "$checkout/scripts" "$work/bin"
cp "$run_script" "$checkout/scripts/run"
printf '#!/bin/sh\necho setup >>"%s/calls"\n' "$work" >"$checkout/scripts/setup"
# The build makes a stand-in program that tells where it runs from and which
# bills lie beside it.
cat >"$work/bin/cmake" <<STUB
#!/bin/sh
echo "cmake \$*" >>"$work/calls"
case "\$1" in
  --build)
    mkdir -p "$checkout/build/release/src/run/client"
    printf '#!/bin/sh\necho "build \$(cat "$work/version") at \$0 args \$*"\nls "\$(dirname "\$0")/varkel_durnquist_bill_data" 2>/dev/null\nexit 0\n' \
      >"$checkout/build/release/src/run/client/varkel-client"
    chmod +x "$checkout/build/release/src/run/client/varkel-client" ;;
esac
STUB
chmod +x "$checkout/scripts/setup" "$checkout/scripts/run" "$work/bin/cmake"

home=$work/home
mkdir -p "$home"
installed=$home/.local/share/varkel-client
run() {  # runs scripts/run with a home of its own; output in $work/out
  : >"$work/calls"
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$home" VARKEL_JOBS=1 "$@" "$checkout/scripts/run" first "second arg" \
    >"$work/out" 2>"$work/err"
}
old_bills() {  # the bill folder of an earlier run of one preset's program
  local dir=$checkout/build/$1/src/run/client/varkel_durnquist_bill_data
  mkdir -p "$dir"
  echo "$dir"
}

# First run: two bills of the release program and one of the debug program
# under build/ move to the installed folder, which the program runs from.
echo 1 >"$work/version"
old=$(old_bills release)
printf 'bill A' >"$old/bill_aa.dat"
printf 'bill B' >"$old/bill_bb.dat"
old_debug=$(old_bills debug)
printf 'bill D' >"$old_debug/bill_dd.dat"
if ! run; then fail "first run failed: $(cat "$work/err")"; fi
expect_file "$installed/varkel_durnquist_bill_data/bill_aa.dat" "bill A"
expect_file "$installed/varkel_durnquist_bill_data/bill_bb.dat" "bill B"
expect_file "$installed/varkel_durnquist_bill_data/bill_dd.dat" "bill D"
expect_gone "$old"
expect_gone "$old_debug"
if [[ "$(head -n 1 "$work/out")" != "build 1 at $installed/varkel-client args first second arg" ]]; then
  fail "the program did not run from the installed folder: $(cat "$work/out")"
fi
if [[ "$(tail -n +2 "$work/out" | tr '\n' ' ')" != "bill_aa.dat bill_bb.dat bill_dd.dat " ]]; then
  fail "the program does not see the moved bills: $(cat "$work/out")"
fi
if [[ "$(stat -c %a "$installed")" != 700 || "$(stat -c %a "$installed/varkel_durnquist_bill_data")" != 700 ]]; then
  fail "the installed folders are open to others"
fi
if [[ "$(cat "$work/calls" | tr '\n' ' ')" != "setup cmake --preset release cmake --build --preset release -j 1 --target varkel_client_app " ]]; then
  fail "set-up and build were not run as expected: $(cat "$work/calls")"
fi

# The build tree deleted and made again: the bills stay, the new build is
# installed over the old program.
rm -rf "$checkout/build"
echo 2 >"$work/version"
if ! run; then fail "run after a rebuild failed: $(cat "$work/err")"; fi
expect_file "$installed/varkel_durnquist_bill_data/bill_aa.dat" "bill A"
if [[ "$(head -n 1 "$work/out")" != "build 2 at $installed/varkel-client args first second arg" ]]; then
  fail "the new build was not installed: $(cat "$work/out")"
fi

# A later run finds bills under build/ again: a new one moves, an identical
# one is dropped from build/, and one that differs from the installed bill
# is kept beside it and leaves the installed bill as it is.
old=$(old_bills release)
printf 'bill A' >"$old/bill_aa.dat"
printf 'bill B, other' >"$old/bill_bb.dat"
printf 'bill C' >"$old/bill_cc.dat"
if ! run; then fail "second move failed: $(cat "$work/err")"; fi
expect_file "$installed/varkel_durnquist_bill_data/bill_aa.dat" "bill A"
expect_gone "$installed/varkel_durnquist_bill_data/bill_aa.dat.from-build-1"
expect_file "$installed/varkel_durnquist_bill_data/bill_bb.dat" "bill B"
expect_file "$installed/varkel_durnquist_bill_data/bill_bb.dat.from-build-1" "bill B, other"
expect_file "$installed/varkel_durnquist_bill_data/bill_cc.dat" "bill C"
expect_gone "$old"
if ! grep -q "bill_bb.dat under build/ differs" "$work/err"; then fail "the kept copy was not reported"; fi

# Once more with a differing copy: the first kept copy is not overwritten.
old=$(old_bills release)
printf 'bill B, third' >"$old/bill_bb.dat"
if ! run; then fail "third move failed: $(cat "$work/err")"; fi
expect_file "$installed/varkel_durnquist_bill_data/bill_bb.dat.from-build-1" "bill B, other"
expect_file "$installed/varkel_durnquist_bill_data/bill_bb.dat.from-build-2" "bill B, third"

# XDG_DATA_HOME names the data folder when it is set.
data=$work/data
if ! run XDG_DATA_HOME="$data"; then fail "run with XDG_DATA_HOME failed: $(cat "$work/err")"; fi
if [[ "$(head -n 1 "$work/out")" != "build 2 at $data/varkel-client/varkel-client args first second arg" ]]; then
  fail "XDG_DATA_HOME was not followed: $(cat "$work/out")"
fi

# Without a home nothing is built or moved.
old=$(old_bills release)
printf 'bill E' >"$old/bill_ee.dat"
: >"$work/calls"
if env -i PATH="$work/bin:/usr/bin:/bin" "$checkout/scripts/run" >"$work/out" 2>"$work/err"; then
  fail "a run without HOME went through"
fi
expect_file "$old/bill_ee.dat" "bill E"
if [[ -s "$work/calls" ]]; then fail "a run without HOME still built: $(cat "$work/calls")"; fi
if ! grep -q "HOME is not set" "$work/err"; then fail "no reason given without HOME: $(cat "$work/err")"; fi

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "scripts/run: install and bill move as expected"
