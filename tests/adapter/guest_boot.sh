#!/bin/sh
# Second stage in the guest, on the host's root under a tmpfs overlay: the kernel's own
# file systems, udev for the USB and tty devices (so /dev/serial/by-id exists), then the
# agent that runs what the host asks for. Its end, for whatever reason, powers off.
here=$(dirname "$0")
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
mount -t tmpfs -o mode=0755 run /run
# /tmp stays the host's, seen through the overlay: the checkout under test may live there.
# What an X server or a bus of the host's left in it is set aside here, never on the host.
rm -rf /tmp/.X11-unix /tmp/.ICE-unix /tmp/.X*-lock /tmp/session-bus /tmp/home /tmp/xdg
hostname korvane-guest
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add --subsystem-match=usb --subsystem-match=usb-serial --subsystem-match=tty
udevadm settle --timeout=60
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
/usr/bin/python3 "$here/guest_agent.py"
echo "korvane-guest: the agent ended ($?)" >/dev/console
busybox poweroff -f
