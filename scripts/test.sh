#!/usr/bin/env bash
# Installs what is missing, then runs every group of tests: the build, the
# fuzz targets' regression runs, every test, and the tests labelled for each
# sanitizer in a build of its own. A failing group does not stop the others;
# the script ends with one line per group and fails if any group failed.
# Run it as yourself; through sudo it installs as root and then builds and
# tests as the user who called sudo.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
. "$root/scripts/as_user.sh"
if ! bash "$root/scripts/deps.sh" test; then
  echo "test.sh: the packages could not be installed" >&2
  exit 1
fi
as_sudo_user "$root/scripts/test.sh" "$@"
check_owned test.sh "$root/build" "$root/build-fuzz" "$root/build-tsan" "$root/build-asan"

summary=()
failed=0
# group NAME COMMAND...: runs one group and notes its result and time.
group() {
  local name=$1 start=$SECONDS result=pass
  shift
  echo "=== test.sh: $name"
  if ! "$@"; then
    result=FAIL
    failed=$((failed + 1))
  fi
  local took=$((SECONDS - start))
  summary+=("$(printf '%-16s %-4s %3dm%02ds' "$name" "$result" $((took / 60)) $((took % 60)))")
  echo "=== test.sh: $name: $result"
}

# Bad input: every libFuzzer target under ASan and UBSan (clang) over its
# corpus and a fixed number of runs from a fixed seed.
fuzz_regression() {
  local dir=$root/build-fuzz
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DKESTRUNE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build "$dir" --target fuzz_all -j "$jobs" &&
    (cd "$dir" && ctest -L fuzz --output-on-failure -j "$jobs")
}

# sanitized BUILD_DIR CMAKE_OPTION LABEL: builds everything with the option
# on and runs the tests carrying the label.
sanitized() {
  local dir=$root/$1
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-D$2=ON" >/dev/null &&
    cmake --build "$dir" -j "$jobs" &&
    (cd "$dir" && ctest --output-on-failure -j "$jobs" -L "$3")
}

group build bash "$root/scripts/build.sh"
group "fuzz regression" fuzz_regression
group ctest bash -c "cd '$root/build' && ctest --output-on-failure -j $jobs"
group tsan sanitized build-tsan KESTRUNE_TSAN tsan
# Everything that runs under ThreadSanitizer runs under ASan and UBSan too.
group asan sanitized build-asan KESTRUNE_ASAN 'tsan|asan'

echo
echo "test.sh on $jobs cores, $((SECONDS / 60)) min $((SECONDS % 60)) s in all:"
printf '  %s\n' "${summary[@]}"
if [ $failed -ne 0 ]; then
  echo "test.sh: $failed of ${#summary[@]} groups failed"
  exit 1
fi
echo "test.sh: all ${#summary[@]} groups passed"
