#!/usr/bin/env bash
# vucheck.exe run as a plug-in author runs it, on the project's own plug-in
# and on each broken plug-in, its printed lines, exit status and JSON file
# checked against what the plug-in's fault should make it say.
# Usage: vucheck_tests.sh VUCHECK.EXE BIN_DIR CASE
#   CASE: good (the project's plug-in, level 3), a broken plug-in's kind
#   (broken_KIND.dll in BIN_DIR), arguments, or timeout.
# Run by ctest inside ./vu test's session.
set -uo pipefail
: "${WINEPREFIX:?run the tests through ./vu test}"
vucheck="$1" bin="$2" case="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs vucheck with the arguments; sets status, leaves the output in $work/out.
run() {
    status=0
    # timeout only ends a hang of vucheck itself, never a plug-in's.
    timeout 600 wine "$vucheck" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    tr -d '\r' <"$work/out" >"$work/lines"
}
show() { echo "--- vucheck $*"; cat "$work/lines" "$work/err"; }

# The checks of a level and those below, read from --list (which lists every level).
checks_of_level() {
    run --list
    awk -v level="$1" '$2 == "level" && $3 <= level {print $1}' "$work/lines"
}

# The JSON's checks as "name result" lines, and its counts, as python reads them.
json_lines() {
    python3 - "$1" <<'PY'
import json, sys
data = json.load(open(sys.argv[1], encoding="utf-8"))
for check in data["checks"]:
    ms = check["milliseconds"]
    assert isinstance(ms, (int, float)) and ms >= 0, check
    assert isinstance(check["reason"], str), check
    print(check["name"], check["result"], "reason" if check["reason"] else "-")
print("counts", data["passed"], data["failed"], data["skipped"], data["seed"], data["level"])
PY
}

# The project's plug-in: every check of every level passes.
case_good() {
    local all json="$work/good.json"
    all="$(checks_of_level 3)"
    run "$bin/TarvikVUMeter.dll" --level 3 --seed 7 --json "$(winepath -w "$json")"
    show --level 3
    [ "$status" -eq 0 ] || fail "exit status $status, not 0"
    grep -q "seed 7" "$work/lines" || fail "the seed is not printed"
    local count
    count="$(echo "$all" | grep -c .)"
    for name in $all; do
        grep -qx "PASS    $name" "$work/lines" || fail "$name did not pass"
    done
    grep -qx "$count passed, 0 failed" "$work/lines" || fail "no summary \"$count passed, 0 failed\""
    grep -q "update_threads: .* mean .* ms, worst .* ms" "$work/lines" ||
        fail "no mean and worst update time"
    json_lines "$json" >"$work/json" || { fail "the JSON file does not read"; return; }
    [ "$(grep -c ' PASS -$' "$work/json")" -eq "$count" ] || fail "the JSON does not hold $count passes"
    grep -qx "counts $count 0 0 7 3" "$work/json" || fail "the JSON's counts, seed or level: $(tail -1 "$work/json")"
}

# A broken plug-in fails the one check named for its fault, with a reason,
# and nothing else; every check it builds on passes, the rest are skipped.
# KIND LEVEL CHECK RESULT WORDS: WORDS must appear in the reason.
expect_only() {
    local kind="$1" level="$2" check="$3" result="$4" words="$5"
    local json="$work/$kind.json" only=()
    # The four threads' soak runs once, for the project's plug-in.
    if [ "$level" -eq 3 ]; then
        only=(--only "$(checks_of_level 3 | grep -vx update_threads | paste -sd, -)")
    fi
    run "$bin/broken_$kind.dll" --level "$level" --seed 11 --json "$(winepath -w "$json")" "${only[@]}"
    show "broken_$kind.dll --level $level"
    [ "$status" -eq 1 ] || fail "exit status $status, not 1"
    local line
    line="$(grep -E '^(FAIL|CRASH|TIMEOUT) ' "$work/lines")"
    [ "$(echo "$line" | grep -c .)" -eq 1 ] || fail "not exactly one check fell short: $line"
    # WORDS may hold * where a figure (an offset) varies.
    # shellcheck disable=SC2053 # WORDS is a pattern
    [[ "$line" == "$(printf '%-7s %s: ' "$result" "$check")"*$words* ]] ||
        fail "not \"$result $check: ...$words...\": $line"
    grep -q "1 failed" "$work/lines" || fail "the summary does not count one failure"
    grep -Eq '^SKIP    [a-z_]+$' "$work/lines" && fail "a SKIP line without a reason"
    json_lines "$json" >"$work/json" || { fail "the JSON file does not read"; return; }
    grep -qx "$check $result reason" "$work/json" || fail "the JSON does not hold \"$check $result\" with a reason"
    [ "$(grep -Ec ' (FAIL|CRASH|TIMEOUT) ' "$work/json")" -eq 1 ] || fail "the JSON holds other failures"
}

# A plug-in whose only shortcomings are where the interface leaves it free
# (or what is no fault of the interface's at all) passes: status 0, nothing
# failed, and WORDS (when given) on a WARN line of CHECK.
# KIND LEVEL [CHECK WORDS]
expect_pass() {
    local kind="$1" level="$2" check="${3:-}" words="${4:-}" json="$work/$1.json"
    run "$bin/broken_$kind.dll" --level "$level" --seed 11 --json "$(winepath -w "$json")"
    show "broken_$kind.dll --level $level"
    [ "$status" -eq 0 ] || fail "exit status $status, not 0"
    grep -Eq '^(FAIL|CRASH|TIMEOUT) ' "$work/lines" && fail "a check fell short"
    grep -Eq '^[0-9]+ passed, 0 failed' "$work/lines" || fail "the summary does not say 0 failed"
    if [ -n "$check" ]; then
        # shellcheck disable=SC2053 # WORDS is a pattern
        local line found=""
        while IFS= read -r line; do
            [[ "$line" == "WARN    $check: "*$words* ]] && found=1
        done <"$work/lines"
        [ -n "$found" ] || fail "no \"WARN $check: ...$words...\""
    fi
    json_lines "$json" >"$work/json" || fail "the JSON file does not read"
}

# Bad arguments and files that are no DLL: one line, status 2.
case_arguments() {
    mkdir -p "$work/folder"
    echo "no DLL" >"$work/text.dll"
    local cases=(
        "no such file|$work/missing.dll"
        "is a folder, not a DLL|$work/folder"
        "is no DLL|$work/text.dll"
        "is a program, not a DLL|$vucheck"
        "--level takes 1, 2 or 3|$bin/TarvikVUMeter.dll --level 4"
        "--seed takes a number|$bin/TarvikVUMeter.dll --seed x"
        "unknown option --fast|$bin/TarvikVUMeter.dll --fast"
        "which plug-in?|"
        "matches --only|$bin/TarvikVUMeter.dll --only nothing_like_it"
        "--repeat takes 1 to 1000|$bin/TarvikVUMeter.dll --repeat 0"
    )
    local entry says args
    for entry in "${cases[@]}"; do
        says="${entry%%|*}" args="${entry#*|}"
        # shellcheck disable=SC2086 # the arguments are split as written
        run $args
        [ "$status" -eq 2 ] || { show $args; fail "exit status $status, not 2: $args"; }
        [ "$(grep -c . "$work/err")" -eq 1 ] && grep -qF -- "$says" "$work/err" ||
            { show $args; fail "not one line saying \"$says\": $args"; }
    done
    # --list, whatever the level: a line for every check of every level, each
    # with its level and what it checks, the clause it judges and its bounds.
    run --list
    [ "$status" -eq 0 ] || fail "--list: exit status $status"
    for name in imports exports dllmain init_records calls_return stdcall return_values \
        close_releases show_loop show_second update_bound bad_input null_records quit_passed \
        load_cycles update_threads host_classes no_threads_left; do
        grep -Eq "^$name +level [123]  .{20,}" "$work/lines" || fail "--list has no line for $name"
    done
    [ "$(grep -c '^ *clause: .*(required; a shortfall fails)$' "$work/lines")" -ge 15 ] ||
        fail "--list does not give each check its clause"
    for says in "show_second|left to the implementer; a shortfall warns" \
        "null_records|outside the contract; a shortfall warns" \
        "init_records|allows: each text at most 1024 bytes; segments per row at most 64" \
        "close_releases|heap bytes the system may keep of a session 1024 bytes" \
        "load_cycles|heap growth per session that fails 64 bytes; heap growth per session that warns 8 bytes"; do
        grep -A2 "^${says%%|*} " "$work/lines" | grep -qF -- "${says#*|}" ||
            fail "--list does not say for ${says%%|*}: ${says#*|}"
    done
    # --only finds a check of any level, without --level.
    run "$bin/TarvikVUMeter.dll" --only no_threads_left --seed 3
    grep -qx "PASS    no_threads_left" "$work/lines" && grep -qx "1 passed, 0 failed" "$work/lines" ||
        { show --only no_threads_left; fail "--only did not run the level-3 check no_threads_left"; }
    # --only with a pattern, --only-failed on a plug-in that passes.
    run "$bin/TarvikVUMeter.dll" --only 'init_*,exports' --only-failed --seed 3
    [ "$status" -eq 0 ] || fail "--only: exit status $status"
    grep -qx "2 passed, 0 failed" "$work/lines" || { show --only; fail "--only 'init_*,exports' did not run two checks"; }
    grep -q "^PASS" "$work/lines" && fail "--only-failed printed a pass"
}

# A check's process that runs over the time limit is ended and named TIMEOUT,
# with the export that was running.
case_timeout() {
    run "$bin/broken_show_without_loop.dll" --only show_loop --timeout-ms 4000 --seed 5
    show --timeout-ms 4000
    [ "$status" -eq 1 ] || fail "exit status $status, not 1"
    grep -qx "TIMEOUT show_loop: no result within 4000 ms (ShowDLLQLXWindow was running)" "$work/lines" ||
        fail "no TIMEOUT line naming ShowDLLQLXWindow"
}

# One seed, one verdict: a fault that comes a while after the call that
# caused it is that check's on every run; --repeat runs it three times and
# says so, and the JUnit file holds every run.
case_repeat() {
    local junit="$work/late.xml"
    run "$bin/broken_late_crash.dll" --seed 42 --repeat 3 --junit "$(winepath -w "$junit")"
    show --repeat 3
    [ "$status" -eq 1 ] || fail "exit status $status, not 1"
    grep -qx "3 runs with seed 42: the same verdicts each time" "$work/lines" ||
        fail "the three runs did not agree"
    [ "$(grep -Ec "^CRASH   init_records: a thread of the plug-in's own \(started in InitQLXDLL, at broken_late_crash\.dll\+0x[0-9a-f]+\) crashed: access violation reading 0x00000010 at broken_late_crash\.dll\+0x[0-9a-f]+$" "$work/lines")" -eq 3 ] ||
        fail "not three CRASH lines for init_records naming the thread, its export and the place"
    python3 - "$junit" <<'PY' || fail "the JUnit file does not hold the three runs"
import sys, xml.etree.ElementTree as tree
suite = tree.parse(sys.argv[1]).getroot().find("testsuite")
cases = suite.findall("testcase")
crashed = [c.get("name") for c in cases if c.find("failure") is not None]
assert crashed == ["init_records (run 1)", "init_records (run 2)", "init_records (run 3)"], crashed
assert suite.get("failures") == "3" and int(suite.get("tests")) == len(cases) == 42, suite.attrib
assert all(c.find("skipped") is not None for c in cases if c.get("name").startswith("calls_return"))
PY
}

# --in-process runs the checks in vucheck's own process with the same verdicts.
case_in_process() {
    run "$bin/broken_text_word.dll" --in-process --only 'exports,init_records' --seed 3
    show --in-process
    [ "$status" -eq 1 ] || fail "exit status $status, not 1"
    grep -q "in vucheck's own process" "$work/lines" || fail "the header does not say in-process"
    grep -qx "PASS    exports" "$work/lines" || fail "exports did not pass in-process"
    grep -q "^FAIL    init_records: .*word 1 (the name) is 0x00001234" "$work/lines" ||
        fail "init_records did not fail in-process"
}

# Names in any script, in the lines and in the JSON, as UTF-8.
case_names() {
    local name json
    for name in "plügin_crash.dll" "插件_crash.dll"; do
        cp "$bin/broken_crash_update.dll" "$work/$name"
        json="$work/names.json"
        LC_ALL=C.UTF-8 run "$work/$name" --only calls_return --seed 3 --json "$(winepath -w "$json")"
        show "$name"
        grep -q "^CRASH   calls_return: UpdateSpecValues crashed: access violation writing 0x00000010 at $name+0x" "$work/lines" ||
            fail "the CRASH line does not name $name in UTF-8"
        python3 - "$json" "$name" <<'PY' || fail "the JSON for $name is not UTF-8 naming it"
import json, sys
data = json.load(open(sys.argv[1], encoding="utf-8"))
assert data["plugin"].endswith(sys.argv[2]), data["plugin"]
assert sys.argv[2] + "+0x" in data["checks"][0]["reason"], data["checks"][0]
PY
    done
}

# A process the plug-in starts and leaves ends with its check, and is named.
case_spawn_process() {
    expect_pass spawn_process 2 init_records "process(es) of its own running; vucheck ended them with the check"
    local left
    left="$(pgrep -fc "broken_spawn_process.dll\",WaitForever" || true)"
    [ "$left" -eq 0 ] || fail "$left process(es) the plug-in started outlived the run"
}

case "$case" in
good) case_good ;;
repeat) case_repeat ;;
in_process) case_in_process ;;
names) case_names ;;
spawn_process) case_spawn_process ;;
forge_result) expect_only forge_result 2 init_records CRASH "exit code 0x00000003, while InitQLXDLL ran: the plug-in ended it" ;;
flood_dllmain) expect_pass flood_dllmain 2 ;;
detach_text) expect_pass detach_text 2 ;;
second_loop) expect_pass second_loop 2 show_second "FAIL: a second ShowDLLQLXWindow, from another thread while the first ran, did not return within 2000 ms (left to the implementer: a warning, not a failure)" ;;
null_records) expect_pass null_records 2 null_records "CRASH: InitQLXDLL crashed: access violation writing 0x00000000 at broken_null_records.dll+0x*(outside the contract: a warning, not a failure)" ;;
arguments) case_arguments ;;
timeout) case_timeout ;;
# A broken plug-in: LEVEL CHECK RESULT WORDS of its reason.
hang_update) expect_only hang_update 2 calls_return FAIL "UpdateSpecValues did not return" ;;
hang_stop) expect_only hang_stop 2 calls_return FAIL "StopVisualProzess did not return" ;;
crash_update) expect_only crash_update 2 calls_return CRASH "UpdateSpecValues crashed: access violation writing 0x00000010" ;;
crash_init) expect_only crash_init 2 init_records CRASH "InitQLXDLL crashed: access violation reading 0x00000010" ;;
text_word) expect_only text_word 2 init_records FAIL "word 1 (the name) is 0x00001234" ;;
cdecl) expect_only cdecl 2 stdcall FAIL "InitQLXDLL is cdecl" ;;
dllmain) expect_only dllmain 2 dllmain FAIL "DllMain answered FALSE" ;;
missing_dependency) expect_only missing_dependency 2 imports FAIL "vu_absent_dependency.dll, which is no system DLL" ;;
show_without_loop) expect_only show_without_loop 2 show_loop FAIL "showed no window" ;;
destroy_on_close) expect_only destroy_on_close 2 show_loop FAIL "window was gone" ;;
held_update) expect_only held_update 2 update_bound FAIL "taking no messages did not return" ;;
swallow_quit) expect_only swallow_quit 2 quit_passed FAIL "not posted again" ;;
keep_bitmap) expect_only keep_bitmap 2 close_releases FAIL "the bitmap of control 2" ;;
thread_crash) expect_only thread_crash 2 init_records CRASH "a thread of the plug-in's own (started in InitQLXDLL, at broken_thread_crash.dll+0x*) crashed while InitQLXDLL ran: access violation reading 0x00000010 at ntdll.dll+0x*, called from broken_thread_crash.dll+0x" ;;
filter_reset) expect_only filter_reset 2 calls_return CRASH "UpdateSpecValues crashed: access violation writing 0x00000010" ;;
exit_init) expect_only exit_init 2 init_records CRASH "while InitQLXDLL ran: the plug-in ended it" ;;
exit_thread) expect_only exit_thread 2 init_records CRASH "while InitQLXDLL ran: the plug-in ended it" ;;
exit_update) expect_only exit_update 2 calls_return CRASH "while UpdateSpecValues ran: the plug-in ended it" ;;
exit_dllmain) expect_only exit_dllmain 2 dllmain CRASH "while DllMain (DLL_PROCESS_ATTACH) ran: the plug-in ended it" ;;
dllmain_crash) expect_only dllmain_crash 2 dllmain FAIL "DllMain faulted in DLL_PROCESS_ATTACH" ;;
throw_init) expect_only throw_init 2 init_records CRASH "while InitQLXDLL ran" ;;
settings_overrun) expect_only settings_overrun 2 init_records CRASH "InitQLXDLL crashed: access violation writing" ;;
leak) expect_only leak 3 close_releases FAIL "4096 bytes on the process heap" ;;
small_leak) expect_only small_leak 3 load_cycles FAIL "bytes on the process heap" ;;
take_class) expect_only take_class 3 host_classes FAIL "was changed by the plug-in" ;;
stray_thread) expect_only stray_thread 3 no_threads_left FAIL "still ran" ;;
start_thread) expect_only start_thread 3 no_threads_left FAIL "still ran 2000 ms after FreeLibrary (thread id *, started in StartVisualProzess, at broken_start_thread.dll+0x*)" ;;
gdi_bitmaps) expect_only gdi_bitmaps 2 close_releases FAIL "after CloseQLXDLL and FreeLibrary, 50 GDI objects it made were never deleted (50 by CreateBitmap in InitQLXDLL)" ;;
user_menus) expect_only user_menus 2 close_releases FAIL "after CloseQLXDLL and FreeLibrary, 20 USER objects it made were never destroyed (20 by CreatePopupMenu in InitQLXDLL)" ;;
timer_left) expect_only timer_left 2 close_releases CRASH "the plug-in's code after FreeLibrary (a window procedure, hook or thread left behind): access violation executing 0x* at broken_timer_left.dll+0x* (after FreeLibrary)" ;;
window_left) expect_only window_left 2 close_releases FAIL "after CloseQLXDLL and FreeLibrary, a window of class \"BrokenHelper\" (its procedure at broken_window_left.dll+0x* (after FreeLibrary)) outlived FreeLibrary; its window class \"BrokenHelper\" is still registered" ;;
text_leak) expect_pass text_leak 3 load_cycles "over 90 cycles the process grew by * bytes on the process heap: 3? heap bytes per session, less than the 64 that fail" ;;
*) echo "no case $case"; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "ok: $case"
[ "$failures" -eq 0 ]
