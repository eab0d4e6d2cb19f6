#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quillon-run on real serial drivers: FTDI USB adapters (ftdi_sio) and a
16550 UART (8250) of a Linux guest under qemu, each device's host end an
orvan-sim pseudo-terminal; adapters unplugged and plugged in over QMP.

usage: driversTest.py CASE BUILD_DIR WORK_DIR
  CASE  lines     a run on a USB adapter and on the UART, as on a pty; a
                  rate change reaching the driver
        unplug    a run that loses its adapter and retakes it; an unplug
                  during a stream of writes
        identity  which adapter a lost link retakes: by its by-id name, by
                  its plain name with its serial number; --list-ports
        noserial  the same for adapters without a serial number, which only
                  their USB port tells apart
        kernel    only the kernel's fetch, once into BUILD_DIR/guest-kernel
"""
import os
import re
import signal
import subprocess
import sys
import termios
import time

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest as g  # noqa: E402

BYID = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_%s-if00-port0"
CYCLE = 14  # exchanges in a cycle


class Failure(Exception):
    pass


def check(cond, what, detail=""):
    if not cond:
        raise Failure(what + ("\n" + detail if detail else ""))


def adapter(ident, serial, chardev, port):
    return "usb-serial,id=%s,bus=xhci.0,port=%d,serial=%s,chardev=%s,always-plugged=on" % (ident, port, serial,
                                                                                         chardev)


class Bench:
    """The programs, the kernel, the work folder; sims and guests closed on
    every path out."""

    def __init__(self, build, work):
        self.build = build
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.bin = os.path.join(build, "bin")
        self.vmlinux, self.release, self.modules = g.kernel_fetch(os.path.join(build, "guest-kernel"))
        self.closers = []

    def sim(self, name, args=()):
        s = g.Sim(os.path.join(self.bin, "orvan-sim"), os.path.join(self.work, name), args)
        self.closers.append(s)
        return s

    def boot(self, script, chardevs, devices, time_limit=120):
        programs = {
            os.path.join(self.bin, "quillon-run"): "/bin/quillon-run",
            os.path.join(self.bin, "quillon_link_probe"): "/bin/quillon-link-probe",
            os.path.join(self.bin, "quillon_serial_tests"): "/bin/quillon-serial-tests",
        }
        gconv = "/usr/lib/x86_64-linux-gnu/gconv"
        extra = [(os.path.join(gconv, f), os.path.join(gconv, f))
                 for f in ("GBK.so", "gconv-modules", "gconv-modules.cache")]
        initramfs = g.initramfs_build(self.work, self.modules, self.release, programs,
                                      g.INIT_HEAD + script + g.INIT_TAIL, extra)
        q = g.Guest(self.vmlinux, initramfs, self.work, chardevs, devices, time_limit)
        self.closers.append(q)
        return q

    def reference(self, cycles):
        """The frames a run of `cycles` cycles sends on a host pty."""
        s = self.sim("reference")
        r = subprocess.run([os.path.join(self.bin, "quillon-run"), s.device, "--cycles", str(cycles)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=30,
                           cwd=self.work)
        check(r.returncode == 0, "the reference run on a pty did not pass", r.stdout)
        s.close()
        frames = s.frames_in()
        check(len(frames) == cycles * CYCLE, "the reference run sent %d frames" % len(frames))
        return frames

    def close(self):
        for c in reversed(self.closers):
            c.close()


def speed_of(path):
    """The output rate set on a pseudo-terminal (the sim's end: qemu passes
    the rate the guest's driver set on to it)."""
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        ospeed = termios.tcgetattr(fd)[5]
    finally:
        os.close(fd)
    for name in ("B9600", "B115200", "B1200", "B19200", "B38400", "B57600"):
        if getattr(termios, name) == ospeed:
            return int(name[1:])
    return ospeed


def unplug(q, ident, sim=None):
    """Unplugs adapter `ident`. qemu 7.2 can crash when a usb-serial is
    unplugged while bytes from its host end are on their way to it: the
    module behind it (`sim`) is stopped for a moment around the unplug, so
    that the guest sees a module that did not answer for a moment and then
    the adapter gone."""
    if sim is not None:
        sim.proc.send_signal(signal.SIGSTOP)
        time.sleep(0.2)
    try:
        q.qmp.command("device_del", id=ident)
    finally:
        if sim is not None:
            sim.proc.send_signal(signal.SIGCONT)


def wait_frames(sim, count, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if len(sim.frames_in()) >= count:
            return
        time.sleep(0.05)
    raise Failure("the sim %s saw %d frames, not %d" % (sim.link, len(sim.frames_in()), count))


def summary_value(text, key):
    m = re.search(r"^%s: (.*)$" % re.escape(key), text, re.M)
    return m.group(1) if m else None


# --- lines: cases 1 and 2 ---------------------------------------------------

LINES_SCRIPT = r"""
cd /tmp
/bin/quillon-run /dev/ttyUSB0 --cycles 3 > usb.out 2>&1; echo $? > usb.rc
/bin/quillon-run /dev/ttyS1 --cycles 3 > uart.out 2>&1; echo $? > uart.rc
show /tmp/usb.rc; show /tmp/usb.out; show /tmp/uart.rc; show /tmp/uart.out
# The link's test that needs a real UART (a USB adapter's driver reports no
# UART type).
QUILLON_TEST_UART=/dev/ttyS1 /bin/quillon-serial-tests --gtest_filter='SerialLink.LowLatency*' \
  > /tmp/uarttests 2>&1
show /tmp/uarttests
# A rate change as the window makes it: the port reopened at 9600 and back at
# 115200, a frame written and its answer read at each, and reopened at each
# rate while a reader reads.
for dev in ttyUSB0 ttyS1; do
  mkfifo /tmp/probe.in
  QUILLON_COM1=/dev/$dev /bin/quillon-link-probe < /tmp/probe.in > /tmp/probe.$dev 2>&1 &
  exec 3> /tmp/probe.in
  echo "open 1 115200" >&3
  step=0
  for rate in 115200 9600 115200; do
    step=$((step+1))
    echo "open 1 $rate" >&3
    echo "write 7E 19 01 11 01 76" >&3
    echo "collect 200 1000" >&3
    sleep 0.5
    mark rate $dev $step $rate $(stty -F /dev/$dev speed)
    # Reopened at that rate while a reader thread reads and frames go out.
    echo "reopen $rate 3" >&3
    sleep 1
  done
  echo quit >&3
  exec 3>&-
  wait
  rm /tmp/probe.in
  show /tmp/probe.$dev
done
"""


def case_lines(b):
    reference = b.reference(3)
    usb = b.sim("simU")
    uart = b.sim("simS")
    q = b.boot(LINES_SCRIPT, ["serial,id=u0c,path=" + usb.link, "serial,id=s1c,path=" + uart.link],
               [adapter("us0", "Q0001", "u0c", 1), "isa-serial,chardev=s1c"])
    # While the guest holds each rate, the host end of the device has it
    # too: the driver set the line, not only its own record of it.
    host_rates = []
    for dev, sim in (("ttyUSB0", usb), ("ttyS1", uart)):
        for step, rate in enumerate((115200, 9600, 115200), 1):
            q.wait_mark("rate %s %d %d " % (dev, step, rate), 90)
            host_rates.append((dev, rate, speed_of(sim.device)))
    out = q.wait_end(60)
    files = g.files_of(out)
    for name, sim in (("usb", usb), ("uart", uart)):
        check(files.get("/tmp/%s.rc" % name, "").strip() == "0", "the run on %s did not pass" % name,
              files.get("/tmp/%s.out" % name, out))
        check(summary_value(files["/tmp/%s.out" % name], "verdict") == "passed", "no passed verdict on " + name)
    # The two runs' frames, each as the pty run sent them, byte for byte.
    for sim in (usb, uart):
        with open(sim.trace_path) as f:
            bad = [line for line in f if "bad input" in line]
        check(not bad, "the module on %s received bytes that were no frame" % sim.link, "".join(bad[:5]))
    frames_u, frames_s = usb.frames_in(), uart.frames_in()
    check(frames_u[:len(reference)] == reference, "the USB adapter's frames differ from a pty's",
          "\n".join(frames_u[:CYCLE]))
    check(frames_s[:len(reference)] == reference, "the UART's frames differ from a pty's",
          "\n".join(frames_s[:CYCLE]))
    marks = g.marks_of(out)
    tests = files.get("/tmp/uarttests", "")
    check("[  PASSED  ] 1 test." in tests and "SKIPPED" not in tests, "the link's UART test did not pass on ttyS1",
          tests)
    for dev in ("ttyUSB0", "ttyS1"):
        for step, rate in enumerate((115200, 9600, 115200), 1):
            check("rate %s %d %d %d" % (dev, step, rate, rate) in marks, "stty on %s did not read %d" % (dev, rate),
                  "\n".join(m for m in marks if m.startswith("rate")))
        probe = files.get("/tmp/probe." + dev, "")
        check(probe.count("open 1") == 4, "an open of %s failed" % dev, probe)
        check(probe.count("reopened 3 fails 0") == 3, "a read or write failed while %s was reopened" % dev, probe)
        answers = re.findall(r"^reads [0-9 ]+\| (.*)$", probe, re.M)
        check(len(answers) == 3 and all(a.startswith("7E 19 ") for a in answers),
              "%s did not answer at every rate" % dev, probe)
    for dev, rate, host in host_rates:
        check(host == rate, "the host end of %s was at %s while the guest set %d" % (dev, host, rate), str(host_rates))


# --- unplug: cases 3 and 6 --------------------------------------------------

UNPLUG_SCRIPT = r"""
cd /tmp
ID=%(byid)s
await $ID 50 || mark no by-id link
mark run
/bin/quillon-run $ID --junit /tmp/r.xml > run.out 2> run.err & R=$!
# Lost, retaken, and then on for a while.
await_text run.err "link lost" 600 || mark no lost link said
await_text run.err "link restored" 600 || mark no restored link said
stop $R; echo $? > run.rc
show /tmp/run.rc; show /tmp/run.out; show /tmp/run.err; show /tmp/r.xml
# The input pattern's frame written over and over to a second adapter, whose
# module does not answer; the adapter is unplugged meanwhile.
ID=%(byid2)s
await $ID 100 || mark no by-id link of the second adapter
mkfifo /tmp/probe.in
QUILLON_COM1=$ID /bin/quillon-link-probe < /tmp/probe.in > /tmp/probe.out 2>&1 &
PROBE=$!
exec 3> /tmp/probe.in
echo "open 1 115200" >&3
mark repeat
echo "repeat 100000 %(frame)s" >&3
echo "write %(frame)s" >&3
echo quit >&3
exec 3>&-
n=0; while kill -0 $PROBE 2>/dev/null && [ $n -lt 200 ]; do sleep 0.1; n=$((n+1)); done
if kill -0 $PROBE 2>/dev/null; then mark probe hung; kill -9 $PROBE; fi
wait $PROBE; echo $? > /tmp/probe.rc
show /tmp/probe.rc; show /tmp/probe.out
"""


def case_unplug(b):
    reference = b.reference(1)
    frame = next(f for f in reference if f.startswith("7E 10 "))
    check(len(frame.split()) == 96 + 6, "the input pattern's frame is not 102 bytes", frame)
    sim = b.sim("simU")
    # The second adapter's module is silent: with its answers pouring in,
    # the unplug during the writes could crash qemu (see unplug).
    silent = b.sim("simW", ["--silent"])
    dev = adapter("us0", "PLUG01", "u0c", 1)
    q = b.boot(UNPLUG_SCRIPT % {"byid": BYID % "PLUG01", "byid2": BYID % "PLUG02",
                                "frame": frame},
               ["serial,id=u0c,path=" + sim.link, "serial,id=u1c,path=" + silent.link],
               [dev, adapter("us1", "PLUG02", "u1c", 2)])
    q.wait_mark("run", 60)
    wait_frames(sim, 2 * CYCLE, 20)
    unplug(q, "us0", sim)
    unplugged = time.monotonic()
    before = len(sim.frames_in())
    time.sleep(3)
    q.qmp.command("device_add", driver="usb-serial", **dict(kv.split("=", 1) for kv in dev.split(",")[1:]))
    replugged = time.monotonic()
    # The run goes on on the adapter plugged in again.
    wait_frames(sim, before + 2 * CYCLE, 30)
    q.wait_mark("repeat", 60)
    wait_frames(silent, 20, 20)
    unplug(q, "us1")
    out = q.wait_end(60)
    files = g.files_of(out)
    problems = [m for m in g.marks_of(out) if m.startswith("no ")]
    check(not problems, "the guest saw: " + "; ".join(problems), out[-3000:])
    run_out, run_err = files.get("/tmp/run.out", ""), files.get("/tmp/run.err", "")
    check(files.get("/tmp/run.rc", "").strip() == "1", "a run with a lost link did not fail", run_out + run_err)
    check(summary_value(run_out, "verdict") == "failed", "no failed verdict", run_out)
    check("link lost: COM1 (%s)" % (BYID % "PLUG01") in run_err, "no lost link said", run_err)
    check("link restored: COM1 (%s)" % (BYID % "PLUG01") in run_err, "no restored link said", run_err)
    m = re.search(r"^link lost at ([0-9.]+) s, restored at ([0-9.]+) s$", run_out, re.M)
    check(m is not None, "the summary shows no loss with its times", run_out)
    lost_for = float(m.group(2)) - float(m.group(1))
    out_for = replugged - unplugged
    check(out_for - 0.5 <= lost_for <= out_for + 3, "the link was lost for %.3f s, the adapter out %.3f s" %
          (lost_for, out_for), run_out)
    check("link lost" in files.get("/tmp/r.xml", ""), "the JUnit report shows no lost link", files.get("/tmp/r.xml"))
    # Unplugged during the stream of writes: the write in progress is given
    # up, the next one returns at once, and the probe ends by itself.
    probe = files.get("/tmp/probe.out", "")
    check("probe hung" not in g.marks_of(out), "the probe hung after the unplug", probe)
    check(files.get("/tmp/probe.rc", "").strip() == "0", "the probe did not end cleanly", probe)
    check("event lost 1 " + BYID % "PLUG02" in probe, "the probe saw no lost link", probe)
    m = re.search(r"^repeated (\d+) last (\d+) ms (\d+)$", probe, re.M)
    check(m is not None and int(m.group(1)) > 0 and int(m.group(2)) == 0, "the write was not given up", probe)
    check(re.search(r"^write 0$", probe, re.M) is not None, "a write on the lost link did not fail", probe)


# --- identity: cases 4 and 5 ------------------------------------------------

IDENTITY_SCRIPT = r"""
cd /tmp
A=%(a)s; B=%(b)s; C=%(c)s
await $A 50 && await $B 100 || mark adapters missing
/bin/quillon-run --list-ports > list.out 2>&1
show /tmp/list.out
# Whether any runner holds the device $1 open.
holds() { for p in $RUNNERS; do ls -l /proc/$p/fd 2>/dev/null | grep -q " $1\$" && return 0; done; return 1; }
# Watches for 3 s that no runner holds $1.
watch_none() { n=0; while [ $n -lt 30 ]; do holds $1 && { mark touched $1; return; }; sleep 0.1; n=$((n+1)); done; }
# 1. A runner on the plain name of A's device.
PLAIN=$(readlink -f $A)
[ "$PLAIN" = /dev/ttyUSB0 ] || mark A not ttyUSB0
/bin/quillon-run $PLAIN > plain.out 2> plain.err & RUNNERS=$!
mark plain-running
await_gone $PLAIN 100 || mark A not gone
await $C 100 || mark C missing
[ "$(readlink -f $C)" = "$PLAIN" ] || mark C not named as A was
watch_none $PLAIN
mark C-watched
await $A 100 || mark A missing
await_text plain.err "link restored" 600 || mark A not retaken by its plain name
stop $RUNNERS; echo $? > plain.rc
show /tmp/plain.rc; show /tmp/plain.out; show /tmp/plain.err
# 2. Runners on the by-id names of A and B.
ANAME=$(readlink -f $A)
/bin/quillon-run $A > a.out 2> a.err & RA=$!
/bin/quillon-run $B > b.out 2> b.err & RB=$!
RUNNERS="$RA $RB"
mark ab-running
await_gone $A 100 || mark A not gone
await $C 100 || mark C missing
[ "$(readlink -f $C)" = "$ANAME" ] || mark C not named as A was
watch_none $(readlink -f $C)
mark C-watched-2
await $A 100 || mark A missing
mark A-in $(readlink -f $A)
await_text a.err "link restored" 600 || mark A not retaken by its by-id name
stop $RA; echo $? > a.rc
kill -TERM $RB; wait $RB; echo $? > b.rc
show /tmp/a.rc; show /tmp/a.out; show /tmp/a.err; show /tmp/b.rc; show /tmp/b.out; show /tmp/b.err
"""


def case_identity(b):
    sa, sb, sc = b.sim("simA"), b.sim("simB"), b.sim("simC")
    a = adapter("usA", "AAAA01", "ac", 1)
    bb = adapter("usB", "BBBB02", "bc", 2)
    c3 = adapter("usC", "CCCC03", "cc", 3)
    c2 = adapter("usC", "CCCC03", "cc", 1)
    a3 = adapter("usA", "AAAA01", "ac", 3)
    q = b.boot(IDENTITY_SCRIPT % {"a": BYID % "AAAA01", "b": BYID % "BBBB02", "c": BYID % "CCCC03"},
               ["serial,id=ac,path=" + sa.link, "serial,id=bc,path=" + sb.link, "serial,id=cc,path=" + sc.link],
               [a])

    def plug(dev):
        q.qmp.command("device_add", driver="usb-serial", **dict(kv.split("=", 1) for kv in dev.split(",")[1:]))

    # B after A, so that A is ttyUSB0 and B ttyUSB1.
    q.wait_mark("booted", 60)
    time.sleep(0.5)
    plug(bb)
    # 1. The plain name's runner loses A; C, in another USB port, gets A's
    # name, and then A comes back under it.
    q.wait_mark("plain-running", 60)
    wait_frames(sa, 2 * CYCLE, 20)
    unplug(q, "usA", sa)
    time.sleep(1)
    plug(c3)
    q.wait_mark("C-watched", 30)
    unplug(q, "usC")
    time.sleep(0.5)
    plug(a)
    # 2. The by-id runners: A out, C in under A's name, A back under another.
    q.wait_mark("ab-running", 60)
    wait_frames(sa, len(sa.frames_in()) + 2 * CYCLE, 20)
    unplug(q, "usA", sa)
    time.sleep(1)
    plug(c2)
    q.wait_mark("C-watched-2", 30)
    a_before = len(sa.frames_in())
    plug(a3)
    out = q.wait_end(90)
    files = g.files_of(out)
    marks = g.marks_of(out)
    problems = [m for m in marks if re.match(r"(touched|adapters|C |A |B |no )", m)]
    check(not problems, "the guest saw: " + "; ".join(problems), out[-3000:])
    # --list-ports: both adapters with their serial numbers and by-id names.
    listing = files.get("/tmp/list.out", "")
    for serial, tty in (("AAAA01", "ttyUSB0"), ("BBBB02", "ttyUSB1")):
        check(re.search(r"^  /dev/%s\b.*USB 0403:6001 .*, serial %s, driver ftdi_sio" % (tty, serial), listing,
                        re.M) is not None, "--list-ports does not show %s on %s" % (serial, tty), listing)
        check(("      " + BYID % serial) in listing.splitlines(), "--list-ports has no by-id name of " + serial,
              listing)
    # No runner ever wrote to C.
    check(sc.frames_in() == [], "a runner wrote to adapter C", "\n".join(sc.frames_in()[:5]))
    # The plain name's runner: lost A, never took C, retook A (the same
    # device, the same serial number).
    plain_err = files.get("/tmp/plain.err", "")
    check(files.get("/tmp/plain.rc", "").strip() == "1", "the plain name's run did not fail", plain_err)
    check("link lost: COM1 (/dev/ttyUSB0)" in plain_err and "link restored: COM1 (/dev/ttyUSB0)" in plain_err,
          "the plain name's runner did not lose and retake A", plain_err)
    # A's runner retook A under its new name through the by-id link.
    a_err = files.get("/tmp/a.err", "")
    check(files.get("/tmp/a.rc", "").strip() == "1", "A's run with a lost link did not fail", a_err)
    check("link restored: COM1 (%s)" % (BYID % "AAAA01") in a_err, "A's runner did not retake A", a_err)
    a_in = [m for m in marks if m.startswith("A-in ")]
    check(a_in and a_in[0] != "A-in /dev/ttyUSB0", "A came back under its old name", str(a_in))
    check(len(sa.frames_in()) >= a_before + CYCLE, "A's run did not go on after A came back")
    # B's run: untouched.
    check(files.get("/tmp/b.rc", "").strip() == "0", "B's run did not pass",
          files.get("/tmp/b.out", "") + files.get("/tmp/b.err", ""))
    check("link" not in files.get("/tmp/b.err", ""), "B's runner saw its link change", files.get("/tmp/b.err"))


# --- noserial: adapters without a serial number ------------------------------

NOSERIAL_SCRIPT = r"""
cd /tmp
ID=%(byid)s
holds() { ls -l /proc/$1/fd 2>/dev/null | grep -q " $2\$"; }
watch_none() { n=0; while [ $n -lt 30 ]; do holds $1 $2 && { mark touched $2; return; }; sleep 0.1; n=$((n+1)); done; }
for name in plain byid; do
  await $ID 100 || mark X missing
  NODE=$(readlink -f $ID)
  [ $name = plain ] && DEV=$NODE || DEV=$ID
  /bin/quillon-run $DEV > $name.out 2> $name.err & R=$!
  mark $name-running
  await_gone $NODE 100 || mark X not gone
  await $ID 100 || mark Y missing
  [ "$(readlink -f $ID)" = "$NODE" ] || mark Y not named as X was
  watch_none $R $NODE
  mark $name-watched
  await_gone $ID 100 || mark Y not gone
  await $ID 100 || mark X missing again
  await_text $name.err "link restored" 600 || mark X not retaken
  stop $R; echo $? > $name.rc
  show /tmp/$name.rc; show /tmp/$name.out; show /tmp/$name.err
done
"""


def case_noserial(b):
    sx, sy = b.sim("simX"), b.sim("simY")
    x = adapter("usX", "", "xc", 1)
    y = adapter("usY", "", "yc", 2)

    def plug(dev):
        q.qmp.command("device_add", driver="usb-serial", **dict(kv.split("=", 1) for kv in dev.split(",")[1:]))

    q = b.boot(NOSERIAL_SCRIPT % {"byid": "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL-if00-port0"},
               ["serial,id=xc,path=" + sx.link, "serial,id=yc,path=" + sy.link], [x])
    # X out, Y in (in another USB port, with X's name and by-id name), Y
    # out, X back in its own port: once for a runner on X's plain name, once
    # for one on its by-id name.
    for name in ("plain", "byid"):
        q.wait_mark(name + "-running", 60)
        wait_frames(sx, len(sx.frames_in()) + 2 * CYCLE, 20)
        unplug(q, "usX", sx)
        time.sleep(1)
        plug(y)
        q.wait_mark(name + "-watched", 30)
        unplug(q, "usY")
        time.sleep(1)
        before = len(sx.frames_in())
        plug(x)
        wait_frames(sx, before + CYCLE, 15)
    out = q.wait_end(60)
    files = g.files_of(out)
    problems = [m for m in g.marks_of(out) if re.match(r"(touched|X |Y |no )", m)]
    check(not problems, "the guest saw: " + "; ".join(problems), out[-3000:])
    check(sy.frames_in() == [], "a runner wrote to adapter Y", "\n".join(sy.frames_in()[:5]))
    for name in ("plain", "byid"):
        err = files.get("/tmp/%s.err" % name, "")
        check(files.get("/tmp/%s.rc" % name, "").strip() == "1", "the %s name's run did not fail" % name, err)
        check("link lost" in err and "link restored" in err, "the %s name's runner did not retake X" % name, err)


def case_kernel(b):
    """Only the kernel's fetch, which Bench does: the others' fixture."""


CASES = {"kernel": case_kernel, "lines": case_lines, "unplug": case_unplug, "identity": case_identity, "noserial": case_noserial}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        sys.stderr.write(__doc__)
        return 2
    start = time.monotonic()
    # A test ended from outside (ctest's time-out, Ctrl-C) still ends its
    # guests and sims; the watchdogs end them should this process be killed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    b = Bench(sys.argv[2], sys.argv[3])
    try:
        CASES[sys.argv[1]](b)
    except (Failure, g.GuestError) as e:
        print("FAILED: %s" % e)
        for c in b.closers:
            if isinstance(c, g.Guest) and c.proc.poll() is not None and c.proc.returncode != 0:
                print("qemu ended with status %d%s" % (c.proc.returncode, c.qemu_output()))
        return 1
    finally:
        b.close()
    print("%s: passed in %.1f s" % (sys.argv[1], time.monotonic() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
