#!/usr/bin/env python3
"""Writes the sysfs "descriptors" file of the logitech-ptz tree: a USB device descriptor and
one configuration whose video-control interface lists a camera terminal, a processing unit,
a first extension unit of another code and Logitech's extension unit
{FFE52D21-8030-4E2C-82D9-F587D00540BD} as unit 9, then a video-streaming interface. Laid out
after the USB 2.0 and UVC 1.1 descriptor tables; not taken from a device."""
import struct
import sys
import uuid


def ext_unit(unit_id, code):
    body = struct.pack("<BBB", 0x24, 0x06, unit_id) + uuid.UUID(code).bytes_le
    body += struct.pack("<BBBB", 4, 1, 3, 3) + bytes([0x1f, 0x00, 0x00]) + bytes([0])
    return bytes([len(body) + 1]) + body


device = struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, 0xEF, 0x02, 0x01, 64, 0x046D, 0x0853, 0x0100, 1, 2, 0, 1)
vc_if = struct.pack("<BBBBBBBBB", 9, 4, 0, 0, 1, 0x0E, 0x01, 0x00, 0)
camera = struct.pack("<BBBBHBBHHHB", 18, 0x24, 0x02, 1, 0x0201, 0, 0, 0, 0, 0, 3) + bytes([0x00, 0x0A, 0x00])
processing = struct.pack("<BBBBBHB", 11, 0x24, 0x05, 2, 1, 0, 2) + bytes([0x5B, 0x17, 0])
xu_other = ext_unit(6, "{63610682-5070-49ab-b8cc-b3855e8d221d}")
xu_logitech = ext_unit(9, "{FFE52D21-8030-4E2C-82D9-F587D00540BD}")
output = struct.pack("<BBBBHBBB", 9, 0x24, 0x03, 3, 0x0101, 0, 9, 0)
units = camera + processing + xu_other + xu_logitech + output
vc_header = struct.pack("<BBBHHIBB", 13, 0x24, 0x01, 0x0110, 13 + len(units), 48000000, 1, 1)
iad = struct.pack("<BBBBBBBB", 8, 0x0B, 0, 2, 0x0E, 0x03, 0, 2)
vs_if = struct.pack("<BBBBBBBBB", 9, 4, 1, 0, 0, 0x0E, 0x02, 0x00, 0)
body = iad + vc_if + vc_header + units + vs_if
config = struct.pack("<BBHBBBBB", 9, 2, 9 + len(body), 2, 1, 0, 0x80, 250) + body

with open(sys.argv[1], "wb") as out:
    out.write(device + config)
