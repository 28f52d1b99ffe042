#!/usr/bin/python3
"""Puts the FFS deliverables into Debian's OVMF with "FfsPackage insert", as
a firmware integrator would, boots it in QEMU and shows that the real
dispatchers start them.

The PEI module's TE image may be based (its relocation directory has size 0
at a non-zero address), and it waits for permanent memory: this PEI core
then copies it into memory and runs the copy. A core that runs it in place
does so only at its image base, which the packager sets for where its
volume runs. With --wrong-run-address the packager is told another run
address than the one the volume's images show: the module must then never
run in place at the wrong address, and this core still runs its copy.

The boot runs the shell's "dh -p LoadedImage" from startup.nsh and powers
off. A first boot logs the blocks QEMU translates inside the TE image in
flash and in the top 32 MiB of RAM, where this core puts copies: the one
16-bit load from GPIOBASE's ECAM address says where the module ran. A
second boot logs every block translated there, the CPU state on entry to
each, and every access that the bus rejects. On q35 OVMF places the
enhanced configuration space at 0xB0000000, so the module's 16-bit read of
GPIOBASE at 0xF80F8048 lands on unassigned memory: QEMU logs it as a
rejected read and answers 0, a base that the module must not use, so none
of its blocks may hold port I/O.

  ovmf_ffs_dispatch.py --code CODE --vars VARS --qemu QEMU --mkfs MKFS --mcopy MCOPY
                       --ffs-package TOOL --work DIR --pei FFS --dxe FFS --dxe-name UI
                       [--wrong-run-address ADDRESS]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

import qemu_trace

SECTION_TE = 0x12
ECAM_GPIOBASE = 0xF80F8048
LOADS_16 = ("movw", "movzwl", "movzww", "movswl", "movsww")
PORT_IO = re.compile(r"^(in|out)s?[bwl]?$")
CR0_PE, CR0_PG = 1, 1 << 31


# Where this PEI core puts copies of PEI modules with -m 512: pages at the
# top of RAM, once permanent memory is installed.
COPY_WINDOW = (0x1E000000, 0x2000000)
GPIOBASE_LOAD = bytes.fromhex("668b0d48800ff8")  # movw 0xf80f8048, %cx


def te_image(ffs):
    """The TE image of an FFS file (its sections start at 24)."""
    offset = 24
    while offset + 4 <= len(ffs):
        size = ffs[offset] | ffs[offset + 1] << 8 | ffs[offset + 2] << 16
        if size < 4:
            break
        if ffs[offset + 3] == SECTION_TE:
            return ffs[offset + 4:offset + size]
        offset = (offset + size + 3) // 4 * 4
    raise SystemExit("FAIL the PEI file holds no TE section")


def build_code(args, code):
    """The image with both files inserted, and where the TE header runs."""
    command = [args.ffs_package, "insert", "--image", args.code, "--output", code]
    if args.wrong_run_address:
        command += ["--pei-run-address", args.wrong_run_address]
    result = subprocess.run(command + [args.pei, args.dxe], capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    if result.returncode != 0:
        raise SystemExit("FAIL FfsPackage insert refused the image")
    found = re.search(r"its TE header running at 0x([0-9A-Fa-f]+)", result.stdout)
    if not found:
        raise SystemExit("FAIL FfsPackage insert did not say where the TE header runs")
    return int(found.group(1), 16)


def check_ecam_read(events):
    """The module's one read of GPIOBASE, seen as an instruction it ran and as
    a bus access, and no port I/O after it; returns (failures, findings)."""
    failures, findings = [], []
    ran = qemu_trace.blocks(events)
    address = "0x%x" % ECAM_GPIOBASE
    loads = [(block, insn) for block in ran for insn in block
             if insn.mnemonic in LOADS_16 and insn.operands.split(",")[0].strip() == address]
    if len(loads) != 1:
        failures.append("the PEI module's code holds %d 16-bit loads from %s, expected one" % (len(loads), address))
    else:
        block, load = loads[0]
        state = qemu_trace.state_at(events, block[0].address)
        if state is None or "CR0" not in state or "DS base" not in state:
            failures.append("QEMU logged no CPU state on entry to the block at 0x%x" % block[0].address)
        elif not state["CR0"] & CR0_PE or state["CR0"] & CR0_PG or state["DS base"] != 0:
            failures.append("%s runs with CR0 0x%x, DS base 0x%x: not a flat physical address"
                            % (load, state["CR0"], state["DS base"]))
        else:
            findings.append("%s ran with paging off and DS based at 0 (CR0 0x%x)" % (load, state["CR0"]))
    rejected = [event for event in events if event[0] == "rejected" and event[2] == ECAM_GPIOBASE]
    if [(kind, size) for _, kind, _, size in rejected] != [("read", 2)]:
        failures.append("QEMU logged %s at 0x%X, expected one 16-bit read"
                        % (", ".join("a %d-byte %s" % (size, kind) for _, kind, _, size in rejected) or "no access",
                           ECAM_GPIOBASE))
    else:
        findings.append("QEMU's bus saw one 2-byte read at 0x%X, rejected as unassigned memory" % ECAM_GPIOBASE)
    port_io = [str(insn) for block in ran for insn in block if PORT_IO.match(insn.mnemonic)]
    if port_io:
        failures.append("the PEI module ran port I/O although its read of GPIOBASE hit unassigned memory: "
                        + "; ".join(port_io))
    elif not any(insn.mnemonic.startswith("ret") for block in ran for insn in block):
        failures.append("the PEI module never reached its return")
    else:
        findings.append("none of the %d blocks it ran holds an IN or OUT: the eight cycles were skipped" % len(ran))
    return failures, findings


def boot(args, work, flags, dfilter, log_name):
    """One boot with QEMU's log of flags in dfilter; the serial text and the log's events."""
    shutil.copyfile(args.vars, work("vars.fd"))
    command = [args.qemu, "-machine", "q35,accel=tcg", "-m", "512", "-display", "none", "-monitor", "none",
               "-net", "none", "-serial", "file:" + work("serial.log"),
               "-drive", "if=pflash,format=raw,readonly=on,file=" + work("code.fd"),
               "-drive", "if=pflash,format=raw,file=" + work("vars.fd"),
               "-drive", "if=virtio,format=raw,readonly=on,file=" + work("esp.img"),
               "-d", flags, "-dfilter", ",".join("0x%x+0x%x" % r for r in dfilter), "-D", work(log_name)]
    try:
        subprocess.run(command, check=True, timeout=240)
    except subprocess.TimeoutExpired:
        raise SystemExit("FAIL QEMU did not power off within 240 s")
    serial = re.sub(r"\x1b\[[0-9;=]*[A-Za-z]", "", open(work("serial.log"), errors="replace").read())
    text = open(work(log_name), errors="replace").read() if os.path.exists(work(log_name)) else ""
    return serial, qemu_trace.parse(text)


def find_run(events, te, te_address):
    """Where the module's code ran: the range of its .text, from the block
    holding its load of GPIOBASE; None when no such block ran."""
    stripped = te[6] | te[7] << 8
    entry = int.from_bytes(te[8:12], "little")
    code_size = int.from_bytes(te[40 + 8:40 + 12], "little")
    load_offset = te.find(GPIOBASE_LOAD)  # in the TE file
    loads = [insn.address for block in qemu_trace.blocks(events) for insn in block
             if insn.mnemonic in LOADS_16 and insn.operands.split(",")[0].strip() == "0x%x" % ECAM_GPIOBASE]
    if load_offset < 0 or len(loads) != 1:
        return None
    # The load lies as far behind the entry point as in the file.
    entry_address = loads[0] - (load_offset - (entry - stripped + 40))
    return entry_address, code_size


def main():
    parser = argparse.ArgumentParser()
    for name in ("code", "vars", "qemu", "mkfs", "mcopy", "ffs-package", "work", "pei", "dxe", "dxe-name"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--wrong-run-address")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    work = lambda name: os.path.join(args.work, name)
    te_address = build_code(args, work("code.fd"))
    te = te_image(open(args.pei, "rb").read())

    open(work("startup.nsh"), "w").write("dh -p LoadedImage\r\nreset -s\r\n")
    subprocess.run([args.mkfs, "-C", work("esp.img"), "4096"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([args.mcopy, "-i", work("esp.img"), work("startup.nsh"), "::/"], check=True)

    failures = []
    flash = (te_address, len(te))
    serial, events = boot(args, work, "in_asm,guest_errors", [flash, COPY_WINDOW], "where.log")
    if "LoadedImage(%s)" % args.dxe_name not in serial:
        failures.append("the shell lists no loaded image %s" % args.dxe_name)
    else:
        print("DXE dispatcher loaded %s from its FFS file" % args.dxe_name)
    in_flash = [b for b in qemu_trace.blocks(events) if flash[0] <= b[0].address < flash[0] + flash[1]]
    run = find_run(events, te, te_address)
    where = "TE image at 0x%x in flash" % te_address
    if in_flash and args.wrong_run_address:
        failures.append("the PEI module ran in place although it was rebased for another address (%s)" % where)
    elif run is None:
        failures.append("the PEI module's code never ran (%s, nor a copy in 0x%x+0x%x)" % ((where,) + COPY_WINDOW))
    else:
        entry_address, code_size = run
        in_place = flash[0] <= entry_address < flash[0] + flash[1]
        if args.wrong_run_address and in_place:
            failures.append("the PEI module ran in place although it was rebased for another address (%s)" % where)
        print("PEI dispatcher ran the PEI module %s (%s)"
              % ("in place" if in_place else "from a copy in memory, its entry at 0x%x" % entry_address, where))
        # The second boot, logging the CPU state where it ran.
        _, events = boot(args, work, "in_asm,cpu,guest_errors", [(entry_address, code_size)], "blocks.log")
        if not qemu_trace.blocks(events):
            failures.append("the second boot ran no block at 0x%x, where the first ran the module" % entry_address)
        ecam_failures, findings = check_ecam_read(events)
        failures += ecam_failures
        for finding in findings:
            print("  " + finding)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
