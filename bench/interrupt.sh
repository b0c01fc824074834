#!/usr/bin/env bash
# How soon Ctrl-C ends a search of 10^7 records: prisonrec on a pseudo-terminal searches a data
# file of 10^7 empty records (sparse, 3.9 GB that take no disk) for an ID that none has; once the
# progress shows, SIGINT is sent, and the time from the signal to the program's end is taken.
# Five runs; prints each, their median and the target (at most 0.1 s) on standard output.
#
#   bash bench/interrupt.sh
#
# Uses the build tree of bench/run.sh (build-bench), configured the same way.
set -euo pipefail

if [ $# -ne 0 ]; then
    echo "usage: $0 (it takes no arguments)" >&2
    exit 1
fi

cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DPRISONREC_BENCHMARK=ON -DPRISONREC_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-bench -j 4 --target prisonrec prisonrec-setup >/dev/null
build=$(pwd)/build-bench

scratch=$(mktemp -d "${TMPDIR:-/tmp}/prisonrec-interrupt.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
printf 'warden\nabcd\nabcd\n' | (cd "$scratch" && "$build/prisonrec-setup" >/dev/null)
truncate -s $((386 * 10000000)) "$scratch/filename"
chmod 600 "$scratch/filename"

python3 - "$build/prisonrec" "$scratch" <<'EOF'
import os, pty, select, signal, statistics, sys, time

program, directory = sys.argv[1], sys.argv[2]

def run():
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(directory)
        os.execv(program, [program])
    shown = b''
    def waitfor(text):
        nonlocal shown
        deadline = time.monotonic() + 60
        while text not in shown:
            ready, _, _ = select.select([terminal], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise SystemExit('no %r in time' % text)
            shown += os.read(terminal, 65536)
    for awaited, typed in [(b'USERNAME', b'warden\r'), (b'PASSWORD', b'abcd\r'),
                           (b'ENTER YOUR CHOICE', None), (b'SEARCHED:', b'name\r'),
                           (b'PRISONER ID:', b'NONE\r'), (b'% DONE]', None)]:
        waitfor(awaited)
        if awaited == b'PASSWORD':
            os.write(terminal, typed)
            time.sleep(0.5)
            os.write(terminal, b'x')  # the welcome pause
            continue
        if awaited == b'ENTER YOUR CHOICE':
            os.write(terminal, b'2\r')
            continue
        if typed:
            os.write(terminal, typed)
    sent = time.monotonic()
    os.kill(pid, signal.SIGINT)
    _, status = os.waitpid(pid, 0)
    taken = time.monotonic() - sent
    os.close(terminal)
    if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != signal.SIGINT:
        raise SystemExit('not ended by SIGINT: status %d' % status)
    return taken

times = [run() for _ in range(5)]
print('| run | from SIGINT to the end |')
print('|---|---|')
for number, taken in enumerate(times, 1):
    print('| %d | %.1f ms |' % (number, taken * 1000))
print()
print('Median %.1f ms; target: at most 100 ms.' % (statistics.median(times) * 1000))
EOF
