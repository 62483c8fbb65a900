#!/usr/bin/python3
# Other HID devices beside the Tavlos in the real-kernel guest: COUNT mice made
# through /dev/uhid, each with a hidraw node of its own, kept until killed.
#   uhid_devices.py COUNT
import os
import signal
import struct
import sys

UHID_CREATE2 = 11
# A boot mouse: three buttons, X and Y.
MOUSE = bytes([0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
               0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01,
               0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
               0xC0, 0xC0])

devices = []
for i in range(int(sys.argv[1])):
    fd = os.open("/dev/uhid", os.O_RDWR)
    event = struct.pack("<I128s64s64sHHIIII4096s", UHID_CREATE2, b"Mouse %d" % i, b"uhid-%d" % i, b"M%d" % i,
                        len(MOUSE), 0x03, 0x046D, 0xC077, 1, 0, MOUSE)
    os.write(fd, event)
    devices.append(fd)
print("created", len(devices), flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    signal.pause()
