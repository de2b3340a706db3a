#!/bin/sh
# Development helper: installs the current working tree into a private
# library without building inside the tree, so several builds can run side
# by side.  Usage: tools/dev-install.sh NAME   -> library /tmp/tarvemix-dev/NAME/lib
set -e
name="${1:?usage: tools/dev-install.sh NAME}"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="/tmp/tarvemix-dev/$name"
mkdir -p "$work/lib"
rm -rf "$work/pkg"
mkdir -p "$work/pkg"
( cd "$root" && tar --exclude=./.git --exclude=./build --exclude=./.rlib --exclude='*.o' --exclude='*.so' -cf - . ) | ( cd "$work/pkg" && tar -xf - )
R CMD INSTALL --no-multiarch --library="$work/lib" "$work/pkg" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
if grep -i 'warning:' "$work/install.log"; then echo "compiler warnings above"; fi
echo "installed into $work/lib  (use: R_LIBS=$work/lib Rscript ...)"
