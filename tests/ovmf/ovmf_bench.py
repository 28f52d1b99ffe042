#!/usr/bin/python3
"""Runs SetupAcpiPatchDxe.efi on QEMU (TCG) with Debian's OVMF.

  esp      builds the bench's FAT disk image
  linux    fetches Debian's kernel and busybox (apt-get download, unpacked,
           not installed), builds a busybox initramfs and a disk with both
  run      runs one case: two boots (and Linux, with --linux), then checks
  demo     for a first look: compiles one fixture, builds the disk and runs
           its case, saying what it does at each stage while QEMU runs

Each case goes to the firmware as fw_cfg files: the case parameters and the
iasl-compiled fixture whose USBC declaration the fixture driver appends to the
platform's DSDT. Standard library only.
"""

import argparse
import csv
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus"))
import corpus_acpica  # noqa: E402  the corpus layer's ACPICA comparison of two tables

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
HERE = os.path.dirname(os.path.abspath(__file__))

# Markers printed by the initramfs' /init around the DSDT hex dump.
DSDT_BEGIN = "OVMF-BENCH-DSDT-BEGIN"
DSDT_END = "OVMF-BENCH-DSDT-END"
LINUX_CMDLINE = ("console=ttyS0,115200 acpi_force_table_verification panic=-1 "
                 "initrd=\\EFI\\bench\\initrd.img rdinit=/init")
CHECKSUM_WARNING = "Incorrect checksum in table [DSDT]"
# The bench's own lines go to port 0xE9 (debugcon.log); the firmware's DEBUG
# log, which a DEBUG build of OVMF writes to port 0x402, to this file beside it.
FIRMWARE_LOG = "firmware.log"
# OVMF's DSDT is a revision 1 table, whose integers are 32 bits: ACPICA cuts the
# QWord fixture's 0x123456789ABCDEF0 and says so. That is the bench's input, as
# the fixture driver built it; the tables the driver leaves hold option bytes,
# and any such line there still counts.
PRISTINE_TABLE_LINES = re.compile(r"^ACPI Warning: Truncated 64-bit constant found in 32-bit table: "
                                  r"123456789ABCDEF0 => 9ABCDEF0 ")


def sh(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, **kw)


# ---------------------------------------------------------------- disk images

def make_fat(out, files, size_kib):
    """A FAT image holding files ({path on disk: host file}), built aside and renamed."""
    tmp = out + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    sh("mkfs.vfat", "-C", "-i", "0BE4C4F5", "-n", "OVMFBENCH", tmp, str(size_kib), stdout=subprocess.DEVNULL)
    dirs = sorted({os.path.dirname(p) for p in files})
    made = set()
    for d in dirs:
        parts = d.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            sub = "/".join(parts[:i])
            if sub and sub not in made:
                sh("mmd", "-i", tmp, "::/" + sub)
                made.add(sub)
    for dest, src in sorted(files.items()):
        sh("mcopy", "-i", tmp, "-o", src, "::" + dest)
    os.replace(tmp, out)


def bench_files(app, fixture, driver):
    files = {"/EFI/BOOT/BOOTX64.EFI": app, "/EFI/bench/DsdtFixtureDxe.efi": fixture}
    if driver:  # none on the disk for the driver in flash
        files["/EFI/bench/SetupAcpiPatchDxe.efi"] = driver
    return files


def cmd_esp(args):
    make_fat(args.out, bench_files(args.app, args.fixture, args.driver), 4096)


# ---------------------------------------------------------------- Linux

def newc_cpio(entries):
    """An uncompressed newc archive of (name, mode, data, rdev_major, rdev_minor)."""
    out = bytearray()

    def add(name, mode, data=b"", major=0, minor=0, ino=[0]):
        ino[0] += 1
        nameb = name.encode() + b"\0"
        fields = [ino[0], mode, 0, 0, 1, 0, len(data), 0, 0, major, minor, len(nameb), 0]
        out.extend(b"070701" + b"".join(b"%08X" % f for f in fields) + nameb)
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for e in entries:
        add(*e)
    add("TRAILER!!!", 0)
    return bytes(out)


def cmd_linux(args):
    """Fetches and unpacks the kernel and busybox into --cache (kept between runs)."""
    cache = args.cache
    os.makedirs(cache, exist_ok=True)
    esp = os.path.join(cache, "linux-esp.img")
    stamp_inputs = [args.app, args.fixture, args.driver, os.path.join(HERE, "initramfs-init.sh"), __file__]
    if os.path.exists(esp) and all(os.path.getmtime(p) <= os.path.getmtime(esp) for p in stamp_inputs):
        print("linux: cached", esp)
        return
    vmlinuz = glob.glob(os.path.join(cache, "root/boot/vmlinuz-*"))
    busybox = os.path.join(cache, "root/bin/busybox")
    if not vmlinuz or not os.path.exists(busybox):
        # linux-image-amd64 is a metapackage: take the versioned image it depends on.
        image = deps = None
        for attempt in range(2):
            if attempt:  # a fresh machine may have no package lists yet
                sh("apt-get", "update", "-qq")
            deps = subprocess.run(["apt-cache", "depends", "linux-image-amd64"],
                                  capture_output=True, text=True).stdout
            image = re.search(r"Depends: (linux-image-6\.1\.0-\d+-amd64)\b", deps)
            if image:
                break
        if not image:
            sys.exit("linux: no linux-image-6.1.0-*-amd64 behind linux-image-amd64:\n" + deps)
        debs = os.path.join(cache, "debs")
        os.makedirs(debs, exist_ok=True)
        sh("apt-get", "download", image.group(1), "busybox-static", cwd=debs)
        root = os.path.join(cache, "root")
        os.makedirs(root, exist_ok=True)
        for deb in glob.glob(os.path.join(debs, "*.deb")):
            if "linux-image" in deb:
                # Only the kernel: the modules are not needed for an initramfs boot.
                tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
                sh("tar", "-x", "-C", root, "--wildcards", "./boot/vmlinuz-*", stdin=tar.stdout)
                if tar.wait() != 0:
                    sys.exit("linux: dpkg-deb failed on " + deb)
            else:
                sh("dpkg-deb", "-x", deb, root)
        vmlinuz = glob.glob(os.path.join(root, "boot/vmlinuz-*"))
    if len(vmlinuz) != 1 or not os.path.exists(busybox):
        sys.exit("linux: expected one vmlinuz and bin/busybox in the unpacked packages")
    with open(busybox, "rb") as f:
        busybox_data = f.read()
    with open(os.path.join(HERE, "initramfs-init.sh"), "rb") as f:
        init = f.read()
    initrd = os.path.join(cache, "initrd.img")
    with open(initrd, "wb") as f:
        f.write(newc_cpio([
            ("dev", 0o040755), ("proc", 0o040755), ("sys", 0o040755), ("bin", 0o040755),
            ("dev/console", 0o020600, b"", 5, 1),
            ("bin/busybox", 0o100755, busybox_data),
            ("init", 0o100755, init),
        ]))
    files = bench_files(args.app, args.fixture, args.driver)
    files["/EFI/bench/vmlinuz"] = vmlinuz[0]
    files["/EFI/bench/initrd.img"] = initrd
    make_fat(esp, files, 32768)
    print("linux: built", esp, "with", os.path.basename(vmlinuz[0]))


# ---------------------------------------------------------------- a case

def fmt(value):
    return "none" if value is None else hex(value)


def acpiexec_usbc(paths):
    """Evaluates \\USBC with ACPICA in each table ({label: path}), all at once
    (acpiexec idles about a second on exit); returns {label: (value, problems)}."""
    procs = {label: subprocess.Popen(["acpiexec", "-b", "evaluate \\USBC", path], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)
             for label, path in paths.items()}
    results = {}
    for label, proc in procs.items():
        out = proc.communicate(timeout=60)[0]
        # acpiexec exits 0 whatever it found: every error or warning line it
        # prints counts (a bad checksum, a symbol it cannot resolve, a failed
        # evaluation), read as the corpus layer reads them, its echo of the
        # file name left out (a word of the path is ours).
        m = re.search(r"\[Integer\] = ([0-9A-Fa-f]+)", out)
        results[label] = (int(m.group(1), 16) if m else None, corpus_acpica.problems(out))
    return results


def acpica_only_usbc_changed(before, after):
    """A real computer's DSDT: ACPICA must see nothing changed but USBC (acpiexec
    loading the namespace only, as its _INI methods poll absent hardware)."""
    tools = argparse.Namespace(iasl="iasl", acpiexec="acpiexec")
    failures = []
    _, before_problems, _ = corpus_acpica.acpiexec(tools, before, "\\USBC")
    _, after_problems, _ = corpus_acpica.acpiexec(tools, after, "\\USBC")
    new = [p for p in after_problems if p not in before_problems]
    if new:
        failures.append("acpiexec: the table after ReadyToBoot gives what the one before did not: %s" % new)
    before_dsl, _ = corpus_acpica.disassemble(tools, before)
    after_dsl, _ = corpus_acpica.disassemble(tools, after)
    changed, unexpected = corpus_acpica.disassembly_changes(before_dsl, after_dsl)
    if unexpected:
        failures.append("iasl -d: lines other than Name (USBC, ...) changed: %s" % unexpected[:10])
    print("iasl -d, before -> after ReadyToBoot: %s" % (changed or "no line changed"))
    return failures


def hex_line(log, key):
    m = re.search(r"^" + key + r" ([0-9A-F]+)$", log, re.M)
    return bytes.fromhex(m.group(1)) if m else None


def flash_drives(work, code, single_image, vars_template=OVMF_VARS):
    """The code image read-only and a fresh variable store every run; or a
    fresh writable copy of a whole image that holds its own store (OVMF.fd)."""
    if single_image:
        image = os.path.join(work, "OVMF.fd")
        shutil.copyfile(code, image)
        return ["-drive", "if=pflash,format=raw,file=" + image]
    vars_fd = os.path.join(work, "OVMF_VARS.fd")
    shutil.copyfile(vars_template, vars_fd)
    return ["-drive", "if=pflash,format=raw,readonly=on,file=" + code,
            "-drive", "if=pflash,format=raw,file=" + vars_fd]


def machine_options(secure_flash):
    """q35 under TCG; a Secure Boot build of OVMF keeps its variables in SMM
    and boots only with SMM on and the flash accessible to SMM alone."""
    if secure_flash:
        return ["-machine", "q35,smm=on,accel=tcg", "-global", "driver=cfi.pflash01,property=secure,value=on"]
    return ["-machine", "q35,accel=tcg"]


def run_qemu(work, flash, esp, fixture_aml, case_text, timeout, memory, base_dsdt=None, follow=None,
             secure_flash=False):
    """Runs QEMU on the case; with follow, hands it each line of the firmware's
    log as it is written, while QEMU runs."""
    case_file = os.path.join(work, "case.txt")
    with open(case_file, "w") as f:
        f.write(case_text)
    debugcon = os.path.join(work, "debugcon.log")
    firmware_log = os.path.join(work, FIRMWARE_LOG)
    serial = os.path.join(work, "serial.log")
    for p in (debugcon, firmware_log, serial):
        if os.path.exists(p):
            os.remove(p)
    cmd = ["timeout", "--kill-after=5", str(timeout), "qemu-system-x86_64",
           *machine_options(secure_flash), "-m", str(memory), "-smp", "1",
           "-display", "none", "-vga", "none", "-monitor", "none", "-net", "none",
           "-serial", "file:" + serial, "-debugcon", "file:" + debugcon,
           "-chardev", "file,id=firmware-log,path=" + firmware_log,
           "-device", "isa-debugcon,iobase=0x402,chardev=firmware-log",
           *flash,
           "-drive", "if=virtio,format=raw,readonly=on,file=" + esp,
           "-fw_cfg", "name=opt/ovmf-bench/case,file=" + case_file,
           "-fw_cfg", "name=opt/ovmf-bench/usbc.aml,file=" + fixture_aml]
    if base_dsdt:
        cmd += ["-fw_cfg", "name=opt/ovmf-bench/base-dsdt.aml,file=" + base_dsdt]
    with open(os.path.join(work, "qemu.cmd"), "w") as f:
        f.write(" ".join(cmd) + "\n")
    start = time.monotonic()
    if follow is None:
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    else:
        proc = follow_qemu(cmd, debugcon, follow)
    elapsed = time.monotonic() - start

    return proc, elapsed, read_text(debugcon), read_text(serial)


def follow_qemu(cmd, log, follow):
    """Runs cmd, passing each complete line that appears in log to follow."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, text=True)
        seen = 0
        while True:
            done = proc.poll() is not None
            text = read_text(log)
            end = len(text) if done else text.rfind("\n", seen) + 1
            if end > seen:
                for line in text[seen:end].splitlines():
                    follow(line)
                seen = end
            if done:
                break
            time.sleep(0.2)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(cmd, proc.returncode, out.read(), err.read())


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def check_case(args, proc, log, serial, work):
    """Every reason why the case failed; empty when it passed."""
    failures = []
    if proc.returncode == 124 or proc.returncode == 137:
        failures.append("QEMU did not power off within %ss" % args.timeout)
    elif proc.returncode != 0:
        failures.append("QEMU exited with %d: %s" % (proc.returncode, proc.stderr.strip()))
    for line in log.splitlines():
        if line.startswith("FIXTURE FAIL") or line.startswith("CHECK ") and line.endswith(" FAIL"):
            failures.append("firmware: " + line)
    if log.count("BOOT 1:") != 1 or log.count("BOOT 2:") != 1:
        failures.append("firmware: expected one first and one second boot, log has %d and %d"
                        % (log.count("BOOT 1:"), log.count("BOOT 2:")))
    required = ["fixture-driver-loaded", "fadt-points-at-fixture-dsdt",
                "dsdt-checksum-balanced", "tables-intact-in-acpi-memory", "second-signal-delivered",
                "second-signal-changes-nothing"]
    required += driver_checks(args)
    required += ["dsdt-unchanged"] if args.expect == "unchanged" else ["usbc-value", "other-bytes-unchanged"]
    for name in required:
        if not re.search(r"^CHECK %s (PASS|FAIL)$" % re.escape(name), log, re.M):
            failures.append("firmware: check %s did not run" % name)
    if "RESULT PASS" not in log:
        failures.append("firmware: no RESULT PASS")
    firmware_log = read_text(os.path.join(work, FIRMWARE_LOG))
    for text in args.firmware_log_has or []:
        if text not in firmware_log:
            failures.append("firmware log (port 0x402): no %r" % text)

    # The tables: as the fixture installed them, as the firmware left them
    # and as Linux read them; each judged by ACPICA on the host.
    tables = {}
    pristine, live = hex_line(log, "DSDT-PRISTINE"), hex_line(log, "DSDT-LIVE")
    if pristine is None or live is None:
        failures.append("firmware: no DSDT dump")
    else:
        tables["table before ReadyToBoot"] = ("dsdt-pristine.aml", pristine)
        tables["table after ReadyToBoot"] = ("dsdt-live.aml", live)
    if args.linux:
        if "ACPI: Early table checksum verification enabled" not in serial:
            failures.append("linux: the kernel did not start, or without acpi_force_table_verification")
        if CHECKSUM_WARNING in serial:
            failures.append("linux: kernel warns \"%s\"" % CHECKSUM_WARNING)
        m = re.search(DSDT_BEGIN + r"\s*\n(.*?)" + DSDT_END, serial, re.S)
        if not m:
            failures.append("linux: no DSDT dump from /sys/firmware/acpi/tables/DSDT on the serial console")
        else:
            rows = [l for l in m.group(1).splitlines() if re.fullmatch(r"( [0-9a-f]{2})+", l)]
            tables["Linux's DSDT"] = ("dsdt-linux.aml", bytes.fromhex("".join(rows)))
            if live is not None and tables["Linux's DSDT"][1] != live:
                failures.append("linux: /sys/firmware/acpi/tables/DSDT differs from the table checked in firmware")

    paths = {}
    for label, (file_name, data) in tables.items():
        paths[label] = os.path.join(work, file_name)
        with open(paths[label], "wb") as f:
            f.write(data)
    values = acpiexec_usbc(paths)
    # A real computer's DSDT (--base-dsdt) brings its own load errors; they are
    # its own when the table as the fixture installed it prints them too, and
    # only lines that the firmware's changes brought count.
    shipped = set(values.get("table before ReadyToBoot", (None, []))[1]) if args.base_dsdt else set()
    for label, (value, problems) in values.items():
        own = [p for p in problems if p in shipped]
        if label == "table before ReadyToBoot":
            own += [p for p in problems if p not in shipped and PRISTINE_TABLE_LINES.match(p)]
        if own and label == "table before ReadyToBoot":
            print("acpiexec (%s): %d line(s) of the bench's input, not counted: %s" % (label, len(own), own))
        failures += ["acpiexec (%s): %s" % (label, p) for p in problems if p not in own]
    if args.base_dsdt and "table after ReadyToBoot" in paths:
        failures += acpica_only_usbc_changed(paths["table before ReadyToBoot"], paths["table after ReadyToBoot"])
    before = values.get("table before ReadyToBoot", (None, []))[0]
    after = values.get("table after ReadyToBoot", (None, []))[0]
    want = before if args.expect == "unchanged" else int(args.expect, 0)
    for label in ("table after ReadyToBoot", "Linux's DSDT"):
        if label in values and (values[label][0] is None or values[label][0] != want):
            failures.append("acpiexec: \\USBC in the %s is %s, expected %s"
                            % (label, fmt(values[label][0]), fmt(want)))
    return failures, before, after


def driver_checks(args):
    """How the driver under test must have been loaded: from the disk as
    Driver0001, or by the DXE dispatcher from its FFS file in flash."""
    if args.driver_in_flash:
        return ["driver-not-loaded-from-disk", "driver-under-test-from-flash", "driver-options-fixture-only"]
    return ["driver-under-test-loaded"]


def show_firmware_line(line):
    if not line.startswith("DSDT-"):  # the table dumps are for acpiexec
        print("  | " + line, flush=True)


def read_table_case(table, name):
    """The row of the USBC case table (tests/fixtures/usbc_cases.tsv) named name."""
    with open(table, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader((l for l in f if not l.startswith("#")), delimiter="\t"))
    found = [r for r in rows if r["case"] == name]
    if len(found) != 1:
        sys.exit("%s: %d rows named %s, 1 needed" % (table, len(found), name))
    return found[0]


def take_table_case(args):
    """Fills the case's inputs from its row: fixture, Setup size, option, outcome."""
    row = read_table_case(args.case_table, args.case)
    layers = [l.split("/")[0] for l in row["layers"].split(",")]
    if "ovmf" not in layers:
        sys.exit("case %s is not marked for the ovmf layer" % args.case)
    if row["fixture"].startswith("preflight/") or row["setup"] in ("fails", "-"):
        sys.exit("case %s: the bench runs tests/fixtures tables and a Setup size or absent" % args.case)
    if not args.fixture_dir:
        sys.exit("--case-table needs --fixture-dir")
    args.fixture = os.path.join(args.fixture_dir, row["fixture"] + ".aml")
    args.setup, args.option = row["setup"], row["value"]
    args.expect = row["after"] if row["after"].startswith("0x") else "unchanged"


def cmd_run(args, stage=None):
    if getattr(args, "case_table", None):
        take_table_case(args)
    elif not (args.fixture and args.expect):
        sys.exit("run needs --case-table and --case, or --fixture and --expect")
    work = args.work
    os.makedirs(work, exist_ok=True)
    case = ["setup=%s" % args.setup, "option=%s" % args.option, "expect=%s" % args.expect,
            "spoil=%d" % (1 if args.spoil else 0), "driver=%s" % ("flash" if args.driver_in_flash else "disk")]
    if args.linux:
        case.append("linux=" + LINUX_CMDLINE)
    timeout = args.timeout + (30 if args.linux else 0)
    flash = flash_drives(work, args.code, args.single_image, args.vars)
    proc, elapsed, log, serial = run_qemu(work, flash, args.esp, args.fixture, "\n".join(case) + "\n",
                                          timeout, 512, args.base_dsdt, show_firmware_line if args.show else None,
                                          args.secure_flash)
    if stage:
        stage("QEMU exited after %.1f s; evaluating \\USBC in both dumped tables with acpiexec" % elapsed)
    failures, before, after = check_case(args, proc, log, serial, work)
    name = args.name or os.path.basename(work)
    if args.show:
        print("acpiexec: \\USBC before ReadyToBoot = %s, after = %s" % (fmt(before), fmt(after)))
    print("%s: %s in %.1fs (logs in %s)" % (name, "FAIL" if failures else "PASS", elapsed, work))
    for f in failures:
        print("  %s: %s" % (name, f))

    if args.expect_failure:
        # A run that must fail, and for the stated reasons.
        missing = [r for r in args.expect_failure if not any(re.search(r, f) for f in failures)]
        if not failures:
            print("%s: expected a failure, but the case passed" % name)
            return 1
        if missing:
            print("%s: failed, but not with: %s" % (name, "; ".join(missing)))
            return 1
        print("%s: failed as expected" % name)
        return 0
    return 1 if failures else 0


# What the demo runs, and the Debian package each comes from.
DEMO_NEEDS = [("qemu-system-x86_64", "qemu-system-x86"), ("mkfs.vfat", "dosfstools"), ("mcopy", "mtools"),
              ("mmd", "mtools"), ("iasl", "acpica-tools"), ("acpiexec", "acpica-tools")]


def cmd_demo(args):
    def stage(text):
        print("demo: " + text, flush=True)

    os.environ["PATH"] += os.pathsep + "/usr/sbin" + os.pathsep + "/sbin"  # mkfs.vfat for a non-root user
    missing = sorted({pkg for tool, pkg in DEMO_NEEDS if shutil.which(tool) is None} |
                     ({"ovmf"} if not all(os.path.exists(p) for p in (OVMF_CODE, OVMF_VARS)) else set()))
    if missing:
        stage("missing the bench packages %s; install them with scripts/install-packages.sh ovmf"
              % " ".join(missing))
        return 1
    work = args.work
    os.makedirs(work, exist_ok=True)
    stem = os.path.splitext(os.path.basename(args.asl))[0]
    stage("compiling %s with iasl: the table whose Name (USBC, ...) the fixture driver adds to OVMF's DSDT"
          % os.path.basename(args.asl))
    sh("iasl", "-vs", "-we", "-p", os.path.join(work, stem), args.asl, stdout=subprocess.DEVNULL)
    esp = os.path.join(work, "bench-esp.img")
    stage("building the bench disk: BenchApp.efi as BOOTX64.EFI, DsdtFixtureDxe.efi, SetupAcpiPatchDxe.efi")
    make_fat(esp, bench_files(args.app, args.fixture_driver, args.driver), 4096)
    stage("starting QEMU (q35, TCG) with Debian's OVMF: Setup byte 1439 = %s, expecting USBC = %s" %
          (args.option, args.expect))
    stage("boot 1 writes Setup and the Driver#### options and resets; boot 2 loads the driver, "
          "ReadyToBoot runs it, the bench app checks the DSDT (about 10 s; the firmware's lines follow)")
    # The demo's case goes through the run command's own options, so that
    # every default of a run is a default of the demo too.
    run_args = args.run_parser.parse_args([
        "--esp", esp, "--fixture", os.path.join(work, stem + ".aml"), "--setup", args.setup,
        "--option", args.option, "--expect", args.expect, "--work", work, "--name", "demo", "--show"])
    return cmd_run(run_args, stage)


def add_run_options(p):
    """The options of one case run, for the run command and the demo."""
    p.add_argument("--esp", required=True, help="bench disk (esp, or linux-esp.img with --linux)")
    p.add_argument("--case-table", help="the USBC case table; with --case, its row gives fixture, Setup, option, outcome")
    p.add_argument("--case", help="the row's case name")
    p.add_argument("--fixture-dir", help="where the iasl-compiled fixtures of the case table lie")
    p.add_argument("--fixture", help="iasl-compiled table whose body declares USBC")
    p.add_argument("--base-dsdt", help="a whole DSDT (a corpus table) that takes the platform DSDT's place")
    p.add_argument("--setup", default="1511", help="size of the Setup variable, or 'absent'")
    p.add_argument("--option", default="0", help="option byte at offset 1439")
    p.add_argument("--expect", help="USBC after ReadyToBoot, or 'unchanged'")
    p.add_argument("--spoil", action="store_true", help="spoil the DSDT checksum after the driver ran")
    p.add_argument("--code", default=OVMF_CODE, help="OVMF code image (default Debian's OVMF_CODE_4M.fd)")
    p.add_argument("--vars", default=OVMF_VARS,
                   help="variable store template for --code (default Debian's OVMF_VARS_4M.fd)")
    p.add_argument("--single-image", action="store_true",
                   help="--code holds its own variable store (OVMF.fd): one writable copy, no OVMF_VARS")
    p.add_argument("--secure-flash", action="store_true",
                   help="--code is a Secure Boot build: SMM on, flash writable from SMM only")
    p.add_argument("--driver-in-flash", action="store_true",
                   help="the driver under test is in --code's flash: no Driver0001, found by its FFS file")
    p.add_argument("--linux", action="store_true", help="boot Linux after the checks")
    p.add_argument("--expect-failure", action="append", metavar="REGEX",
                   help="the case must fail with a message matching REGEX (repeatable)")
    p.add_argument("--firmware-log-has", action="append", metavar="TEXT",
                   help="text the firmware's port 0x402 log must hold (repeatable; a DEBUG build writes one)")
    p.add_argument("--work", required=True, help="directory for the variable store and logs")
    p.add_argument("--name")
    p.add_argument("--timeout", type=int, default=60)
    p.add_argument("--show", action="store_true", help="print the firmware's report")
    return p


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("esp", "linux"):
        p = sub.add_parser(name)
        p.add_argument("--app", required=True)
        p.add_argument("--fixture", required=True)
        p.add_argument("--driver", required=(name == "linux"), help="left off the disk when not given")
        if name == "esp":
            p.add_argument("--out", required=True)
        else:
            p.add_argument("--cache", required=True)
    add_run_options(sub.add_parser("run"))
    p = sub.add_parser("demo")
    p.add_argument("--app", required=True)
    p.add_argument("--fixture-driver", required=True)
    p.add_argument("--driver", required=True)
    p.add_argument("--asl", required=True, help="ASL of the table whose body declares USBC")
    p.add_argument("--setup", default="1511")
    p.add_argument("--option", default="0xA7")
    p.add_argument("--expect", default="0xA7")
    p.add_argument("--work", required=True)
    p.set_defaults(run_parser=add_run_options(argparse.ArgumentParser(prog="ovmf_bench.py demo")))
    args = ap.parse_args()
    if args.cmd == "demo":
        sys.exit(cmd_demo(args))
    if args.cmd == "esp":
        cmd_esp(args)
    elif args.cmd == "linux":
        cmd_linux(args)
    else:
        sys.exit(cmd_run(args))


if __name__ == "__main__":
    main()
