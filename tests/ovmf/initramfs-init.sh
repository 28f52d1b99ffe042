#!/bin/busybox sh
# /init of the bench's initramfs: dumps the DSDT that Linux sees as hex on the
# serial console, between markers the runner looks for, then powers off.
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t proc proc /proc
# Kernel messages stay off the console while the dump runs.
echo 1 >/proc/sys/kernel/printk
echo OVMF-BENCH-DSDT-BEGIN
/bin/busybox od -An -v -tx1 /sys/firmware/acpi/tables/DSDT
echo OVMF-BENCH-DSDT-END
/bin/busybox poweroff -f
