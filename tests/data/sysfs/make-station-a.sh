#!/usr/bin/env bash
# Rebuilds the fixture sysfs tree "station-a" beside this script: a machine with
#   usb1 (USB 2 root hub, 4 ports): 1-1 bridge with disk sdb (sg1, partition sdb1);
#       1-2 a 4-port hub: 1-2.1 bridge with disk sdc (sg2), 1-2.3 a USB 1.1 keyboard,
#       1-2.4 a bridge with no drive; 1-4 a device that is no disk
#   usb2 (USB 3 root hub, 2 ports): 2-1 bridge with disk sdd (sg3)
#   usb3 (full-speed-only root hub): 3-1 a device
#   a SATA controller with disk sda (sg0, partitions sda1 sda2), an NVMe disk, loop0, and dm-0
#   built on sda2.
# Only the files the tool reads are made. Run it after changing it and commit the tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/station-a
rm -rf "$root"
mkdir -p "$root"
cd "$root"

attr() { mkdir -p "$1"; printf '%s\n' "$3" >"$1/$2"; }
usbdev() {  # dir busnum devnum vid pid class version speed [maxchild]
    attr "$1" busnum "$2"; attr "$1" devnum "$3"; attr "$1" idVendor "$4"; attr "$1" idProduct "$5"
    attr "$1" bDeviceClass "$6"; attr "$1" version " $7"; attr "$1" speed "$8"
    [ -n "${9:-}" ] && attr "$1" maxchild "$9"
    ln -s "../../../$1" "bus/usb/devices/$(basename "$1")"
}
# scsidisk dir-of-scsi-device hctl block devnum sg sgdev [partitions as name:devnum:number...]
scsidisk() {
    local d=$1 block=$2 dev=$3 sg=$4 sgdev=$5
    shift 5
    mkdir -p "$d/block/$block" "$d/scsi_generic/$sg"
    attr "$d" scsi_level 7
    attr "$d/block/$block" dev "$dev"
    ln -s "../../../$(basename "$d")" "$d/block/$block/device"
    attr "$d/scsi_generic/$sg" dev "$sgdev"
    ln -s "../../../$(basename "$d")" "$d/scsi_generic/$sg/device"
    ln -s "../$d/block/$block" "block/$block"
    ln -s "../../$d/block/$block" "class/block/$block"
    ln -s "../../$d/scsi_generic/$sg" "class/scsi_generic/$sg"
    ln -s "../../$d/block/$block" "dev/block/$dev"
    for p in "$@"; do
        IFS=: read -r name maj min num <<<"$p"
        attr "$d/block/$block/$name" dev "$maj:$min"
        attr "$d/block/$block/$name" partition "$num"
        ln -s "../../$d/block/$block/$name" "class/block/$name"
        ln -s "../../$d/block/$block/$name" "dev/block/$maj:$min"
    done
}
pci() { attr "$1" vendor "$2"; attr "$1" device "$3"; attr "$1" class "$4"; }

mkdir -p bus/usb/devices block class/block class/scsi_generic class/nvme dev/block
P=devices/pci0000:00
X=$P/0000:00:14.0
pci "$X" 0x1f0e 0x0030 0x0c0330
usbdev "$X/usb1" 1 1 1d6b 0002 09 2.00 480 4
mkdir -p "$X/usb1/1-0:1.0"
attr "$X/usb1/1-0:1.0" bInterfaceClass 09
ln -s "../../../$X/usb1/1-0:1.0" "bus/usb/devices/1-0:1.0"
usbdev "$X/usb1/1-1" 1 2 f0e1 0a01 00 2.10 480
scsidisk "$X/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0" sdb 8:16 sg1 21:1 sdb1:8:17:1
usbdev "$X/usb1/1-2" 1 3 f0e1 0b04 09 2.10 480 4
usbdev "$X/usb1/1-2/1-2.1" 1 4 f0e1 0a02 00 2.10 480
scsidisk "$X/usb1/1-2/1-2.1/1-2.1:1.0/host7/target7:0:0/7:0:0:0" sdc 8:32 sg2 21:2
usbdev "$X/usb1/1-2/1-2.3" 1 5 f0e1 0c01 00 1.10 12
usbdev "$X/usb1/1-2/1-2.4" 1 6 f0e1 0a01 00 2.10 480
usbdev "$X/usb1/1-4" 1 7 f0e1 0d01 00 2.00 480
usbdev "$X/usb2" 2 1 1d6b 0003 09 3.00 5000 2
usbdev "$X/usb2/2-1" 2 2 f0e1 0a03 00 3.20 5000
scsidisk "$X/usb2/2-1/2-1:1.0/host8/target8:0:0/8:0:0:0" sdd 8:48 sg3 21:3
O=$P/0000:00:1a.0
pci "$O" 0x1f0e 0x0031 0x0c0310
usbdev "$O/usb3" 3 1 1d6b 0001 09 1.10 12 2
usbdev "$O/usb3/3-1" 3 2 f0e1 0c02 00 1.10 12
S=$P/0000:00:17.0
pci "$S" 0x1f0e 0x0040 0x010601
scsidisk "$S/ata1/host0/target0:0:0/0:0:0:0" sda 8:0 sg0 21:0 sda1:8:1:1 sda2:8:2:2
N=$P/0000:00:1d.0
pci "$N" 0x1f0e 0x0050 0x010802
mkdir -p "$N/nvme/nvme0/nvme0n1"
attr "$N/nvme/nvme0/nvme0n1" dev 259:0
ln -s ../../nvme0 "$N/nvme/nvme0/nvme0n1/device"
ln -s ../../../../../class/nvme "$N/nvme/nvme0/subsystem"
ln -s "../../$N/nvme/nvme0" class/nvme/nvme0
ln -s "../$N/nvme/nvme0/nvme0n1" block/nvme0n1
ln -s "../../$N/nvme/nvme0/nvme0n1" class/block/nvme0n1
ln -s "../../$N/nvme/nvme0/nvme0n1" dev/block/259:0
V=devices/virtual/block
attr "$V/loop0" dev 7:0
attr "$V/dm-0" dev 253:0
mkdir -p "$V/dm-0/slaves"
ln -s "../../../../../$S/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2" "$V/dm-0/slaves/sda2"
for b in loop0 dm-0; do
    ln -s "../$V/$b" "block/$b"
    ln -s "../../$V/$b" "class/block/$b"
done
ln -s "../../$V/loop0" dev/block/7:0
ln -s "../../$V/dm-0" dev/block/253:0
