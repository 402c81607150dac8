#!/usr/bin/env bash
# What the whole program costs while it records: the program's process tree
# (the program and its WebKit web and network processes) signed in against
# the fake backend, recording the full screen (1080p30) with the microphone
# through its recorder controls, against `ffmpeg -f x11grab -f pulse` with
# our writer's x264 settings recording the same screen and microphone. The
# screen is ffplay's testsrc2 (1920x1080 at 30 frames a second, a window of
# the desktop's size below the always-on-top controls), the microphone the
# session's 440 Hz sine. It starts its own session (tests/e2e/lib.sh).
#   bash bench/recording_cost.sh build/src/bin/zuvor/zuvor [quick|full|SECONDS] [PEER_SECONDS]
# quick: a 2-minute take; full (the default): a 20-minute take; the peer
# records 2 minutes (its cost does not depend on the length). Prints CPU
# seconds per recorded second per process and for the tree, the busiest
# threads of each process, the summed PSS of the tree (per process beside
# it) and its private pages every minute, and the goals: the tree's CPU at most 0.7 times the
# peer's, PSS at the end at most 10 % above PSS at 1 minute and under
# 400 MB.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh" "$@"

program=$(realpath "$1")
case ${2:-full} in
  quick) take_s=120 ;;
  full) take_s=1200 ;;
  *) take_s=$2 ;;
esac
peer_s=${3:-120}
# CPU is counted from this long after the start: the draft share, the
# controls' first state and the encoder's first frames are not the take's
# steady cost.
readonly warmup_s=10
# The signed-in program at rest is measured this long before the take.
readonly idle_s=20
# The goals.
readonly cpu_goal_ratio=0.7
readonly pss_growth_goal=1.10
readonly pss_goal_mb=400
tick_hz=$(getconf CLK_TCK)
readonly tick_hz
log=$home/recording_cost.log
: >"$log"

# The process PID and its descendants, one a line.
tree_pids() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2; pids[NR] = $1 }
    END {
      keep[root] = 1; print root
      do { more = 0
        for (i in pids) { p = pids[i]; if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; print p; more = 1 } }
      } while (more)
    }'
}

# snapshot ROOT FILE: "PID PROCESS TID THREAD TICKS" for every thread of the
# tree (utime + stime; the names have their blanks replaced).
snapshot() {
  local p t comm tcomm
  : >"$2"
  for p in $(tree_pids "$1"); do
    comm=$({ tr ' ' '_' <"/proc/$p/comm"; } 2>/dev/null) || continue
    for t in /proc/"$p"/task/*; do
      tcomm=$({ tr ' ' '_' <"$t/comm"; } 2>/dev/null) || continue
      # Fields after the command's closing parenthesis: utime is the 12th.
      awk -v p="$p" -v c="$comm" -v t="${t##*/}" -v n="$tcomm" \
        '{ sub(/^.*\) /, ""); print p, c, t, n, $12 + $13 }' "$t/stat" 2>/dev/null >>"$2"
    done
  done
}

# cpu_report BEFORE AFTER SECONDS LABEL: CPU seconds per second for the
# tree and per process, then the busiest threads (at least 0.005; unnamed
# threads carry their process's name, the process's first thread has its
# id).
cpu_report() {
  local delta='FNR == NR { before[$3] = $5; next } { d = $5 - ($3 in before ? before[$3] : 0) }'
  awk -v hz="$tick_hz" -v s="$3" -v label="$4" "$delta"'
    { proc[$1] = $2; pcpu[$1] += d; total += d }
    END {
      printf "%s: %.3f CPU-s per recorded second (tree)\n", label, total / hz / s
      for (p in pcpu) printf "  %-20s pid %-7s %.3f\n", proc[p], p, pcpu[p] / hz / s
    }' "$1" "$2"
  awk -v hz="$tick_hz" -v s="$3" "$delta"'
    { key = $2 " " $1 " " $4 " " $3; tcpu[key] += d }
    END { for (k in tcpu) if (tcpu[k] / hz / s >= 0.005) { split(k, f, " "); printf "    %.3f  %s %s, thread %s %s\n", tcpu[k] / hz / s, f[1], f[2], f[4], f[3] } }' \
    "$1" "$2" | sort -rn | head -n 40
}

# pss_line ROOT: "TOTAL_MB name=MB ... private PRIVATE_MB" over the tree
# (smaps_rollup). A process's PSS holds its share of the pages it maps with
# others (libraries, fonts): it rises when another program using the same
# libraries ends. Its private pages (clean and dirty) are its own alone.
pss_line() {
  local p total=0 private=0 parts="" kb own
  for p in $(tree_pids "$1"); do
    read -r kb own < <(awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { own += $2 } END { print pss, own }' \
      "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    [[ -n $kb ]] || continue
    total=$((total + kb))
    private=$((private + own))
    parts+=" $(cat "/proc/$p/comm")=$((kb / 1024))"
  done
  echo "$((total / 1024))$parts private $((private / 1024))"
}

# frames_per_s FILE SECONDS: the video packets in FILE (its complete
# fragments while it is still written) per second of the take: a recorder
# that falls behind on a busy machine grabs fewer pictures and spends less.
frames_per_s() {
  local n
  n=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null)
  awk -v n="${n:-0}" -v s="$2" 'BEGIN { printf "%.1f", n / s }'
}

echo "recording cost: ${take_s} s take, peer ${peer_s} s, 1080p30 testsrc2, microphone; load $(cut -d' ' -f1-3 /proc/loadavg)"

# The animated screen: a borderless window of the screen's size, so that
# the always-on-top controls stay above it.
ffplay -loglevel quiet -an -noborder -left 0 -top 0 -x 1920 -y 1080 -f lavfi testsrc2=s=1920x1080:r=30 &
program_pids+=($!)
screen_pid=$!
screen_shown() { [[ -n $(xdotool search --onlyvisible --pid "$screen_pid" 2>/dev/null) ]]; }
waits_for "$appear_timeout_s" "the animated screen" screen_shown

# --- the peer ---------------------------------------------------------------
peer_file=$home/peer.mp4
ffmpeg -nostdin -y -loglevel error -thread_queue_size 64 -f x11grab -framerate 30 -video_size 1920x1080 -i "$DISPLAY" \
  -thread_queue_size 64 -f pulse -i default -c:v libx264 -preset veryfast -profile:v main -b:v 3M -g 60 -bf 0 \
  -pix_fmt yuv420p -fps_mode:v passthrough \
  -x264-params threads=4:sliced-threads=0:rc-lookahead=0:sync-lookahead=0:mbtree=0:bframes=0 \
  -c:a aac "$peer_file" &
peer_pid=$!
program_pids+=("$peer_pid")
sleep "$warmup_s"
snapshot "$peer_pid" "$home/peer.0"
t0=$EPOCHREALTIME
sleep "$peer_s"
snapshot "$peer_pid" "$home/peer.1"
t1=$EPOCHREALTIME
peer_pss=$(pss_line "$peer_pid")
kill -INT "$peer_pid"
wait "$peer_pid" 2>/dev/null
echo "ffmpeg wrote $(frames_per_s "$peer_file" "$((peer_s + warmup_s))") frames per second"
peer_report=$(cpu_report "$home/peer.0" "$home/peer.1" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" "ffmpeg")
echo "$peer_report"
echo "ffmpeg PSS at ${peer_s} s: ${peer_pss%% *} MB (private ${peer_pss##* } MB)"

# --- the program -------------------------------------------------------------
start_signed_in "$program"
# The signed-in program at rest first, for the split: what the take adds.
sleep "$warmup_s"
snapshot "$pid" "$home/idle.0"
t0=$EPOCHREALTIME
sleep "$idle_s"
snapshot "$pid" "$home/idle.1"
t1=$EPOCHREALTIME
cpu_report "$home/idle.0" "$home/idle.1" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" "zuvor signed in, idle" |
  sed 's/ per recorded second/ per second/'
idle_pss=$(pss_line "$pid")
echo "zuvor idle PSS: ${idle_pss%% *} MB (${idle_pss#* } MB)"

bar=$(arm_recording)
start_recording "$bar"
started=$(recording_started_at) || fail "no recording file"
echo "recording started; main window $(window_of_role main >/dev/null && echo shown || echo hidden)"
sleep "$warmup_s"
snapshot "$pid" "$home/ours.0"
t0=$EPOCHREALTIME
pss_first=""
minute=1
while :; do
  at=$(awk -v s="$started" -v m="$minute" 'BEGIN { printf "%.3f", s + 60 * m }')
  end=$(awk -v s="$started" -v t="$take_s" 'BEGIN { printf "%.3f", s + t }')
  next_at=$(awk -v a="$at" -v e="$end" 'BEGIN { print (a < e ? a : e) }')
  sleep "$(awk -v at="$next_at" -v now="$EPOCHREALTIME" 'BEGIN { d = at - now; printf "%.3f", (d > 0 ? d : 0) }')"
  kill -0 "$pid" 2>/dev/null || fail "the program ended during the take"
  line=$(pss_line "$pid")
  elapsed=$(awk -v s="$started" -v now="$EPOCHREALTIME" 'BEGIN { printf "%d", now - s }')
  echo "PSS at ${elapsed} s: ${line%% *} MB (${line#* } MB)"
  [[ -z $pss_first ]] && pss_first=${line%% *} private_first=${line##* }
  pss_last=${line%% *} private_last=${line##* }
  [[ $next_at == "$end" ]] && break
  minute=$((minute + 1))
done
snapshot "$pid" "$home/ours.1"
t1=$EPOCHREALTIME
ours_file=$(find "$recordings_dir" -maxdepth 1 -name 'zuvor-*.mp4' | sort | tail -n 1)
echo "zuvor wrote $(frames_per_s "$ours_file" "$(awk -v s="$started" -v now="$EPOCHREALTIME" 'BEGIN { print now - s }')") frames per second"
ours_report=$(cpu_report "$home/ours.0" "$home/ours.1" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" "zuvor")
echo "$ours_report"

peer_cpu=$(awk 'NR == 1 { print $2 }' <<<"$peer_report")
ours_cpu=$(awk 'NR == 1 { print $2 }' <<<"$ours_report")
ratio=$(awk -v a="$ours_cpu" -v b="$peer_cpu" 'BEGIN { printf "%.2f", a / b }')
growth=$(awk -v a="$pss_last" -v b="$pss_first" 'BEGIN { printf "%.2f", a / b }')
met() { awk -v v="$1" -v g="$2" 'BEGIN { exit !(v <= g) }' && echo met || echo missed; }
echo "CPU per recorded second: zuvor ${ours_cpu}, ffmpeg ${peer_cpu}, ratio ${ratio}; goal <= ${cpu_goal_ratio}: $(met "$ratio" "$cpu_goal_ratio")"
echo "private pages: ${private_first} MB at 1 minute, ${private_last} MB at ${take_s} s"
echo "PSS: ${pss_first} MB at 1 minute, ${pss_last} MB at ${take_s} s, growth ${growth}; goal <= ${pss_growth_goal}: $(met "$growth" "$pss_growth_goal"); under ${pss_goal_mb} MB: $(met "$pss_last" "$pss_goal_mb")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
