#!/usr/bin/env bash
# The whole road from the web page to a copied link, under Wine against the provider stand-in:
# the stand-in on 127.0.0.20, the service installed and started from the loopback bundle, the web
# page's launch request to the service, then the client driven as a user would: logged in by the
# handed-over session, the upload the stand-in holds part of reloaded and resumed to the last
# byte, a sample file uploaded in 10 segments, the stand-in holding its bytes, the file in the
# uploaded list and its download link copied, the list sorted, every file ticked and deleted.
# Every command of the driver runs at least once, its failures with their exit codes too. The
# stand-in fills every reply field the client does not read with garbage, so the road passes only
# if the client reads no more than that.
#
# Usage: road.sh test BUILD          checks every step (the CTest entry road_test)
#        road.sh demo BUILD SHOTS    the same road, a screenshot of each step in SHOTS
# Wine's display and server must be up (ctest through the lock script, or scripts/demo). The
# service, the stand-in and the client are always cleaned up.
set -u
mode=$1
BUILD=$(realpath "$2")
SHOTS=${3:-}
case "$mode" in test | demo) ;; *) echo "road.sh: mode test or demo, not $mode" >&2; exit 2 ;; esac

ADDRESS=127.0.0.20
MAIL=demo@example.com
WEB_SESSION=web-session-7f3a
SAMPLE_SIZE=4194311  # a few MB that 10 segments do not divide evenly
PARTIAL_SIZE=2000000  # held at 40% of each of its 10 segments: the row reads 40%
LONG_NAME=a-file-name-far-too-long-for-the-label-of-its-row.dat
# Files the stand-in holds finished, for the uploaded list: name, size, hours left.
HELD=("small.txt 1500 10" "$LONG_NAME 300000 200" "big.bin 2500000 50")
APP=$BUILD/loopback
PROVIDER=$BUILD/provider/ferrant_provider.exe
DRIVER=$BUILD/bin/ferrant_driver.exe

WORK=$(mktemp -d)
fail=0
provider_pid=""
launch_pid=""
service_installed=0
browser_saved=""
client_closed=1
step=0
# traced and show_step: the service's steps keep their output and Wine's trace in the build tree.
source "$(dirname "$0")/../../service/script_support.sh"

win() { printf 'Z:%s' "${1//\//\\}"; }
say() { [ "$mode" = demo ] && echo "  $*"; return 0; }
check() {  # name, got, want
  if [ "$2" == "$3" ]; then
    [ "$mode" = test ] && echo "ok   $1"
  else
    echo "FAIL $1: got [$2] want [$3]"
    fail=1
    case "$1" in service*) show_step ;; esac
  fi
}
# Ends the road at a step that later steps need.
must() {  # name, got, want
  check "$@"
  [ "$fail" = 0 ] || exit 1
}
wait_for() {  # seconds, command...
  local n=$(($1 * 10))
  shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
drive() { "$BUILD/wine-run" "$DRIVER" "$@" 2> "$WORK/driver.err"; }
driver_error() { tr -d '\r' < "$WORK/driver.err" | sed 's/^ferrant_driver: //' | head -3; }
shot() {  # name: a picture of the screen after a step (demo only)
  [ "$mode" = demo ] || return 0
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s' "$SHOTS" "$step" "$1")
  # Cropped to what the windows cover: the rest of the screen is empty.
  if drive screenshot "$(win "$file.bmp")" > /dev/null && convert "$file.bmp" -trim +repage "$file.png" 2> /dev/null; then
    rm -f "$file.bmp"
  fi
}
service() { traced "$WORK/service.out" "$WORK/app" QuillexHelper.exe "$@"; }

stop_provider() {
  [ -n "$provider_pid" ] || return 0
  exec 7>&-  # its standard input closes: it stops and lists the files it was sent
  wait_for 30 bash -c "! kill -0 $provider_pid 2>/dev/null" || kill "$provider_pid" 2> /dev/null
  provider_pid=""
}
# The shell's browser command as it was before the download step: exported, or none at all.
BROWSER_KEY='HKCR\http\shell\open\command'
restore_browser() {
  case "$browser_saved" in
    "") ;;
    none) "$BUILD/wine-run" reg delete "$BROWSER_KEY" /f > /dev/null 2>&1 ;;
    *) "$BUILD/wine-run" reg import "$(win "$browser_saved")" > /dev/null 2>&1 ;;
  esac
  browser_saved=""
}
cleanup() {
  # A client that a failed step left behind goes too, whatever window it shows.
  if [ "$client_closed" = 0 ]; then
    drive --timeout 20 close > /dev/null || drive --timeout 20 end "$(win "$WORK/app/Ferrant.exe")" > /dev/null
  fi
  if [ "$service_installed" = 1 ]; then
    service /stop /T:20000
    service /remove /silent
  fi
  [ -n "$launch_pid" ] && kill "$launch_pid" 2> /dev/null
  restore_browser
  stop_provider
  rm -rf "$WORK"
}
trap cleanup EXIT

for f in "$APP/Ferrant.exe" "$APP/QuillexHelper.exe" "$APP/Lacewing.dll" "$PROVIDER" "$DRIVER"; do
  [ -f "$f" ] || { echo "FAIL missing $f (build the targets ferrant_loopback, ferrant_provider, ferrant_driver)"; exit 1; }
done
[ "$mode" = test ] || mkdir -p "$SHOTS"

# The bundle as installed, with the settings beside the client: the control server on the
# stand-in's address, 10 segments per upload.
mkdir -p "$WORK/app" "$WORK/sink"
cp "$APP/Ferrant.exe" "$APP/QuillexHelper.exe" "$APP/Lacewing.dll" "$WORK/app/"
printf '[LoginInfo]\r\nServerAddr=%s\r\n[Setting]\r\nMaxSendFileThread=10\r\n' "$ADDRESS" > "$WORK/app/Setting.ini"
head -c "$SAMPLE_SIZE" /dev/urandom > "$WORK/sample.bin"
mkdir -p "$WORK/held"
head -c "$PARTIAL_SIZE" /dev/urandom > "$WORK/held/partial.bin"
held_options=(--file "partial.bin:40:72:$(win "$WORK/held/partial.bin")")
for h in "${HELD[@]}"; do
  read -r name size hours <<< "$h"
  head -c "$size" /dev/urandom > "$WORK/held/$name"
  held_options+=(--file "$name:100:$hours:$(win "$WORK/held/$name")")
done

echo "1. provider stand-in on $ADDRESS (web 8080, control 20000, data 20001, session 14002; header garbage)"
mkfifo "$WORK/provider.in"
"$BUILD/wine-run" "$PROVIDER" --address "$ADDRESS" --user "$MAIL:demo" --quota 10000000000 --header-garbage \
  --session session-key-1:bind-1 --web-port 8080 --web-session "$WEB_SESSION" \
  --sink file --sink-folder "$(win "$WORK/sink")" "${held_options[@]}" < "$WORK/provider.in" > "$WORK/provider.out" 2> "$WORK/provider.err" &
provider_pid=$!
exec 7> "$WORK/provider.in"
wait_for 60 grep -q "ready:" "$WORK/provider.out" || { echo "---- the stand-in's output:"; tr -d '\r' < "$WORK/provider.out"; tr -d '\r' < "$WORK/provider.err" | tail -20; }
must "stand-in ready" "$(tr -d '\r' < "$WORK/provider.out" | grep -o 'web=[0-9]*')" "web=8080"

echo "2. launcher service installed and started from the bundle"
service /remove /silent  # a leftover of an earlier run
service /install
must "service install" "$?" "0"
service_installed=1
service /start /T:20000
must "service start" "$?" "0"
probe() {
  for p in 10000 10001 10002 10003 10004; do
    [ "$(curl -s -m 2 "http://127.0.0.1:$p/isInstallQuillex")" = "result=1" ] && { port=$p; return 0; }
  done
  return 1
}
port=""
wait_for 60 probe
must "service answers the page's probe" "${port:+yes}" "yes"
say "service on port $port"

echo "3. the web page asks the service to start the client with its session"
client_closed=0
curl -s -m 120 "http://127.0.0.1:$port/Ferrant?url=$ADDRESS:8080&usr=$MAIL&sid=$WEB_SESSION" > /dev/null &
launch_pid=$!
user=$(drive --timeout 90 wait-main | tr -d '\r')
must "logged in by session, no login dialog" "$user$(driver_error)" "user: $MAIL"
shot main-window

echo "4. the upload the stand-in holds part of: reloaded at 40%, resumed to 完成"
rows=$(drive rows upload | tr -d '\r')
must "the reloaded row: name, percent, links" "$(cut -f1,3,6,7 <<< "$rows")$(driver_error)" \
  "$(printf 'partial.bin\t40%%\t续传 on\t取消 on')"
# Decimal sizes of what the stand-in holds: 4.8MB of 10.0GB.
check "the quota line" "$(drive quota | tr -d '\r')$(driver_error)" \
  "quota: ● 空间信息: 10.0GB(已使用4.8MB,0%) (hidden while rows show)"
# The driver's failures, each with its exit code and reason.
drive press no-such.bin 续传 > /dev/null
check "press: no such row (3)" "$?" "3"
drive press partial.bin 暂停 > /dev/null
check "press: no such link (4)" "$? $(driver_error)" "4 press partial.bin 暂停: the row shows no such link; it shows [续传] [取消]"
drive box > /dev/null
check "box: none shows (5)" "$?" "5"
drive --timeout 2 wait-link partial.bin 完成 > /dev/null
check "wait-link: paused, times out (6)" "$?" "6"
drive rows nothing > /dev/null
check "rows: bad page (2)" "$?" "2"
check "--help lists every command" "$(drive --help | tr -d '\r' | grep -cE '^  (wait-main|tab|box|screenshot|window-shot|close|end|browse|open|wait-uploaded|rows upload|press|wait-link|wait-gone|quota|rows uploaded|check|check-all|delete|sort|download|copy-link) ')" "22"
shot reloaded
drive press partial.bin 续传 > /dev/null
must "续传 pressed" "$?$(driver_error)" "0"
must "the resumed upload finished" "$(drive --timeout 240 wait-link partial.bin 完成 | tr -d '\r')$(driver_error)" "link: partial.bin 完成"
if cmp -s "$WORK/held/partial.bin" "$WORK/sink/upload-501.part"; then same=yes; else same=no; fi
check "the stand-in's bytes of the resumed file equal the file's" "$same" "yes"
drive press partial.bin 完成 wait-gone partial.bin > /dev/null
check "完成 takes the row off the page" "$?$(driver_error)" "0"
drive --timeout 2 wait-link partial.bin 完成 > /dev/null
check "wait-link: the row is gone (3)" "$?" "3"

echo "5. a sample file of $SAMPLE_SIZE bytes chosen with 浏览 and uploaded"
drive browse > /dev/null
must "浏览 opens the open-file dialog" "$?$(driver_error)" "0"
shot open-file-dialog
drive open "$(win "$WORK/sample.bin")" > /dev/null
must "file chosen in the open-file dialog" "$?$(driver_error)" "0"
done_line=$(drive --timeout 240 wait-uploaded sample.bin | tr -d '\r')
must "upload finished" "$done_line$(driver_error)" "uploaded: sample.bin 100%"
shot uploaded
wait_for 30 grep -q '"sample.bin"' "$WORK/provider.err"
# Said by the stand-in as the file completes: the list it gives when it stops comes after the delete.
finished=$(tr -d '\r' < "$WORK/provider.err" | grep -o 'finished file [0-9]* "sample.bin" .*')
file_id=$(cut -d' ' -f3 <<< "$finished")
check "uploaded in 10 segments" "$finished" "finished file $file_id \"sample.bin\" $SAMPLE_SIZE bytes, 10 segments, complete"
if cmp -s "$WORK/sample.bin" "$WORK/sink/upload-$file_id.part"; then same=yes; else same=no; fi
check "the stand-in's bytes equal the file's" "$same" "yes"
drive press sample.bin 完成 wait-gone sample.bin > /dev/null
check "the finished row handed to the list" "$?$(driver_error)" "0"

echo "6. the uploaded list: the link copied, sorted by size"
link=$(drive tab 1 copy-link sample.bin | tr -d '\r' | sed -n 's/^link: //p')
check "link copied" "$link$(driver_error)" "http://$ADDRESS/downAttach.do?file=key$file_id"
shot uploaded-list
drive sort size > /dev/null
check "sort size" "$?$(driver_error)" "0"
check "the list by size, ascending" "$(drive rows uploaded | tr -d '\r' | cut -f1,2 | tr '\t\n' ' ;')$(driver_error)" \
  "small.txt 1.5KB;$LONG_NAME 300.0KB;partial.bin 2.0MB;big.bin 2.5MB;sample.bin 4.1MB;"
drive sort size sort name > /dev/null
check "sort size again, then name" "$?$(driver_error)" "0"
check "the list by name" "$(drive rows uploaded | tr -d '\r' | cut -f1 | tr '\n' ' ')" \
  "$LONG_NAME big.bin partial.bin sample.bin small.txt "
check "the list by time left, least first" "$(drive sort expiry rows uploaded | tr -d '\r' | sed -n 2p | cut -f1,3)$(driver_error)" \
  "$(printf 'small.txt\t0天10小时')"
drive sort fastest > /dev/null
check "sort: bad column (2)" "$?" "2"
check "check ticks one box" "$(drive check small.txt | tr -d '\r')$(driver_error)" "box: small.txt checked"
drive check no-such.bin > /dev/null
check "check: no such row (3)" "$?" "3"
# The shell finds no browser: the client says it could not open the link, in its own box.
if "$BUILD/wine-run" reg export "$BROWSER_KEY" "$(win "$WORK/browser.reg")" /y > /dev/null 2>&1; then
  browser_saved=$WORK/browser.reg
else
  browser_saved=none
fi
"$BUILD/wine-run" reg add "$BROWSER_KEY" /ve /d "\"$(win "$WORK/no-browser.exe")\" \"%1\"" /f > /dev/null 2>&1
check "download opens the ticked link" "$(drive download small.txt | tr -d '\r')$(driver_error)" "download: small.txt (a message box shows)"
check "the client's box" "$(drive box | tr -d '\r' | tr '\n' ';')$(driver_error)" "title: 提示;text: 提供的超级链接或者制定的文件无法执行;"
drive box 关闭 > /dev/null
check "box: no such button (4)" "$?" "4"
check "the box answered" "$(drive box 确定 | tail -1 | tr -d '\r')$(driver_error)" "answered: 确定"
restore_browser
shot sorted-list

echo "7. every file ticked and deleted"
check "check-all" "$(drive check-all | tr -d '\r')$(driver_error)" "all: checked"
check "every box ticked" "$(drive rows uploaded | tr -d '\r' | cut -f4 | sort -u)" "checked"
check "delete" "$(drive delete | tr -d '\r')$(driver_error)" "deleted: the list holds 0 rows"
rows=$(drive rows uploaded)
check "the tab is empty" "$?[$rows]" "0[]"
drive box > /dev/null
check "delete asks nothing: no box (5)" "$?" "5"
shot deleted
drive tab 0 window-shot "$(win "$WORK/window.bmp")" screenshot "$(win "$WORK/screen.bmp")" > /dev/null
check "back to the upload page, its pictures taken" "$?$(driver_error)" "0"
check "pictures saved" "$(test -s "$WORK/window.bmp" && test -s "$WORK/screen.bmp" && echo yes)" "yes"
check "end: nothing of that program runs" "$(drive end "$(win "$WORK/no-such.exe")" | tr -d '\r')$(driver_error)" "ended: 0"
drive close > /dev/null
closed=$?
check "client closed" "$closed$(driver_error)" "0"
[ "$closed" = 0 ] && client_closed=1
drive --timeout 2 rows upload > /dev/null
check "no client, no main window (1)" "$? $(driver_error)" "1 no main window of the client"

wait_for 30 bash -c "! kill -0 $launch_pid 2>/dev/null"
check "the service answered the launch request" "$(kill -0 "$launch_pid" 2> /dev/null && echo waiting || echo answered)" "answered"
launch_pid=""
stop_provider
check "the stand-in holds no file" "$(tr -d '\r' < "$WORK/provider.err" | grep -c '^ferrant_provider: file ')" "0"

if [ "$mode" = demo ]; then
  echo
  echo "link copied: $link"
  echo "screenshots: $SHOTS/"
  (cd "$SHOTS" && ls -1 ./*.png 2> /dev/null | sed 's|^\./|  |')
fi
exit $fail
