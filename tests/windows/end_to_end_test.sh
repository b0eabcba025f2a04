#!/usr/bin/env bash
# talvenor.exe under Wine, on an X display, against the Linux order server on 127.0.0.1: a
# restricted trader logs in (two buttons hidden) and sends a Trade report under an English Windows
# locale, a normal trader under a German one, typing the price with a decimal comma; each trade
# ends up in the server's journal.
#
#   end_to_end_test.sh WINE_RUN TALVENOR_EXE ORDER_SERVER PORT WORK_FOLDER
set -euo pipefail
wine_run=$1 exe=$2 order_server=$3 port=$4 work=$5
source "$(dirname "$0")/wineclient.sh"

rm -rf "$work"
mkdir -p "$work"
start_order_server "$order_server" "$port" "$work"
locales=$(make_locales "$work/locales" en_US de_DE)

echo "== a restricted trader, English (United States) locale"
start_client env LOCPATH="$locales" LC_ALL=en_US.UTF-8 "$wine_run" "$exe"
main=$(window Talvenor)
expect_buttons "$main" btnAddTrade=drawn btnEditTrade=drawn btnViewTrader=drawn
log_in restricted restricted1
expect_buttons "$main" btnAddTrade=drawn btnEditTrade=blank btnViewTrader=blank
send_trade SELL XYZ 250 99.75
expect_journaled 1 restricted 1 XYZ 250 99.75
close_client

echo "== a trader, German locale"
start_client env LOCPATH="$locales" LC_ALL=de_DE.UTF-8 "$wine_run" "$exe"
main=$(window Talvenor)
log_in trader trader1
expect_buttons "$main" btnAddTrade=drawn btnEditTrade=drawn btnViewTrader=drawn
send_trade BUY ABC 1000 12,5
expect_journaled 2 trader 0 ABC 1000 12.5
close_client

stop_order_server
cat "$server_log"
grep -q 'login accepted: "restricted", trader type 1' "$server_log" || fail "the server logged no restricted login"
echo "PASS"
