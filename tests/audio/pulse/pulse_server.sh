#!/usr/bin/env bash
# A private PulseAudio with the test sinks, for the audio tests.
#   pulse_server.sh start DIR   starts it (never fails: DIR/env says "unavailable: why" then)
#   pulse_server.sh stop DIR    stops it and its readers by PID
# DIR/env holds the lines PULSE_SERVER=…, HOME=…, XDG_RUNTIME_DIR=… the tests set for themselves.
set -u
cmd=${1:?start|stop} D=${2:?directory}

stop_pid() {  # SIGTERM, then SIGKILL after 5 s
    local pid=$1
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
}

if [[ $cmd == stop ]]; then
    for f in "$D"/reader-*.pid; do [[ -f $f ]] && kill "$(cat "$f")" 2>/dev/null; done
    [[ -f $D/server.pid ]] && stop_pid "$(cat "$D/server.pid")"
    rm -f "$D"/*.pid "$D/env"
    exit 0
fi

unavailable() { echo "unavailable: $*" >"$D/env"; exit 0; }

[[ -f $D/server.pid ]] && "$0" stop "$D"
mkdir -p "$D/home" "$D/xdg"
chmod 700 "$D/xdg"
rm -f "$D/native" "$D/env"
command -v pulseaudio >/dev/null || unavailable "pulseaudio is not installed"
command -v pactl >/dev/null || unavailable "pactl (pulseaudio-utils) is not installed"
export HOME=$D/home XDG_RUNTIME_DIR=$D/xdg PULSE_SERVER=unix:$D/native
null_sink() {  # name rate channels description
    echo "module-null-sink sink_name=$1 rate=$2 channels=$3 sink_properties=device.description=$4"
}
pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --log-target=file:"$D/pa.log" \
    --load="module-native-protocol-unix socket=$D/native auth-anonymous=1" \
    --load="$(null_sink radio_rx 48000 1 Radio_RX)" \
    --load="$(null_sink radio_tx 48000 1 Radio_TX)" \
    --load="$(null_sink skipper_mic 44100 2 Skipper_Mic)" \
    --load="$(null_sink stereo_48k 48000 2 Stereo_48k)" \
    </dev/null >/dev/null 2>&1 &
echo $! >"$D/server.pid"
for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$(cat "$D/server.pid")" 2>/dev/null || unavailable "pulseaudio exited (see $D/pa.log)"
    sleep 0.05
done
pactl info >/dev/null 2>&1 || { "$0" stop "$D"; unavailable "pulseaudio did not answer"; }
# An idle null sink runs at a 2 s latency; one low-latency reader per monitor keeps it short.
# (QUORVANE_PULSE_NO_READERS=1: a bare server, for tests that only need it to be there.)
[[ ${QUORVANE_PULSE_NO_READERS:-0} == 1 ]] || for sink in radio_rx radio_tx skipper_mic stereo_48k; do
    parec -d "$sink.monitor" --latency-msec=10 >/dev/null 2>&1 </dev/null &
    echo $! >"$D/reader-$sink.pid"
done
[[ ${QUORVANE_PULSE_NO_READERS:-0} == 1 ]] || sleep 2
printf 'PULSE_SERVER=%s\nHOME=%s\nXDG_RUNTIME_DIR=%s\n' "$PULSE_SERVER" "$HOME" "$XDG_RUNTIME_DIR" >"$D/env"
