#!/usr/bin/env bash
# Checks every tracked C++ source against the house format (clang-format 14, the repository's
# .clang-format): prints what would change and fails if anything would.
# Usage: check.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail
cd "$1"
format=${2:-clang-format-14}

# The tracked files when this is a git checkout; otherwise every source outside the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \
                         \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print)
fi
[ ${#files[@]} -gt 0 ] || { echo "no C++ sources found" >&2; exit 1; }
"$format" --dry-run -Werror "${files[@]}"
echo "${#files[@]} files formatted as the house style says"
