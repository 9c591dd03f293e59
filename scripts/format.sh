#!/bin/sh
# Formats the project's C and C++ sources with the root .clang-format.
#   scripts/format.sh           rewrite every file that differs
#   scripts/format.sh --check   change nothing; fail on any difference
cd "$(dirname "$0")/.."
files=$(find src tests tools bench fuzz -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' \
  -o -name '*.h' -o -name '*.hpp' \) | sort)
[ -n "$files" ] || { echo "[format] no sources found"; exit 1; }
case "$1" in
  --check)
    # shellcheck disable=SC2086  # the paths have no blanks
    if clang-format --dry-run -Werror $files; then
      echo "[format] passed: $(echo "$files" | wc -l) files as .clang-format has them"
    else
      echo "[format] FAILED: the files above differ from .clang-format; scripts/format.sh formats them"
      exit 1
    fi
    ;;
  "")
    # shellcheck disable=SC2086
    clang-format -i $files
    ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac
