#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Host side of the driver lab (started by scripts/lab).

Boots a QEMU guest with Debian's kernel, a 16550A UART (guest ttyS1) and an FTDI
FT232 on xHCI (guest ttyUSB0), each backed by a host pseudo-terminal that QEMU
programs with the guest's line settings. The guest runs one command with the
host's root mounted read-only; this side serves the far end of both lines.
"""
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import termios
import threading
import time
import tty

LAB_DIR = os.environ["LAB_DIR"]
KERNEL = os.environ["LAB_KERNEL"]
INITRD = os.environ["LAB_INITRD"]
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A command from the guest on either line: STX, "LAB ", words, LF.
COMMAND_START = b"\x02LAB "


def kvm_works():
    """KVM only with hardware virtualisation in the CPU flags and /dev/kvm usable:
    a /dev/kvm without them emulates too little for the Debian kernel."""
    if os.environ.get("LAB_ACCEL") in ("tcg", "kvm"):
        return os.environ["LAB_ACCEL"] == "kvm"
    try:
        with open("/proc/cpuinfo") as f:
            flags = re.search(r"^flags\s*:(.*)$", f.read(), re.M).group(1).split()
    except (OSError, AttributeError):
        return False
    return ("vmx" in flags or "svm" in flags) and os.access("/dev/kvm", os.R_OK | os.W_OK)


class Trace:
    """What the guest programmed into the devices, from QEMU's trace log."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        try:
            with open(self.path, errors="replace") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def last(self, *names):
        found = {}
        for line in self.lines():
            for name in names:
                if name in line:
                    found[name] = line[line.index(name):]
        return found


class FarEnd(threading.Thread):
    """The far end of one line on the host: the master of the pty QEMU drives.

    It echoes nothing by default; the guest asks for what it wants with commands
    (COMMAND_START words LF) and gets answers framed the same way (STX ... LF):
      SETTINGS            the pty's termios and the trace of what the guest programmed
      ECHO n              send back the next n bytes as they come
      SINK n              take n bytes, answer whether they are byte k = k mod 251
      SEND n RATE         send n bytes of that pattern, paced at RATE bytes/s (0: at once)
      PREFIX              take bytes until the next command; answer how many and
                          whether they are a prefix of 'a'..'z' repeated, with no hole
      LETTERS n           send n bytes of 'a'..'z' repeated, CR LF after every 26
      TAKE                keep every byte from now on (no more commands on this line)
      TAKEN               answer what was kept, in hex, and keep nothing again
      HUSH                stop what SEND is still sending
      STALL seconds       read nothing from the line for that long, as a far end
                          halted in a debugger: the guest's driver fills up
      PEER words          the same command for the other line, answered on this one,
                          so that a line the program holds can be driven from the other
    """

    def __init__(self, name, master, trace_names, trace):
        super().__init__(daemon=True, name=name)
        self.label = name
        self.master = master
        self.trace_names = trace_names
        self.trace = trace
        self.stop = False
        self.buffer = bytearray()
        self.mode = None  # None: commands; else (kind, remaining, state)
        self.log = []
        self.peer = None
        self.reply = self  # where answers go
        self.taken = None  # bytes kept in TAKE mode
        self.stalled_until = 0.0
        self.sends = 0  # a SEND goes on while this stays as it found it

    def answer(self, text):
        os.write(self.reply.master, b"\x02" + text.encode() + b"\n")

    def settings(self):
        attrs = termios.tcgetattr(self.master)  # a master reads its slave's termios
        cflag, ospeed = attrs[2], attrs[5]
        speeds = {getattr(termios, n): int(n[1:]) for n in dir(termios) if re.fullmatch(r"B\d+", n)}
        time.sleep(0.05)  # the trace log is written by another QEMU thread
        traced = self.trace.last(*self.trace_names)
        words = [f"speed={speeds.get(ospeed, ospeed)}",
                 f"parodd={int(bool(cflag & termios.PARODD))}",
                 f"cstopb={int(bool(cflag & termios.CSTOPB))}"]
        # serial_update_parameters baudrate=14400 parity='E' data=8 stop=2
        # usb_serial_set_baud dev 0:1 baud rate 14400
        # usb_serial_set_data dev 0:1 parity E, data bits 8, stop bits 2
        patterns = [r"baudrate=(?P<baud>\d+) parity='(?P<parity>\w)' data=(?P<data>\d+) stop=(?P<stop>\d)",
                    r"baud rate (?P<baud>\d+)",
                    r"parity (?P<parity>\w), data bits (?P<data>\d+), stop bits (?P<stop>\d)"]
        for line in traced.values():
            for pattern in patterns:
                m = re.search(pattern, line)
                if m:
                    words += [f"traced.{k}={v}" for k, v in m.groupdict().items()]
        self.answer(" ".join(words))

    def command(self, words, reply=None):
        self.log.append(" ".join(words))
        self.reply = reply or self
        kind = words[0]
        if kind == "PEER" and self.peer and len(words) > 1:
            self.peer.command(words[1:], reply=self)
        elif kind == "HUSH":
            self.sends += 1
            self.answer("HUSHED")
        elif kind == "STALL":
            self.stalled_until = time.monotonic() + float(words[1])
        elif kind == "TAKE":
            self.taken = bytearray()
            self.answer("TAKING")
        elif kind == "TAKEN":
            kept, self.taken = self.taken or b"", None
            self.answer("TAKEN " + (kept.hex() or "-"))
        elif kind == "LETTERS":
            text = b"".join(bytes(range(97, 123)) + b"\r\n" for _ in range(int(words[1]) // 28 + 1))
            os.write(self.master, text[: int(words[1])])
        elif kind == "SETTINGS":
            self.settings()
        elif kind == "ECHO":
            self.mode = ["echo", int(words[1]), None]
        elif kind == "SINK":
            self.mode = ["sink", int(words[1]), [0, True]]
        elif kind == "SEND":
            threading.Thread(target=self.send, args=(int(words[1]), float(words[2])), daemon=True).start()
        elif kind == "PREFIX":
            self.mode = ["prefix", None, [0, True]]
        elif kind == "PING":
            self.answer("PONG")
        else:
            self.answer("UNKNOWN")

    def send(self, count, rate):
        pattern = bytes(k % 251 for k in range(251))
        sent = 0
        start = time.monotonic()
        generation = self.sends
        while sent < count and not self.stop and generation == self.sends:
            piece = pattern[sent % 251:] + pattern
            piece = piece[: min(count - sent, 4096 if rate == 0 else max(1, int(rate / 100)))]
            try:
                n = os.write(self.master, piece)
            except BlockingIOError:
                n = 0
            except OSError:
                return
            sent += n
            if rate:
                ahead = sent / rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
            elif n == 0:
                time.sleep(0.001)

    def feed(self, data):
        """Bytes from the guest, in the current mode; returns what is left for commands."""
        kind, remaining, state = self.mode
        if kind == "echo":
            take = data[:remaining]
            view = memoryview(take)
            while view:
                try:
                    view = view[os.write(self.master, view):]
                except BlockingIOError:
                    select.select([], [self.master], [], 0.1)
            self.mode[1] -= len(take)
            if self.mode[1] == 0:
                self.mode = None
            return data[len(take):]
        if kind == "sink":
            take = data[:remaining]
            at, good = state
            for b in take:
                good = good and b == at % 251
                at += 1
            self.mode[2] = [at, good]
            self.mode[1] -= len(take)
            if self.mode[1] == 0:
                self.mode = None
                self.answer(f"SUNK {at} {'good' if good else 'bad'}")
            return data[len(take):]
        # prefix: until the next command's STX
        end = data.find(b"\x02")
        take = data if end < 0 else data[:end]
        at, good = state
        for b in take:
            good = good and b == ord("a") + at % 26
            at += 1
        self.mode[2] = [at, good]
        if end < 0:
            return b""
        self.mode = None
        self.answer(f"PREFIXED {at} {'good' if good else 'bad'}")
        return data[end:]

    def run(self):
        while not self.stop:
            if time.monotonic() < self.stalled_until:
                time.sleep(0.01)
                continue
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except BlockingIOError:
                continue
            except OSError:
                time.sleep(0.05)  # no slave open for a moment
                continue
            if self.taken is not None:
                self.taken += data
                continue
            while data:
                if self.mode is not None:
                    data = self.feed(data)
                    continue
                self.buffer += data
                data = b""
                start = self.buffer.find(COMMAND_START)
                if start < 0:
                    del self.buffer[: max(0, len(self.buffer) - len(COMMAND_START))]
                    break
                end = self.buffer.find(b"\n", start)
                if end < 0:
                    del self.buffer[:start]
                    break
                words = self.buffer[start + len(COMMAND_START): end].decode("latin-1").split()
                data = bytes(self.buffer[end + 1:])
                self.buffer.clear()
                if words:
                    self.command(words)


def open_line_pty():
    master, slave = os.openpty()
    tty.setraw(slave)  # QEMU only adds OPOST; LF must not become CR LF
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def boot(command, job_name="job", memory=1536, timeout=None):
    """Runs `command` (a shell command line) in a fresh guest; returns (status, output,
    seconds to the first command, seconds in all, far ends)."""
    jobs = os.path.join(LAB_DIR, "jobs")
    os.makedirs(jobs, exist_ok=True)
    job = os.path.join(jobs, job_name)
    shutil.rmtree(job, ignore_errors=True)
    os.makedirs(job)
    with open(os.path.join(job, "command"), "w") as f:
        f.write(f"cd {TOP}\n{command}\n")
    trace = Trace(os.path.join(job, "qemu.log"))
    uart_master, uart_slave, uart_path = open_line_pty()
    ftdi_master, ftdi_slave, ftdi_path = open_line_pty()
    ends = {
        "ttyS1": FarEnd("ttyS1", uart_master, ["serial_update_parameters"], trace),
        "ttyUSB0": FarEnd("ttyUSB0", ftdi_master, ["usb_serial_set_baud", "usb_serial_set_data"], trace),
    }
    accel = "kvm" if kvm_works() else "tcg"
    qemu = [
        "qemu-system-x86_64", "-accel", accel, "-m", str(memory), "-smp", "2",
        "-nographic", "-no-reboot", "-nodefaults", "-vga", "none",
        "-kernel", KERNEL, "-initrd", INITRD,
        "-append", f"console=ttyS0 quiet panic=-1 lab.job={job}",
        "-chardev", f"file,id=console,path={job}/console.log", "-serial", "chardev:console",
        "-chardev", f"serial,id=uart,path={uart_path}",
        "-device", "isa-serial,chardev=uart,index=1",
        "-device", "qemu-xhci,id=xhci",
        "-chardev", f"serial,id=ftdi,path={ftdi_path}",
        "-device", "usb-serial,bus=xhci.0,chardev=ftdi,id=ftdi,serial=KL4B7001",
        "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
        "-virtfs", f"local,path={job},mount_tag=job,security_model=none,multidevs=remap",
        "-qmp", f"unix:{job}/qmp.sock,server=on,wait=off",
        "-D", f"{job}/qemu.log",
        "-trace", "serial_update_parameters", "-trace", "usb_serial_set_*",
    ]
    ends["ttyS1"].peer, ends["ttyUSB0"].peer = ends["ttyUSB0"], ends["ttyS1"]
    for end in ends.values():
        end.start()
    started = time.monotonic()
    first_command = []

    def watch_start():
        while not first_command and time.monotonic() - started < 600:
            if os.path.exists(os.path.join(job, "started")):
                first_command.append(time.monotonic() - started)
            time.sleep(0.02)

    threading.Thread(target=watch_start, daemon=True).start()
    with open(os.path.join(job, "qemu.stderr"), "w") as err:
        try:
            status = subprocess.run(qemu, stdin=subprocess.DEVNULL, stdout=err, stderr=err,
                                    timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            print(f"lab: the guest ran longer than {timeout} s and was stopped", file=sys.stderr)
            status = 124
    total = time.monotonic() - started
    for end in ends.values():
        end.stop = True
    for fd in (uart_slave, ftdi_slave):
        os.close(fd)
    first_command.append(None)
    up = first_command[0]
    try:
        with open(os.path.join(job, "output"), errors="replace") as f:
            output = f.read()
        with open(os.path.join(job, "status")) as f:
            status = int(f.read().strip())
    except (OSError, ValueError):
        with open(os.path.join(job, "console.log"), errors="replace") as f:
            output = f.read()
        status = 125 if status == 0 else status
    return status, output, up, total, ends, accel


def check(timeout):
    """Every driver check in one guest; prints each result and a closing count."""
    build = os.path.join(TOP, "build")
    programs = [os.path.join(build, p) for p in
                ("tests/drivers/test_real_drivers", "tests/drivers/test_real_program", "src/app/kestrune")]
    for program in programs:
        if not os.access(program, os.X_OK):
            print(f"lab: {program} is missing: build with -DKESTRUNE_TESTS=ON first (./scripts/test)",
                  file=sys.stderr)
            return 1
    drivers, program, kestrune = programs
    status, output, up, total, ends, accel = boot(
        f"QT_QPA_PLATFORM=offscreen {drivers} -maxwarnings 0; a=$?\n"
        f"KESTRUNE_BINARY={kestrune} {program} -maxwarnings 0; b=$?\n"
        "exit $((a | b))", job_name="check", timeout=timeout)
    passed = failed = skipped = 0
    for line in output.splitlines():
        if line.startswith(("PASS", "FAIL!", "SKIP", "QINFO", "XFAIL", "XPASS", "   ", "Totals")):
            print(line)
        passed += line.startswith("PASS")
        failed += line.startswith(("FAIL!", "XPASS"))
        skipped += line.startswith("SKIP")
    if status != 0 and failed == 0:
        print(output[-3000:])
        failed = 1  # the guest or the test program died on the way
    print(f"lab: {accel}, first command {up:.1f} s after QEMU started, {total:.1f} s in all"
          if up is not None else f"lab: {accel}, the guest never ran the command; {total:.1f} s")
    if passed == 0:
        failed = max(failed, 1)  # a lab that checked nothing has failed
    print(f"lab: {passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 else 1


def main(argv):
    if argv and argv[0] == "run":
        status, output, up, total, _, accel = boot(" ".join(argv[1:]))
        sys.stdout.write(output)
        print(f"lab: {accel}, first command {up} s after QEMU started, {total:.1f} s in all, status {status}",
              file=sys.stderr)
        return status
    if not argv:
        return check(timeout=int(os.environ.get("LAB_TIMEOUT", "540")))
    print("usage: scripts/lab [run CMD...]", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
