#!/usr/bin/env python3
"""The anchor of bench_exchange: the same reading exchange with pyserial.

Usage: bench_exchange.py <device> <count>. Each exchange opens the port, resets its input, writes
0x00, reads the 9-byte reply and closes it, as the program does. Prints the seconds the loop
took; exits non-zero when a reply came back short.
"""
import sys
import time

import serial


def exchange(device):
    """One reading exchange; returns the reply's bytes."""
    port = serial.Serial(device, 19200, bytesize=serial.EIGHTBITS, parity=serial.PARITY_NONE,
                         stopbits=serial.STOPBITS_ONE, timeout=5.45, inter_byte_timeout=0.05,
                         write_timeout=0.13, xonxoff=False, rtscts=False, dsrdtr=False,
                         exclusive=True)
    try:
        port.reset_input_buffer()
        port.write(b"\x00")
        return port.read(9)
    finally:
        port.close()


def main():
    device, count = sys.argv[1], int(sys.argv[2])
    if len(exchange(device)) != 9:  # warm-up, outside the timed loop
        sys.exit("no reply from " + device)
    start = time.perf_counter()
    short = sum(1 for _ in range(count) if len(exchange(device)) != 9)
    elapsed = time.perf_counter() - start
    if short:
        sys.exit("%d short replies" % short)
    print("%.6f" % elapsed)


if __name__ == "__main__":
    main()
