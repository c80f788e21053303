#!/usr/bin/env python3
"""Plays a recorded PC303 monitor on a pseudo-terminal, for the try-out's data hub.

Usage: play-pc303.py RECORDING LINK

Opens a pseudo-terminal, points LINK (a path the client's install value "DataHubSerialPorts"
names) at it, and writes RECORDING (tests/data/datahub/pc303_stream.bin) once a second while the
port is read at the monitor's 921600 baud, as a monitor sends only at its own rate. Each round
after the first carries an SpO2 packet of its own (94 to 99 %, pulse 66 to 78) after the
recording, so the served readings move. Ends on SIGTERM or SIGINT, removing LINK.
"""
import os
import signal
import sys
import termios
import time


def crc8_maxim(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def spo2_packet(spo2, pulse):
    packet = bytes([0xAA, 0x55, 0x53, 0x07, 0x01, spo2, pulse & 0xFF, pulse >> 8, 25, 0x00])
    return packet + bytes([crc8_maxim(packet)])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    recording, link = sys.argv[1], sys.argv[2]
    with open(recording, "rb") as f:
        stream = f.read()
    master, slave = os.openpty()
    os.set_blocking(master, False)
    name = os.ttyname(slave)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(name, link)

    def end(*_):
        if os.path.islink(link) and os.readlink(link) == name:
            os.unlink(link)
        sys.exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    round_ = 0
    while True:
        try:
            speed = termios.tcgetattr(slave)[4]
        except termios.error:
            speed = None
        if speed == termios.B921600:
            chunk = stream
            if round_ > 0:
                chunk += spo2_packet(94 + round_ % 6, 66 + (round_ * 5) % 13)
            try:
                os.write(master, chunk)
            except BlockingIOError:
                pass  # nobody reads: a monitor's bytes are lost too
            round_ += 1
        time.sleep(1)


if __name__ == "__main__":
    main()
