#!/bin/sh
# Torvane Fenwold @VERSION@ for Linux (x86-64): a package that installs the
# program for the user who runs it. This shell script is followed by a
# gzip-compressed tar of the program files.
#
# Usage:
#   sh PACKAGE                   says what it installs and where; on a terminal
#                                it asks, then installs
#   sh PACKAGE passive [ARG...]  installs without questions, then starts the
#                                installed program with ARG..., detached. Once
#                                it has begun it says "installing VERSION" on
#                                its output; when the install fails after
#                                that, it starts the version in use with
#                                ARG... instead and leaves it word that the
#                                update failed
#   sh PACKAGE uninstall [passive] [--remove-data]
#                                removes the program: its versions, the
#                                launcher, the menu entry, the icon and the
#                                handler of torvane: links. It asks first on a
#                                terminal, unless passive. The user's data
#                                (DATA/org.torvane.fenwold: settings and
#                                downloaded files) stays unless --remove-data
#   sh PACKAGE --help            this text
#
# Where it installs (DATA is $XDG_DATA_HOME, else ~/.local/share):
#   DATA/torvane-fenwold/                      the user's alone (mode 0700)
#   DATA/torvane-fenwold/versions/VERSION/     the program files of a version
#   DATA/torvane-fenwold/current               link to the version in use; it
#                                              is replaced in one rename, so an
#                                              install that fails or is cut
#                                              short leaves a version that
#                                              starts
#   ~/.local/bin/torvane-fenwold               the launcher (a link through
#                                              current to TorvaneFenwold)
#   DATA/applications/org.torvane.fenwold.desktop
#                                              menu entry and handler of
#                                              torvane: links
#   DATA/icons/hicolor/scalable/apps/org.torvane.fenwold.svg
# The desktop is told about the links with xdg-mime when it is there, else
# in $XDG_CONFIG_HOME/mimeapps.list (else ~/.config/mimeapps.list). The
# version that was replaced stays, and so does every version a running
# program uses; older ones are removed.
#
# Exit status:
#   0  installed (with passive: and the program started), or uninstalled
#   1  not installed: the package is damaged, or a step failed
#   2  not installed: bad arguments, declined, or no terminal to ask on
#   3  not installed: another install is running; not uninstalled: the
#      program is running
#   4  installed, but the program could not be started
# Whenever the status is not 0 or 4, the version in use is unchanged, unless
# a signal ended the install right after its switch: then the new version is
# in use. Either way the version in use starts.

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
ask=yes
remove_data=
case ${1-} in
  '') ;;
  passive) mode=passive; ask=; shift ;;
  uninstall)
    mode=uninstall
    shift
    for option; do
      case $option in
        passive) ask= ;;
        --remove-data) remove_data=yes ;;
        *) usage >&2; exit 2 ;;
      esac
    done
    set --
    ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

# The arguments for the program, kept apart: the exit trap may need them.
argc=$#
i=0
for arg; do
  i=$((i + 1))
  eval "arg_$i=\$arg"
done
program_arguments() { # the program's arguments, as words for eval
  j=1
  while [ "$j" -le "$argc" ]; do
    printf ' "$arg_%d"' "$j"
    j=$((j + 1))
  done
}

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
icon=$icons/$app_id.svg
user_data=$data/$app_id
# Read by the program at its next start: the update to VERSION failed.
failure_note=$user_data/install-failed

# A running program holds a shared lock on the folder of its version.
in_use() { [ -d "$1" ] && ! flock -n -x "$1" true 2>/dev/null; }

ask_first() { # question
  if [ ! -t 0 ]; then
    say "Nothing was $done_word: there is no terminal to ask on."
    say "To go ahead without questions: sh $self $passive_form"
    exit 2
  fi
  printf '%s [y/N] ' "$1"
  read -r answer || answer=
  case $answer in
    y | Y | yes | Yes | YES) ;;
    *) say "Nothing was $done_word."; exit 2 ;;
  esac
}

take_install_lock() {
  # A failed redirection of exec would end the shell with no word said.
  { true >>"$root/.lock"; } 2>/dev/null || fail 1 "cannot open $root/.lock"
  exec 9>>"$root/.lock"
  flock -n 9 || fail 3 'another install is running'
}

# Our own edit of mimeapps.list: every line naming our handler for the
# scheme goes; with `add`, the handler then comes first in [Default
# Applications]. Every other line is kept.
edit_mimeapps() { # add|remove
  list=$config/mimeapps.list
  if [ "$1" = remove ]; then
    [ -e "$list" ] || return 0
  else
    mkdir -p -- "$config" || return 1
    [ -e "$list" ] || true >"$list" || return 1
  fi
  awk -v key="x-scheme-handler/$scheme" -v value="$app_id.desktop" -v add="$1" '
    function ours(line) { return line ~ ("^" key "[ \t]*=") }
    /^[ \t]*\[/ {
      section = $0
      inside = ($0 == "[Default Applications]")
      print
      if (inside && add == "add" && !done) { print key "=" value; done = 1 }
      next
    }
    inside && ours($0) { next }
    section == "[Added Associations]" && ours($0) && add == "remove" {
      rest = $0
      sub("^[^=]*=[ \t]*", "", rest)
      n = split(rest, names, ";")
      kept = ""
      for (i = 1; i <= n; i++) if (names[i] != "" && names[i] != value) kept = kept names[i] ";"
      if (kept != "") print key "=" kept
      next
    }
    { print }
    END { if (add == "add" && !done) { print "[Default Applications]"; print key "=" value } }
  ' "$list" >"$list.new" && mv -f -- "$list.new" "$list"
}

if [ "$mode" = uninstall ]; then
  done_word=removed
  passive_form='uninstall passive'
  [ -z "$remove_data" ] || passive_form="$passive_form --remove-data"
  say "Torvane Fenwold will be removed for the user $(id -un):"
  say "  program files   $root"
  say "  launcher        $launcher"
  say "  menu entry      $entry (and the handler of $scheme: links)"
  say "  icon            $icon"
  if [ -n "$remove_data" ]; then
    say "  your data       $user_data (settings and downloaded files)"
  else
    say "Your data stays: $user_data (settings and downloaded files)."
  fi
  [ -z "$ask" ] || ask_first 'Remove?'
  if [ -d "$root" ]; then
    take_install_lock
    for dir in "$root"/versions/*; do
      ! in_use "$dir" || fail 3 'Torvane Fenwold is running; close it first'
    done
  fi
  # The launcher and the menu entry only when they are ours.
  case $(readlink -- "$launcher" 2>/dev/null) in
    "$root"/*) rm -f -- "$launcher" || fail 1 "cannot remove $launcher" ;;
  esac
  if [ -f "$entry" ]; then
    rm -f -- "$entry" || fail 1 "cannot remove $entry"
    if command -v update-desktop-database >/dev/null 2>&1; then
      update-desktop-database -q -- "$apps" >/dev/null 2>&1 || :
    fi
  fi
  rm -f -- "$icon" || fail 1 "cannot remove $icon"
  edit_mimeapps remove || fail 1 "cannot remove the handler of $scheme: links from $config/mimeapps.list"
  # The lock file goes last, with the folder that holds it.
  rm -rf -- "$root" || fail 1 "cannot remove $root"
  if [ -n "$remove_data" ]; then
    rm -rf -- "$user_data" || fail 1 "cannot remove $user_data"
  fi
  say 'Torvane Fenwold is removed.'
  exit 0
fi

if [ -n "$ask" ]; then
  done_word=installed
  passive_form=passive
  say "Torvane Fenwold $version will be installed for the user $(id -un):"
  say "  program files   $root/versions/$version"
  say "  launcher        $launcher"
  say "  menu entry      $entry (also opens $scheme: links)"
  ask_first 'Install?'
fi

# The package is read through a descriptor of its own, so whoever started
# it may remove its file once it has begun.
[ -r "$self" ] || fail 1 'cannot read the package'
exec 8<"$self"
payload() { tail -c "+$payload_start" /dev/fd/8; }

# Private to the user: whoever else could enter it could hold its lock or a
# version folder's and so block every install and removal. A root left open
# by an older package is closed here.
mkdir -p -- "$root/versions" && chmod 0700 -- "$root" || fail 1 "cannot create $root"
take_install_lock

sum=$(payload | sha256sum) || fail 1 'cannot read the package'
[ "${sum%% *}" = "$payload_sha256" ] || fail 1 'the package is damaged or incomplete; download it again'

start_program() { # file
  eval "set -- \"\$1\" $(program_arguments)"
  setsid -f "$@" </dev/null >/dev/null 2>&1 8<&- 9>&-
}

# The note is written into a file of our own and renamed into place, so no
# link, pipe or folder standing at its name (or beside it) is written
# through; whatever else stands at its name goes.
write_failure_note() {
  [ -d "$user_data" ] || mkdir -p -m 0700 -- "$user_data" || return 1
  note=$(mktemp -- "$user_data/.install-failed.XXXXXX") || return 1
  if say "$version" >"$note" && remove_failure_note && mv -fT -- "$note" "$failure_note"; then
    return 0
  fi
  rm -f -- "$note"
  return 1
}
remove_failure_note() {
  [ -e "$failure_note" ] || [ -L "$failure_note" ] || return 0
  rm -rf -- "$failure_note"
}

staging=
begun=
interrupted=
finish() {
  status=$?
  [ -z "$staging" ] || rm -rf -- "$staging"
  # A passive install that failed once begun: the program that started it
  # has ended, so the version in use starts again, told that it failed. A
  # session that is ending (a signal) is left to end.
  if [ -n "$begun" ] && [ -z "$interrupted" ] && [ "$status" != 0 ] && [ "$status" != 4 ] &&
    [ -x "$root/current/$program" ]; then
    write_failure_note
    start_program "$root/current/$program"
  fi
}
trap finish EXIT
trap 'interrupted=yes; exit 1' HUP INT TERM

if [ "$mode" = passive ]; then
  say "installing $version"
  exec >/dev/null
  begun=yes
fi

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
cp -- "$staging/$app_id.svg" "$icon.new" && mv -f -- "$icon.new" "$icon" ||
  fail 1 "cannot write the icon into $icons"

# xdg-open's own road on desktops it does not know splits Exec at blanks
# and takes no quotes: a plain path goes in as it is. Any other path is
# quoted, where an argument of Exec escapes " ` $ \ with a backslash and the
# value as a whole doubles every backslash again; % stands for itself as %%.
case $launcher in
  *[!A-Za-z0-9/._+,@=:-]*)
    exec_path=\"$(printf '%s' "$launcher" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')\" ;;
  *) exec_path=$launcher ;;
esac
{
  say '[Desktop Entry]'
  say 'Type=Application'
  say 'Name=Torvane Fenwold'
  say 'Comment=Download device of your spaces'
  say 'Comment[zh_CN]=空间的下载设备'
  say "Exec=$exec_path %u"
  say "Icon=$app_id"
  say 'Terminal=false'
  say 'Categories=Network;FileTransfer;'
  say "MimeType=x-scheme-handler/$scheme;"
  say 'StartupWMClass=torvane-fenwold'
} >"$entry.new" && mv -f -- "$entry.new" "$entry" || fail 1 "cannot write $entry"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q -- "$apps" >/dev/null 2>&1 || :
fi

if ! { command -v xdg-mime >/dev/null 2>&1 &&
  xdg-mime default "$app_id.desktop" "x-scheme-handler/$scheme" >/dev/null 2>&1; }; then
  edit_mimeapps add || fail 1 "cannot register the $scheme: links in $config/mimeapps.list"
fi

# The switch. A version in use keeps running from its own folder, so a
# reinstall of the same version goes into a folder of its own; and no
# folder that "current" names is ever removed, whenever a signal comes.
previous=$(readlink -- "$root/current" 2>/dev/null) || previous=
name=$version
n=1
while [ "versions/$name" = "$previous" ] || in_use "$root/versions/$name"; do
  n=$((n + 1))
  name=$version-$n
done
rm -rf -- "$root/versions/$name" &&
  mv -T -- "$staging" "$root/versions/$name" || fail 1 "cannot move the program files into $root/versions"
staging=
replace_link "versions/$name" "$root/current" || fail 1 "cannot switch $root/current to $name"
begun=
sync -- "$root/versions" "$root" 2>/dev/null || :
remove_failure_note || :

# Keep the new version, the one it replaced and those in use; sweep the
# rest, staging folders of interrupted installs among them.
for dir in "$root"/versions/* "$root"/versions/.staging.*; do
  [ -e "$dir" ] || continue
  case ${dir#"$root/"} in
    "versions/$name" | "$previous") ;;
    *) flock -n -x "$dir" rm -rf -- "$dir" 2>/dev/null || : ;;
  esac
done

if [ "$mode" = passive ]; then
  start_program "$launcher" || fail 4 "installed $version, but cannot start $launcher"
  exit 0
fi
say "Torvane Fenwold $version is installed. Start it from the menu of your desktop or with $launcher"
case :${PATH-}: in
  *":$bin:"*) ;;
  *) say "($bin is not in your PATH.)" ;;
esac
exit 0
