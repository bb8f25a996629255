# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Publishes MQTT messages with paho-mqtt, as a Python program of a user would: each TOPIC PAYLOAD
pair in order at QoS 1 (each acknowledged by the broker before the next), --retain to keep them,
--times N to send the list N times, --qos0 to send at QoS 0 as fast as the client can.
    paho_publish.py PORT [--retain] [--times N] [--qos0] TOPIC PAYLOAD [TOPIC PAYLOAD ...]"""
import sys

import paho.mqtt.client as mqtt


def main():
    args = sys.argv[1:]
    port = int(args.pop(0))
    retain, times, qos = False, 1, 1
    while args and args[0].startswith('--'):
        option = args.pop(0)
        if option == '--retain':
            retain = True
        elif option == '--times':
            times = int(args.pop(0))
        elif option == '--qos0':
            qos = 0
    pairs = list(zip(args[0::2], args[1::2]))
    client = mqtt.Client(protocol=mqtt.MQTTv311)
    client.connect('127.0.0.1', port, 30)
    client.loop_start()
    last = None
    for _ in range(times):
        for topic, payload in pairs:
            last = client.publish(topic, payload, qos=qos, retain=retain)
            if qos == 1:
                last.wait_for_publish(10)
    if last is not None:
        last.wait_for_publish(10)
    client.disconnect()
    client.loop_stop()
    return 0


if __name__ == '__main__':
    sys.exit(main())
