#!/usr/bin/env bash
# The style check: scripts/check-style.sh [BUILD_DIR]
#
#  1. clang-format (the repository's .clang-format) over every tracked C and
#     C++ file; cheap, so always the whole tree.
#  2. clang-tidy (the .clang-tidy files) over the .cpp files the change
#     touches: those that differ from the base commit, in commits or in the
#     working tree. A changed header is checked through one .cpp that
#     includes it; the header filter of .clang-tidy lets the findings in the
#     project's own headers through.
#
# The base is the commit in .ci/style-base (where the last landing started),
# or KIV_STYLE_BASE. KIV_STYLE_BASE=all checks every .cpp file. clang-tidy
# reads the compile commands of BUILD_DIR (default build, the Release build),
# which must have been built: the Qt windows include generated headers.
# KIV_STYLE_JOBS sets how many files are checked at once (default: nproc).
#
# Exits non-zero with the findings when either part finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${KIV_STYLE_JOBS:-$(nproc)}
base=${KIV_STYLE_BASE:-$(cat .ci/style-base)}
failed=0

echo "== clang-format"
if ! git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror; then
  echo "clang-format: the files above need clang-format -i"
  failed=1
fi

database="$build/compile_commands.json"
if [ ! -f "$database" ]; then
  echo "check-style: no $database; configure and build $build first" >&2
  exit 2
fi

# The .cpp files to check, as paths relative to the repository.
if [ "$base" = all ]; then
  mapfile -t changed < <(git ls-files -- '*.cpp' '*.h')
else
  git rev-parse --verify --quiet "$base^{commit}" >/dev/null || {
    echo "check-style: base '$base' is not a commit" >&2
    exit 2
  }
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
fi
declare -A selected=()
for file in "${changed[@]}"; do
  case "$file" in
    *.cpp) selected[$file]=1 ;;
  esac
done
# A header is held to the rules of its own folder, so it is checked through a
# .cpp of that folder where there is one (see .clang-tidy).
for file in "${changed[@]}"; do
  case "$file" in
    *.h)
      includers=$(git grep -l -F "#include \"$file\"" -- '*.cpp' || true)
      includer=$( (grep "^${file%/*}/" <<<"$includers" || grep "^${file%%/*}/" <<<"$includers" ||
        printf '%s\n' "$includers") | sed -n 1p)
      if [ -n "$includer" ]; then selected[$includer]=1; fi
      ;;
  esac
done
# Only files the build compiles have flags to be checked with.
mapfile -t files < <(
  for file in "${!selected[@]}"; do
    if grep -qF "\"file\": \"$PWD/$file\"" "$database"; then printf '%s\n' "$file"; fi
  done | sort
)

if [ "$base" = all ]; then
  echo "== clang-tidy: all ${#files[@]} file(s)"
else
  echo "== clang-tidy: ${#files[@]} file(s) changed since ${base}"
fi
if [ "${#files[@]}" -gt 0 ]; then
  # Each file's findings are printed together, and only when there are any.
  # The compile commands without the options only gcc knows (clang-tidy
  # would stop at them).
  commands=$(mktemp -d)
  trap 'rm -rf "$commands"' EXIT
  sed -e 's/ -fno-gnu-unique//g' "$database" >"$commands/compile_commands.json"
  # shellcheck disable=SC2016 # the inner script expands its own arguments
  if ! printf '%s\0' "${files[@]}" | xargs -0 -r -n 1 -P "$jobs" bash -c '
      if ! out=$(clang-tidy -p "$0" --quiet "$1" 2>&1); then
        printf "%s\n" "$out" | grep -v "warnings generated\.$"
        exit 1
      fi' "$commands"; then
    echo "clang-tidy: findings above"
    failed=1
  fi
fi
exit "$failed"
