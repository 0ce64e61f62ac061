#!/usr/bin/env python3
"""The anchor of bench_publish: a logging loop in pyserial that publishes each reading with
paho-mqtt, as pmeter-cli log --publish does.

Usage: bench_publish.py <device> <broker port> <seconds> <file>. Each reading opens the port,
resets its input, writes 0x00, reads the 9-byte reply and closes it; the record goes to the file,
then one JSON message to bench/anchor/reading (QoS 1) on a local broker; then a pause of 1 ms.
Prints the readings per second the loop took; exits non-zero when a reply came back short or a
message was not acknowledged.
"""
import json
import sys
import time

import paho.mqtt.client as mqtt

from bench_exchange import exchange  # the same exchange as the exchange benchmark's anchor


def main():
    device, broker_port, seconds, path = (sys.argv[1], int(sys.argv[2]), float(sys.argv[3]),
                                          sys.argv[4])
    client = mqtt.Client(client_id="bench-anchor", clean_session=True)
    client.connect("127.0.0.1", broker_port)
    client.loop_start()
    readings = 0
    last = None
    with open(path, "wb", buffering=0) as log:
        start = time.perf_counter()
        while time.perf_counter() - start < seconds:
            reply = exchange(device)
            if len(reply) != 9:
                sys.exit("short reply from " + device)
            readings += 1
            value = reply[:5].decode("cp1251").replace(" ", "")
            unit = reply[5:].rstrip(b"\x00").decode("cp1251")
            now = time.strftime("%H:%M:%S")
            log.write(("%d\t%s\t%s\t%s\t\r\n" % (readings, value, unit, now)).encode("cp1251"))
            message = {"number": readings, "value": float(value.replace(",", ".")),
                       "unit": unit, "text": value, "time": now, "port": device}
            last = client.publish("bench/anchor/reading", json.dumps(message), qos=1)
            time.sleep(0.001)
        elapsed = time.perf_counter() - start
    if last is not None:
        last.wait_for_publish(10)
    client.loop_stop()
    client.disconnect()
    if last is None or not last.is_published():
        sys.exit("the last message was not acknowledged")
    print("%.3f" % (readings / elapsed))


if __name__ == "__main__":
    main()
