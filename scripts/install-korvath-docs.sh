#!/usr/bin/env bash
# Installs Korvath's manual page and bash completion from a build folder (default
# build/native), where KorvathDocs wrote them from the program's own help texts:
# afterwards "man Korvath" works and bash completes Korvath's switch, commands,
# options and permission names. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/native}

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

"${sudo_cmd[@]}" install -D -m 0644 "$build/share/man/man1/Korvath.1" \
  /usr/local/share/man/man1/Korvath.1
"${sudo_cmd[@]}" install -D -m 0644 "$build/share/bash-completion/completions/Korvath" \
  /usr/local/share/bash-completion/completions/Korvath
echo "Installed: man Korvath, and bash completion for Korvath (in new shells)."
