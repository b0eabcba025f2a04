#!/usr/bin/env bash
# The Windows installer under Wine, as a user without administrator rights runs it: installed
# silently into the user's own programs folder with exactly the files the client needs, a
# Start-menu entry and an uninstaller; the installed client, finding nothing but what was
# installed, logs in to the Linux order server; the uninstaller removes every trace.
#
#   installer_test.sh WINE_RUN INSTALLER ORDER_SERVER PORT WORK_FOLDER
set -euo pipefail
wine_run=$1 installer=$2 order_server=$3 port=$4 work=$5
source "$(dirname "$0")/wineclient.sh"

[[ -f $installer ]] || fail "no installer at $installer (cpack makes it)"
rm -rf "$work"
mkdir -p "$work"
prefix=$(sed -n 's/^export WINEPREFIX=//p' "$wine_run")
user_folder=$prefix/drive_c/users/$(id -un)
install_folder=$user_folder/AppData/Local/Programs/Talvenor
shortcut="$user_folder/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Talvenor.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvenor'

# Every file and folder of the prefix but the registry files, which Wine rewrites at will.
prefix_listing() {
  (cd "$prefix" && find . ! -name '*.reg' | LC_ALL=C sort)
}
registry_key() {
  "$wine_run" --installed reg query "$uninstall_key" 2>/dev/null | tr -d '\r'
}

[[ ! -e $install_folder ]] || fail "$install_folder exists before installing"
prefix_listing >"$work/before.txt"

echo "== silent install"
"$wine_run" --installed "$installer" /S || fail "the installer failed with status $?"
expected=(
  Qt6Core.dll Qt6Gui.dll Qt6Network.dll Qt6Widgets.dll
  Uninstall.exe
  libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll
  platforms/qwindows.dll
  styles/qwindowsvistastyle.dll
  talvenor.exe
  tls/qschannelbackend.dll
)
installed=$(cd "$install_folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
echo "$installed"
[[ $installed == "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" ]] ||
  fail "the installed files are not exactly: ${expected[*]}"
[[ -f $shortcut ]] || fail "no Start-menu entry at $shortcut"
key=$(registry_key) || fail "no uninstall entry $uninstall_key"
echo "$key"
for value in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString DisplayIcon InstallLocation; do
  grep -q "^ *$value " <<<"$key" || fail "the uninstall entry has no $value"
done

echo "== the installed client logs in"
start_order_server "$order_server" "$port" "$work"
start_client "$wine_run" --installed "$install_folder/talvenor.exe"
log_in restricted restricted1
close_client
stop_order_server
grep -q 'login accepted: "restricted", trader type 1' "$server_log" || fail "the server logged no login: $(cat "$server_log")"

echo "== silent uninstall"
# The uninstaller runs a copy of itself from the temporary folder and returns at once; the copy
# is deleted at the next restart, as Windows deletes any running program's files.
"$wine_run" --installed "$install_folder/Uninstall.exe" /S || fail "the uninstaller failed with status $?"
for _ in $(seq 300); do
  pgrep -f -- '\\Un\.exe' >/dev/null || break
  sleep 0.1
done
pgrep -f -- '\\Un\.exe' >/dev/null && fail "the uninstaller still runs after 30 seconds"
[[ ! -e $install_folder ]] || fail "$install_folder is still there after uninstalling: $(find "$install_folder")"
[[ ! -e $shortcut ]] || fail "the Start-menu entry is still there"
registry_key >/dev/null && fail "the uninstall entry is still there"
"$wine_run" --installed wineboot --restart
prefix_listing >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" || fail "uninstalling and restarting left the prefix changed (< before, > after)"
echo "PASS"
