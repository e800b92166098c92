#!/usr/bin/env bash
# How steadily the console moves while a file is compressed: runs the
# program once, splits what it prints on carriage returns and line feeds,
# stamps each update with the time it arrived, and prints the largest
# gaps between updates, with the updates on either side.
#   bench/progress_gaps.sh FILE [GAPS]
# The first line's arrival (the banner) is shown first. GAPS (default 5)
# gaps are listed for the stages before the encoder's
# own progress line (from the "Compressing" line to its first
# "Each rotation" line), and the largest of the whole run. The
# "Indexing" percentages are checked too: each once, 0 to 100, in order.
# OSTREVANE_THREADS passes through (unset: one thread, the default);
# OSTREVANE_BINARY=PATH runs another build. The input is linked into a
# scratch directory (GAPS_WORK_DIR, else a fresh one in TMPDIR), where the
# compressed file lands and is removed, so FILE may be read-only.
# GAPS_TIMELINE=PATH writes every update to PATH, one a line: its time,
# the gap since the one before, and its text; a build with stage marks
# (bench/stage_trace.sh's build-trace/ostrevane) has its "trace" lines from
# standard error in the timeline too, and left out of the gaps.
# Needs python3.
set -euo pipefail
if (($# < 1)); then
  echo "usage: bench/progress_gaps.sh FILE [GAPS]" >&2
  exit 2
fi
root="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)"
file="$(realpath "$1")"
gaps="${2:-5}"
if [[ -z "${OSTREVANE_BINARY:-}" ]]; then
  "$root/scripts/ostrevane" >/dev/null || true   # builds the release program (and shows its usage)
  binary="$root/build/ostrevane"
else
  binary="$OSTREVANE_BINARY"
fi
if [[ -n "${GAPS_WORK_DIR:-}" ]]; then
  mkdir -p "$GAPS_WORK_DIR"
  work="$(mktemp -d "$GAPS_WORK_DIR/gaps.XXXXXX")"
else
  work="$(mktemp -d)"
fi
trap 'rm -rf "$work"' EXIT
ln -s "$file" "$work/$(basename "$file")"

python3 - "$binary" "$work/$(basename "$file")" "$gaps" "${GAPS_TIMELINE:-}" <<'EOF'
import os, re, subprocess, sys, time

binary, path, count, timeline = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
start = time.monotonic()
proc = subprocess.Popen([binary, path], stdout=subprocess.PIPE, bufsize=0,
                        stderr=subprocess.STDOUT if timeline else None)
updates = [(0.0, "(start)")]  # (seconds since start, text), one per line or rewrite
pending = b""
while True:
    chunk = os.read(proc.stdout.fileno(), 1 << 16)
    now = time.monotonic() - start
    if not chunk:
        break
    pending += chunk
    # Every piece ended by \r or \n arrived by now.
    *done, pending = re.split(rb"[\r\n]", pending)
    updates.extend((now, piece.decode(errors="replace")) for piece in done if piece)
if pending:
    updates.append((time.monotonic() - start, pending.decode(errors="replace")))
status = proc.wait()
total = time.monotonic() - start
if timeline:
    with open(timeline, "w") as out:
        last = 0.0
        for at, text in updates:
            out.write(f"{at:9.3f} {at - last:7.3f}  {text}\n")
            if not text.startswith("trace"):
                last = at
    updates = [u for u in updates if not u[1].startswith("trace")]

def first(pattern):
    return next((i for i, (_, text) in enumerate(updates) if re.search(pattern, text)), None)

def short(text):
    return text if len(text) <= 48 else text[:45] + "..."

def show(title, lo, hi):
    spans = [(updates[i + 1][0] - updates[i][0], i) for i in range(lo, hi)]
    spans.sort(reverse=True)
    print(title)
    for gap, i in spans[:count]:
        print(f"  {gap:7.3f} s  at {updates[i][0]:7.3f} s  {short(updates[i][1])!r} -> {short(updates[i + 1][1])!r}")
    return spans[0] if spans else None

name = os.path.basename(path)
threads = os.environ.get("OSTREVANE_THREADS", "unset")
print(f"{name}: {total:.3f} s, exit {status}, {len(updates) - 1} updates, OSTREVANE_THREADS={threads}")
if len(updates) > 1:
    print(f"first line after {updates[1][0]:.3f} s: {short(updates[1][1])!r}")
begin = first(r"^Compressing") or 0
end = first(r"Each rotation")
if end is None:
    end = len(updates) - 1
largest = show("before the encoder's own line:", begin, end)
show("whole run:", 0, len(updates) - 1)
shown = [int(m.group(1)) for _, t in updates for m in [re.fullmatch(r"Indexing; Done (\d+)%", t)] if m]
if shown:
    verdict = "each once, 0 to 100, in order" if shown == list(range(101)) else "NOT each once from 0 to 100 in order"
    print(f"Indexing: {len(shown)} lines, {verdict}")
if largest:
    gap, i = largest
    print(f"largest gap before the encoder's own line: {gap:.3f} s, {short(updates[i][1])!r} -> {short(updates[i + 1][1])!r}")
sys.exit(status)
EOF
