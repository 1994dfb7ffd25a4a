#!/bin/sh
# Torvane Fenwold @VERSION@ for Linux (x86-64): a package that installs the
# program for the user who runs it. This shell script is followed by a
# gzip-compressed tar of the program files.
#
# Usage:
#   sh PACKAGE                   says what it installs and where; on a terminal
#                                it asks, then installs
#   sh PACKAGE passive [ARG...]  installs without questions, then starts the
#                                installed program with ARG..., detached
#   sh PACKAGE --help            this text
#
# Where it installs (DATA is $XDG_DATA_HOME, else ~/.local/share):
#   DATA/torvane-fenwold/versions/VERSION/     the program files of a version
#   DATA/torvane-fenwold/current               link to the version in use; it
#                                              is replaced in one rename, so an
#                                              install that fails or is cut
#                                              short leaves the old version
#   ~/.local/bin/torvane-fenwold               the launcher (a link through
#                                              current to TorvaneFenwold)
#   DATA/applications/org.torvane.fenwold.desktop
#                                              menu entry and handler of
#                                              torvane: links
#   DATA/icons/hicolor/scalable/apps/org.torvane.fenwold.svg
# The desktop is told about the links with xdg-mime when it is there, else
# in $XDG_CONFIG_HOME/mimeapps.list (else ~/.config/mimeapps.list). The
# version that was replaced stays; older ones are removed.
#
# Exit status:
#   0  installed (with passive: and the program started)
#   1  not installed: the package is damaged, or a step failed
#   2  not installed: bad arguments, declined, or no terminal to ask on
#   3  not installed: another install is running
#   4  installed, but the program could not be started
# Whenever the status is not 0 or 4, the version in use is unchanged.

version='@VERSION@'
payload_start=@PAYLOAD_START@
payload_sha256='@PAYLOAD_SHA256@'

app_id=org.torvane.fenwold
program=TorvaneFenwold
agent=torvane-agent
scheme=torvane

self=$0

say() { printf '%s\n' "$*"; }
fail() {
  status=$1
  shift
  printf 'Torvane Fenwold setup: %s\n' "$*" >&2
  exit "$status"
}

usage() {
  sed -n -e '/^$/q' -e '2,$s/^# \{0,1\}//p' -- "$self"
}

mode=ask
case ${1-} in
  '') ;;
  passive) mode=passive; shift ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

[ "$(uname -m)" = x86_64 ] || fail 1 "this package is for x86-64 Linux, not $(uname -m)"
case ${HOME-} in
  /*) ;;
  *) fail 1 'HOME is not set to an absolute path' ;;
esac
case ${XDG_DATA_HOME-} in
  /*) data=$XDG_DATA_HOME ;;
  *) data=$HOME/.local/share ;;
esac
case ${XDG_CONFIG_HOME-} in
  /*) config=$XDG_CONFIG_HOME ;;
  *) config=$HOME/.config ;;
esac
# The menu entry cannot name a launcher whose path holds a line break.
case $HOME$data in
  *'
'*) fail 1 'HOME or XDG_DATA_HOME holds a line break' ;;
esac

root=$data/torvane-fenwold
bin=$HOME/.local/bin
launcher=$bin/torvane-fenwold
apps=$data/applications
entry=$apps/$app_id.desktop
icons=$data/icons/hicolor/scalable/apps

if [ "$mode" = ask ]; then
  say "Torvane Fenwold $version will be installed for the user $(id -un):"
  say "  program files   $root/versions/$version"
  say "  launcher        $launcher"
  say "  menu entry      $entry (also opens $scheme: links)"
  if [ ! -t 0 ]; then
    say 'Nothing was installed: there is no terminal to ask on.'
    say "To install without questions: sh $self passive"
    exit 2
  fi
  printf 'Install? [y/N] '
  read -r answer || answer=
  case $answer in
    y | Y | yes | Yes | YES) ;;
    *) say 'Nothing was installed.'; exit 2 ;;
  esac
fi

mkdir -p -- "$root/versions" || fail 1 "cannot create $root"
# A failed redirection of exec would end the shell with no word said.
{ true >>"$root/.lock"; } 2>/dev/null || fail 1 "cannot open $root/.lock"
exec 9>>"$root/.lock"
flock -n 9 || fail 3 'another install is running'

payload() { tail -c "+$payload_start" -- "$self"; }

sum=$(payload | sha256sum) || fail 1 'cannot read the package'
[ "${sum%% *}" = "$payload_sha256" ] || fail 1 'the package is damaged or incomplete; download it again'

staging=
cleanup() { [ -z "$staging" ] || rm -rf -- "$staging"; }
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

staging=$(mktemp -d -- "$root/versions/.staging.XXXXXX") || fail 1 "cannot create a folder in $root/versions"
payload | gzip -dc | tar -x -f - -C "$staging" --no-same-owner || fail 1 'cannot unpack the program files'
[ -x "$staging/$program" ] && [ -x "$staging/$agent" ] || fail 1 'the package holds no program'
# Everything must be on disk before the switch points at it.
find "$staging" -exec sync -- {} + || fail 1 'cannot write the program files to disk'

# The launcher, the icon and the menu entry name paths through "current",
# so they stay the same from one version to the next.
replace_link() { # target link
  ln -sfn -- "$1" "$2.new" && mv -fT -- "$2.new" "$2"
}
mkdir -p -- "$bin" "$apps" "$icons" || fail 1 'cannot create the folders of the launcher and the menu entry'
replace_link "$root/current/$program" "$launcher" || fail 1 "cannot write $launcher"
cp -- "$staging/$app_id.svg" "$icons/$app_id.svg.new" && mv -f -- "$icons/$app_id.svg.new" "$icons/$app_id.svg" ||
  fail 1 "cannot write the icon into $icons"

# A quoted argument of Exec escapes " ` $ \ with a backslash, and the value
# as a whole doubles every backslash again; % stands for itself as %%.
exec_path=$(printf '%s' "$launcher" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
{
  say '[Desktop Entry]'
  say 'Type=Application'
  say 'Name=Torvane Fenwold'
  say 'Comment=Download device of your spaces'
  say 'Comment[zh_CN]=空间的下载设备'
  say "Exec=\"$exec_path\" %u"
  say "Icon=$app_id"
  say 'Terminal=false'
  say 'Categories=Network;FileTransfer;'
  say "MimeType=x-scheme-handler/$scheme;"
} >"$entry.new" && mv -f -- "$entry.new" "$entry" || fail 1 "cannot write $entry"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q -- "$apps" >/dev/null 2>&1 || :
fi

# Our own edit of mimeapps.list: the handler first in [Default
# Applications], every other line kept.
register_in_mimeapps() {
  list=$config/mimeapps.list
  mkdir -p -- "$config" || return 1
  [ -e "$list" ] || true >"$list" || return 1
  awk -v key="x-scheme-handler/$scheme" -v value="$app_id.desktop" '
    /^[ \t]*\[/ {
      inside = ($0 == "[Default Applications]")
      print
      if (inside && !done) { print key "=" value; done = 1 }
      next
    }
    inside && $0 ~ ("^" key "[ \t]*=") { next }
    { print }
    END { if (!done) { print "[Default Applications]"; print key "=" value } }
  ' "$list" >"$list.new" && mv -f -- "$list.new" "$list"
}
if ! { command -v xdg-mime >/dev/null 2>&1 &&
  xdg-mime default "$app_id.desktop" "x-scheme-handler/$scheme" >/dev/null 2>&1; }; then
  register_in_mimeapps || fail 1 "cannot register the $scheme: links in $config/mimeapps.list"
fi

# The switch. A version already in use keeps running from its own folder,
# so a reinstall of the same version goes into a folder of its own.
previous=$(readlink -- "$root/current" 2>/dev/null) || previous=
name=$version
n=1
while [ "versions/$name" = "$previous" ]; do
  n=$((n + 1))
  name=$version-$n
done
rm -rf -- "$root/versions/$name" &&
  mv -T -- "$staging" "$root/versions/$name" || fail 1 "cannot move the program files into $root/versions"
staging=$root/versions/$name
replace_link "versions/$name" "$root/current" || fail 1 "cannot switch $root/current to $name"
staging=
sync -- "$root/versions" "$root" 2>/dev/null || :

# Keep the new version and the one it replaced; sweep the rest, staging
# folders of interrupted installs among them.
for dir in "$root"/versions/* "$root"/versions/.staging.*; do
  [ -e "$dir" ] || continue
  case ${dir#"$root/"} in
    "versions/$name" | "$previous") ;;
    *) rm -rf -- "$dir" ;;
  esac
done

if [ "$mode" = passive ]; then
  setsid -f "$launcher" "$@" </dev/null >/dev/null 2>&1 9>&- || fail 4 "installed $version, but cannot start $launcher"
  exit 0
fi
say "Torvane Fenwold $version is installed. Start it from the menu of your desktop or with $launcher"
case :${PATH-}: in
  *":$bin:"*) ;;
  *) say "($bin is not in your PATH.)" ;;
esac
exit 0
