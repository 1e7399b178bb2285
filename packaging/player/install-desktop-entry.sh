#!/bin/sh
# Adds Arvendel to the desktop's application menu: writes a desktop entry that starts the
# program in this folder (wherever it was unpacked) with its icon. Run it again after
# moving the folder.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# Characters the entry's Exec line would have to escape are refused rather than escaped.
case "$here" in
  *[\"\`\$\\%]* | *"
"*)
    echo "install-desktop-entry: the folder name $here holds a character a desktop entry cannot carry; move the folder" >&2
    exit 1 ;;
esac
# The folder as a sed replacement: "&" and the delimiter "|" taken literally.
replacement=$(printf '%s\n' "$here" | sed 's/[&|]/\\&/g')
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
entry="$applications/arvendel.desktop"
sed -e "s|^Exec=.*|Exec=\"$replacement/arvendel\"|" \
    -e "s|^Icon=.*|Icon=$replacement/arvendel.png|" \
    -e "/^Type=/a Path=$replacement" \
    "$here/share/arvendel.desktop" >"$entry.new"
mv "$entry.new" "$entry"
echo "$entry"
