# SPDX-License-Identifier: MIT
"""A Linux guest with real serial drivers for the tool's programs.

Debian's own kernel (fetched with apt-get download into the build folder and
unpacked there, never installed) boots under qemu-system-x86_64 with software
emulation from an initramfs of busybox, udev and kmod that holds the programs
under test with the libraries they load. The guest has a USB host controller
(qemu-xhci) for FTDI adapters (usb-serial, bound by ftdi_sio) that the test
plugs and unplugs over QMP, and a 16550 UART (isa-serial, /dev/ttyS1). Each
device's host end is a chardev on an orvan-sim pseudo-terminal. The guest's
console (/dev/ttyS0) is a file the test reads: the guest script prints its
results there between "@@" marker lines.
"""
import json
import lzma
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import time

KERNEL_META = "linux-image-amd64"
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
BUSYBOX = "/bin/busybox"
UDEVD = "/lib/systemd/systemd-udevd"
HOST_TOOLS = [UDEVD, "/bin/udevadm", "/bin/kmod"]


class GuestError(Exception):
    pass


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def kernel_package():
    """The versioned image package the meta package of this release names."""
    out = run(["apt-cache", "depends", KERNEL_META]).stdout
    m = re.search(r"Depends: (linux-image-[0-9][^\s]*-amd64)\b", out)
    if not m:
        raise GuestError("apt-cache names no kernel image for " + KERNEL_META)
    return m.group(1)


def extract_vmlinux(bzimage, out):
    """The uncompressed kernel (an ELF with a PVH entry that qemu boots
    directly): the xz stream inside the bzImage, unpacked."""
    data = open(bzimage, "rb").read()
    start = data.find(b"\xfd7zXZ\x00")
    while start >= 0:
        try:
            elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[start:])
        except lzma.LZMAError:
            elf = b""
        if elf[:4] == b"\x7fELF":
            tmp = out + ".tmp"
            open(tmp, "wb").write(elf)
            os.replace(tmp, out)
            return
        start = data.find(b"\xfd7zXZ\x00", start + 1)
    raise GuestError("no xz-compressed kernel found in " + bzimage)


def kernel_fetch(cache):
    """The kernel (vmlinux), its release and its module tree, cached in
    `cache`: fetched once with apt-get download and unpacked with dpkg-deb."""
    os.makedirs(cache, exist_ok=True)
    pkg = kernel_package()
    release = pkg[len("linux-image-"):]
    tree = os.path.join(cache, release)
    vmlinux = os.path.join(tree, "vmlinux")
    if not os.path.exists(vmlinux):
        debs = [f for f in os.listdir(cache) if f.startswith(pkg + "_") and f.endswith(".deb")]
        if not debs:
            run(["apt-get", "download", pkg], cwd=cache)
            debs = [f for f in os.listdir(cache) if f.startswith(pkg + "_") and f.endswith(".deb")]
        if not debs:
            raise GuestError("apt-get download " + pkg + " left no package in " + cache)
        unpacked = tree + ".unpack"
        shutil.rmtree(unpacked, ignore_errors=True)
        run(["dpkg-deb", "-x", os.path.join(cache, sorted(debs)[-1]), unpacked])
        # Kept: the kernel, uncompressed, and the modules the guest loads.
        shutil.rmtree(tree, ignore_errors=True)
        moddir = os.path.join("lib", "modules", release)
        os.makedirs(os.path.join(tree, moddir))
        for f in ("modules.builtin", "modules.builtin.modinfo", "modules.order"):
            shutil.copy2(os.path.join(unpacked, moddir, f), os.path.join(tree, moddir, f))
        wanted = {m.replace("_", "-") + ".ko" for m in MODULES}
        for top, _, files in os.walk(os.path.join(unpacked, moddir, "kernel")):
            for f in files:
                if f.replace("_", "-") in wanted:
                    rel = os.path.relpath(os.path.join(top, f), unpacked)
                    os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
                    shutil.copy2(os.path.join(top, f), os.path.join(tree, rel))
        extract_vmlinux(os.path.join(unpacked, "boot", "vmlinuz-" + release), vmlinux + ".new")
        shutil.rmtree(unpacked)
        os.rename(vmlinux + ".new", vmlinux)
    return vmlinux, release, os.path.join(tree, "lib", "modules", release)


class Tree:
    """The initramfs being made: a folder, later written as a newc cpio."""

    def __init__(self, root):
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        self.root = root

    def path(self, p):
        return os.path.join(self.root, p.lstrip("/"))

    def add(self, src, dst=None, mode=None):
        dst = self.path(dst or src)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.exists(dst):
            return
        shutil.copy2(src, dst)
        if mode is not None:
            os.chmod(dst, mode)

    def add_text(self, dst, text, mode=0o644):
        dst = self.path(dst)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "w") as f:
            f.write(text)
        os.chmod(dst, mode)

    def add_program(self, src, dst=None):
        """A dynamically linked program with every library it loads (as ldd
        finds them on this host, whose libraries the guest then shares)."""
        self.add(src, dst)
        out = subprocess.run(["ldd", src], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        for line in out.splitlines():
            m = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
            if m:
                lib = m.group(1)
                self.add(os.path.realpath(lib), lib)

    def symlink(self, target, name):
        dst = self.path(name)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if not os.path.lexists(dst):
            os.symlink(target, dst)

    def write_cpio(self, out):
        """The folder as an uncompressed newc archive, owned by root."""
        entries = []
        for top, dirs, files in os.walk(self.root):
            dirs.sort()
            for name in sorted(dirs) + sorted(files):
                entries.append(os.path.join(top, name))
        ino = 1
        with open(out + ".tmp", "wb") as f:

            def entry(name, st, body):
                nonlocal ino
                hdr = "070701" + "".join(
                    "%08X" % v
                    for v in (ino, st.st_mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name) + 1, 0)
                )
                ino += 1
                f.write(hdr.encode() + name.encode() + b"\0")
                f.write(b"\0" * ((4 - (110 + len(name) + 1) % 4) % 4))
                f.write(body)
                f.write(b"\0" * ((4 - len(body) % 4) % 4))

            for p in entries:
                st = os.lstat(p)
                rel = os.path.relpath(p, self.root)
                if stat.S_ISLNK(st.st_mode):
                    body = os.readlink(p).encode()
                elif stat.S_ISREG(st.st_mode):
                    body = open(p, "rb").read()
                else:
                    body = b""
                entry(rel, st, body)
            entry("TRAILER!!!", os.stat(self.root), b"")
        os.replace(out + ".tmp", out)


def initramfs_build(workdir, modules_dir, release, programs, init_script, extra_files=()):
    """The guest's initramfs in `workdir`: busybox, udev with Debian's rules,
    kmod, the USB serial modules (their modules.dep made with depmod -b),
    `programs` (host path -> guest path) and /init."""
    t = Tree(os.path.join(workdir, "root"))
    t.add(BUSYBOX, "/bin/busybox", 0o755)
    applets = run([BUSYBOX, "--list"]).stdout.split()
    for a in applets:
        if a not in ("modprobe", "insmod", "rmmod", "lsmod", "depmod", "modinfo"):
            t.symlink("busybox", "/bin/" + a)
    for tool in HOST_TOOLS:
        t.add_program(tool, tool)
    for name in ("modprobe", "insmod", "lsmod", "rmmod", "depmod", "modinfo"):
        t.symlink("/bin/kmod", "/sbin/" + name)
    t.symlink("/lib/systemd/systemd-udevd", "/sbin/udevd")
    # systemd's shared library lives beside udevd, found by its RUNPATH.
    for rules in ("/lib/udev/rules.d", "/usr/lib/udev/rules.d"):
        if os.path.isdir(rules):
            for r in os.listdir(rules):
                t.add(os.path.join(rules, r), "/lib/udev/rules.d/" + r)
    # No hwdb.bin: the by-id links come from the device's own descriptors.
    moddst = "/lib/modules/" + release
    for f in ("modules.builtin", "modules.builtin.modinfo", "modules.order"):
        t.add(os.path.join(modules_dir, f), moddst + "/" + f)
    found = {}
    for top, _, files in os.walk(os.path.join(modules_dir, "kernel")):
        for f in files:
            if f.endswith(".ko"):
                found[f[:-3].replace("_", "-")] = os.path.join(top, f)
    for m in MODULES:
        src = found[m.replace("_", "-")]
        t.add(src, moddst + "/" + os.path.relpath(src, modules_dir))
    run(["depmod", "-b", t.root, release])
    for src, dst in programs.items():
        t.add_program(src, dst)
        # Without their debugging sections (a smaller archive boots faster).
        run(["objcopy", "--strip-debug", t.path(dst)])
    for src, dst in extra_files:
        t.add(src, dst)
    for d in ("proc", "sys", "dev", "run", "tmp", "var/lock", "etc"):
        os.makedirs(t.path(d), exist_ok=True)
    t.add_text("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n")
    t.add_text("/etc/group", "root:x:0:\ndialout:x:20:\ntty:x:5:\n")
    t.add_text("/init", init_script, 0o755)
    out = os.path.join(workdir, "initramfs.cpio")
    t.write_cpio(out)
    shutil.rmtree(t.root, ignore_errors=True)
    return out


# The common start of every guest's /init: file systems, udev, the modules,
# then the case's own script; the guest powers off after it.
INIT_HEAD = r"""#!/bin/sh
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
/sbin/modprobe xhci-pci
/sbin/modprobe ftdi_sio
/bin/udevadm trigger --action=add >/dev/null 2>&1
/bin/udevadm settle --timeout=20 >/dev/null 2>&1
mark() { echo "@@ $*"; }
# Prints a file between marker lines.
show() { echo "@@ file $1"; cat "$1" 2>/dev/null; echo; echo "@@ end"; }
# Waits up to $2 tenths of a second for path $1 to exist.
await() { n=0; while [ ! -e "$1" ] && [ $n -lt "$2" ]; do sleep 0.1; n=$((n+1)); done; [ -e "$1" ]; }
# Waits up to $3 tenths of a second for file $1 to hold text $2.
await_text() { n=0; while ! grep -q "$2" "$1" 2>/dev/null && [ $n -lt "$3" ]; do sleep 0.1; n=$((n+1)); done; grep -q "$2" "$1"; }
# Lets runner $1 go on for 3 s (longer than a command's wait for its answer,
# so that an exchange begun while the link was lost is over and cycles
# follow), then ends it as SIGTERM does (after the exchange in progress);
# its exit status.
stop() { sleep 3; kill -TERM $1; wait $1; }
await_gone() { n=0; while [ -e "$1" ] && [ $n -lt "$2" ]; do sleep 0.1; n=$((n+1)); done; [ ! -e "$1" ]; }
mark booted
"""
INIT_TAIL = r"""
mark done
echo o > /proc/sysrq-trigger
poweroff -f
"""


def watchdog(pid, time_limit):
    """A process that kills `pid` once `time_limit` seconds have passed or
    this test process is gone, whichever comes first; killed when done."""
    return subprocess.Popen(
        ["sh", "-c", 'i=0; while [ $i -lt %d ] && kill -0 %d 2>/dev/null; do sleep 1; i=$((i+1)); done; '
         'kill -9 %d 2>/dev/null' % (time_limit, os.getpid(), pid)],
        stdin=subprocess.DEVNULL, start_new_session=True)


class Qmp:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise GuestError("QMP socket " + path + " did not come up")
                time.sleep(0.05)
        self.sock.settimeout(20)
        self.buf = b""
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        while b"\n" not in self.buf:
            try:
                chunk = self.sock.recv(65536)
            except OSError as e:
                raise GuestError("QMP connection lost (%s): qemu ended" % e.strerror)
            if not chunk:
                raise GuestError("QMP connection closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **args):
        msg = {"execute": name}
        if args:
            msg["arguments"] = args
        self.sock.sendall(json.dumps(msg).encode() + b"\n")
        while True:
            r = self._read()
            if "return" in r:
                return r["return"]
            if "error" in r:
                raise GuestError("QMP %s: %s" % (name, r["error"].get("desc")))

    def close(self):
        self.sock.close()


class Guest:
    """One qemu process. Killed by close(), by the watchdog (a child that
    outlives this process only while it lives and kills qemu when either this
    process or the time runs out), and on every path out of `with`."""

    def __init__(self, vmlinux, initramfs, workdir, chardevs=(), devices=(), time_limit=120, append=""):
        self.workdir = workdir
        self.console = os.path.join(workdir, "console.log")
        self.qmp_path = os.path.join(workdir, "qmp.sock")
        for p in (self.console, self.qmp_path):
            if os.path.exists(p):
                os.unlink(p)
        cmd = [
            "qemu-system-x86_64", "-machine", "q35,accel=tcg", "-cpu", "max", "-smp", "1", "-m", "512",
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-kernel", vmlinux, "-initrd", initramfs,
            "-append", "console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init " + append,
            "-chardev", "file,id=con,path=" + self.console, "-serial", "chardev:con",
            "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
            "-device", "qemu-xhci,id=xhci",
        ]
        for c in chardevs:
            cmd += ["-chardev", c]
        for d in devices:
            cmd += ["-device", d]
        self.qemu_log = os.path.join(workdir, "qemu.log")
        with open(self.qemu_log, "w") as log:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         start_new_session=True)
        self.watchdog = watchdog(self.proc.pid, time_limit)
        self.qmp = None
        self.qmp = Qmp(self.qmp_path, time.monotonic() + 20)
        self.read_at = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.qmp:
            try:
                self.qmp.close()
            except OSError:
                pass
            self.qmp = None
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        if self.watchdog.poll() is None:
            self.watchdog.kill()
        self.watchdog.wait()

    def output(self):
        try:
            with open(self.console, "rb") as f:
                return f.read().decode("utf-8", "replace").replace("\r", "")
        except FileNotFoundError:
            return ""

    def wait_mark(self, mark, timeout):
        """Waits until the console has the line "@@ <mark>" (a prefix of it)."""
        end = time.monotonic() + timeout
        pat = re.compile(r"^@@ " + re.escape(mark), re.M)
        while time.monotonic() < end:
            out = self.output()
            if pat.search(out):
                return out
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise GuestError("guest did not print '@@ %s' in %d s; console:\n%s%s" %
                         (mark, timeout, self.output()[-4000:], self.qemu_output()))

    def qemu_output(self):
        try:
            with open(self.qemu_log) as f:
                text = f.read()
        except FileNotFoundError:
            return ""
        return "\nqemu (exit status %s):\n%s" % (self.proc.poll(), text[-2000:]) if text or self.proc.poll() else ""

    def wait_end(self, timeout):
        out = self.wait_mark("done", timeout)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        return out


def files_of(console):
    """The files the guest printed with show: {path: text}."""
    files = {}
    for m in re.finditer(r"^@@ file (\S+)\n(.*?)\n?@@ end$", console, re.M | re.S):
        files[m.group(1)] = m.group(2)
    return files


def marks_of(console):
    return re.findall(r"^@@ (.*)$", console, re.M)


class Sim:
    """orvan-sim on a pseudo-terminal with --trace; its link is the chardev's
    path. Ended by close() with SIGTERM (then SIGKILL)."""

    def __init__(self, program, link, args=(), time_limit=150):
        self.link = link
        self.trace_path = link + ".trace"
        self.trace = open(self.trace_path, "w")
        self.proc = subprocess.Popen([program, "--link", link, "--trace", *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.trace, text=True, start_new_session=True)
        self.watchdog = watchdog(self.proc.pid, time_limit)
        self.device = self.proc.stdout.readline().strip()
        if not self.device:
            self.close()
            raise GuestError("orvan-sim printed no device")

    def frames_in(self):
        """The frames the module received, as hex text, in their order."""
        with open(self.trace_path) as f:
            return [l.split(" in ", 1)[1].strip() for l in f if " in " in l]

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.watchdog.poll() is None:
            self.watchdog.kill()
        self.watchdog.wait()
        self.trace.close()
