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

# The checks of a level, read from --list (level N).
checks_of_level() {
    run --list --level "$1"
    awk '{print $1}' "$work/lines"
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
    [[ "$line" == "$(printf '%-7s %s: ' "$result" "$check")"*"$words"* ]] ||
        fail "not \"$result $check: ...$words...\": $line"
    grep -q "1 failed" "$work/lines" || fail "the summary does not count one failure"
    grep -Eq '^SKIP    [a-z_]+$' "$work/lines" && fail "a SKIP line without a reason"
    json_lines "$json" >"$work/json" || { fail "the JSON file does not read"; return; }
    grep -qx "$check $result reason" "$work/json" || fail "the JSON does not hold \"$check $result\" with a reason"
    [ "$(grep -Ec ' (FAIL|CRASH|TIMEOUT) ' "$work/json")" -eq 1 ] || fail "the JSON holds other failures"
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
    # --list: a line for every check, each with its level and what it checks.
    run --list --level 3
    [ "$status" -eq 0 ] || fail "--list: exit status $status"
    for name in imports exports dllmain init_records calls_return stdcall return_values \
        close_releases show_loop show_second update_bound bad_input quit_passed load_cycles \
        update_threads host_classes no_threads_left; do
        grep -Eq "^$name +level [123]  .{20,}" "$work/lines" || fail "--list has no line for $name"
    done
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

case "$case" in
good) case_good ;;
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
second_loop) expect_only second_loop 2 show_second FAIL "did not return within" ;;
held_update) expect_only held_update 2 update_bound FAIL "taking no messages did not return" ;;
swallow_quit) expect_only swallow_quit 2 quit_passed FAIL "not posted again" ;;
keep_bitmap) expect_only keep_bitmap 2 close_releases FAIL "the bitmap of control 2" ;;
thread_crash) expect_only thread_crash 2 init_records CRASH "a thread of the plug-in's own crashed while InitQLXDLL ran: access violation reading 0x00000010" ;;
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
*) echo "no case $case"; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "ok: $case"
[ "$failures" -eq 0 ]
