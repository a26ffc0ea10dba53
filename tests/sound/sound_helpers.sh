# What the sound test scripts share; sourced, with `status` set by the script.
fail() { echo "FAIL: $*"; status=1; }
win() { winepath -w "$1" 2>/dev/null; }

need_sound_server() {
    if [ -z "${VU_SOUND_MONITOR:-}" ] || ! pactl info >/dev/null 2>&1; then
        echo "FAIL: no sound server of the test session (run through ./vu test)"
        exit 1
    fi
}
