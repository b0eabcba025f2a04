# Sourced by the Windows end-to-end tests: the Linux order server, and talvenor.exe under Wine on
# an X display, driven as a user drives it, with keys and clicks.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  # What the screen showed, to see why.
  if [[ -n ${DISPLAY:-} && -n ${work:-} ]] && xwd -silent -root >"$work/failure.xwd" 2>/dev/null; then
    python3 "$here/xwd_region.py" --png "$work/failure.png" "$work/failure.xwd" 0 0 1 1 >/dev/null &&
      echo "the screen at the failure: $work/failure.png" >&2
  fi
  exit 1
}

server=
client=
stop_all() {
  [[ -n $client ]] && kill "$client" 2>/dev/null
  [[ -n $server ]] && kill -TERM "$server" 2>/dev/null
  wait 2>/dev/null
}
trap stop_all EXIT

# start_order_server PROGRAM PORT FOLDER: the order server with the demonstration accounts, its
# console in FOLDER/order-server.log and its journal in FOLDER/trades.jsonl.
start_order_server() {
  local program=$1 port=$2 folder=$3
  [[ -x $program ]] || fail "no order server at '$program': build the Linux one first (scripts/windows.sh does)"
  server_log=$folder/order-server.log
  journal=$folder/trades.jsonl
  "$program" --listen "127.0.0.1:$port" --journal "$journal" >"$server_log" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    grep -q "listening on 127.0.0.1:$port" "$server_log" && return
    kill -0 "$server" 2>/dev/null || fail "the order server did not start: $(cat "$server_log")"
    sleep 0.1
  done
  fail "the order server did not listen on 127.0.0.1:$port within 10 seconds"
}

stop_order_server() {
  kill -TERM "$server"
  wait "$server" || fail "the order server did not stop cleanly: $(cat "$server_log")"
  server=
}

# start_client COMMAND...: the client in the background, its output in $work/client.log, on the
# X display whatever platform the tests around it use.
start_client() {
  env -u QT_QPA_PLATFORM "$@" >>"$work/client.log" 2>&1 &
  client=$!
}

# A visible window of exactly this title, waited for; prints its id.
window() {
  local id
  id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1) ||
    fail "no '$1' window within 60 seconds"
  echo "$id"
}

# Waits until no window of this title is visible.
window_gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null || return 0
    sleep 0.1
  done
  fail "the '$1' window is still shown after 10 seconds"
}

# Gives the window the keyboard, as clicking into it would (there is no window manager).
focus() {
  timeout 10 xdotool windowfocus --sync "$1" || fail "window $1 did not take the keyboard"
  sleep 0.3
}

keys() {
  xdotool key --delay 50 "$@"
}

typed() {
  xdotool type --delay 50 "$1"
}

log_in() {
  local login
  login=$(window Login)
  focus "$login"
  typed "$1"
  keys Tab
  typed "$2"
  # Tab to OK, then press it.
  keys Tab space
  window_gone Login
}

# expect_buttons WINDOW NAME=drawn|blank...: whether each of the main window's buttons is drawn,
# read from the window's pixels where ui/mainwindow.cpp places it.
shots=0
declare -A button_places=(
  [btnAddTrade]="4 25 75 25"
  [btnEditTrade]="82 25 75 25"
  [btnViewTrader]="624 25 75 25"
)
expect_buttons() {
  local window=$1 shot
  shift
  shot=$work/main-$((++shots)).xwd
  sleep 0.5
  xwd -silent -id "$window" >"$shot" || fail "could not take a picture of the main window"
  python3 "$here/xwd_region.py" --png "${shot%.xwd}.png" "$shot" 0 0 1 1 >/dev/null
  for expected in "$@"; do
    local name=${expected%=*} state
    # shellcheck disable=SC2086
    state=$(python3 "$here/xwd_region.py" "$shot" ${button_places[$name]}) || fail "could not read $shot"
    [[ $state == "${expected#*=}" ]] || fail "$name is $state in ${shot%.xwd}.png, expected ${expected#*=}"
  done
}

# send_trade SIDE SYMBOL VOLUME PRICE: through the Add Trade window, opened from the main window.
send_trade() {
  local main add_trade
  main=$(window Talvenor)
  focus "$main"
  read -r x y width height <<<"${button_places[btnAddTrade]}"
  xdotool mousemove --window "$main" $((x + width / 2)) $((y + height / 2)) click 1
  add_trade=$(window "Add Trade")
  focus "$add_trade"
  # The labels' mnemonics: Side, Stock, Volume, Price; a letter picks the side in the list.
  keys alt+s
  typed "${1:0:1}"
  keys alt+t ctrl+a
  typed "$2"
  keys alt+v ctrl+a
  typed "$3"
  keys alt+p ctrl+a
  typed "$4"
  # From Price, Tab goes round to Close, then to Send.
  keys Tab Tab space
  keys Escape
  window_gone "Add Trade"
}

# Closes the main window, which ends the program, and waits for it.
close_client() {
  focus "$(window Talvenor)"
  keys alt+F4
  for _ in $(seq 100); do
    kill -0 "$client" 2>/dev/null || {
      wait "$client" || fail "the client exited with status $?"
      client=
      return
    }
    sleep 0.1
  done
  fail "the client still runs 10 seconds after its main window was closed"
}

# expect_journaled COUNT USER SIDE SYMBOL VOLUME PRICE: the journal has COUNT records, the last
# one this trade from this user.
expect_journaled() {
  for _ in $(seq 100); do
    [[ -f $journal && $(wc -l <"$journal") -ge $1 ]] && break
    sleep 0.1
  done
  python3 - "$journal" "$@" <<'CHECK' || fail "the journal does not end with the trade: $(cat "$journal" 2>/dev/null)"
import json, sys
path, count, user, side, symbol, volume, price = sys.argv[1:]
records = [json.loads(line) for line in open(path)]
last = records[-1]
expected = {"username": user, "side": int(side), "symbol": symbol, "volume": int(volume), "price": float(price)}
actual = {key: last.get(key) for key in expected}
print("journal:", json.dumps(last))
sys.exit(len(records) != int(count) or actual != expected or not last["clientOrderId"].startswith(user))
CHECK
}

# make_locales FOLDER NAME...: the UTF-8 locales NAME.UTF-8, compiled into FOLDER for LOCPATH, so
# that Wine can take the Windows user's locale from LC_ALL on a machine that has generated none.
make_locales() {
  local folder=$1
  shift
  mkdir -p "$folder"
  for name in "$@"; do
    localedef --no-archive -i "$name" -f UTF-8 "$folder/$name.UTF-8" >&2 || fail "could not compile the $name locale"
  done
  echo "$folder"
}
