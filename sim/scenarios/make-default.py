#!/usr/bin/env python3
"""Writes default.json and default-keys.csv, the simulator's built-in scenario: a small
building with three gateways and 45 water, heat and heat-cost meters. Deterministic."""
import json
import random
import os

rnd = random.Random(4711)
here = os.path.dirname(os.path.abspath(__file__))


def bcd(value, nbytes):
    digits = str(value).rjust(nbytes * 2, "0")[-nbytes * 2:]
    return "".join(digits[i:i + 2] for i in range(len(digits) - 2, -2, -2))


gateways = [
    {"id": "31400101", "version": 1, "firmware": "1.4.2", "mode": "S",
     "rssi": False, "age": False, "primaryAddress": 1, "floors": [0, 1]},
    {"id": "31400102", "version": 2, "firmware": "1.5.3", "mode": "C&T",
     "rssi": True, "age": False, "primaryAddress": 2, "floors": [1, 2]},
    {"id": "31400103", "version": 3, "firmware": "1.10.1", "mode": "C&T",
     "rssi": True, "age": True, "primaryAddress": 3, "floors": [2, 3]},
]

meters = []
keys = []
kinds = [
    # manufacturer, medium, mode, interval range
    ("ABC", 0x07, "T", (60, 240)),    # water
    ("DEF", 0x04, "C", (90, 300)),    # heat
    ("GHJ", 0x08, "S", (120, 480)),   # heat-cost allocators
]
serial = 0
for floor in range(4):
    for flat in range(1, 5):
        for k, (man, medium, mode, (lo, hi)) in enumerate(kinds):
            if k == 0 and flat == 4 and floor < 3:
                continue  # one flat per floor shares a water meter
            serial += 1
            mid = "%d%d%02d%04d" % (5 + k, floor, flat, serial)
            if medium == 0x07:
                records = "046D" + "00" * 2 + "2C21" + "0C13" + bcd(rnd.randint(1000, 999999), 4)
            elif medium == 0x04:
                records = ("0C06" + bcd(rnd.randint(100, 99999), 4) + "0C13" + bcd(rnd.randint(1000, 999999), 4)
                           + "0A5B" + bcd(rnd.randint(40, 70), 2) + "0A5F" + bcd(rnd.randint(25, 45), 2))
            else:
                records = "0B6E" + bcd(rnd.randint(0, 9999), 3) + "426C" + "BF2C"
            m = {"id": mid, "manufacturer": man, "version": 1 + k, "medium": medium, "mode": mode,
                 "interval": rnd.randrange(lo, hi, 15), "records": records}
            if serial % 4 == 1:
                key = "".join("%02X" % rnd.randrange(256) for _ in range(16))
                m["encrypted"] = True
                m["key"] = key
                keys.append("%s;%s;%s" % (man, mid, key))
            heard = []
            for g in gateways:
                f0, f1 = g["floors"]
                dist = 0 if f0 <= floor <= f1 else min(abs(floor - f0), abs(floor - f1))
                if dist > 1:
                    continue
                rssi = -58 - 14 * dist - rnd.randint(0, 18)
                heard.append({"gateway": g["id"], "rssi": rssi})
            m["heardBy"] = heard
            meters.append(m)

by_id = {m["id"]: m for m in meters}
encrypted = [m for m in meters if m.get("encrypted")]
plain = [m for m in meters if not m.get("encrypted")]


def entry(m, key=None):
    e = {"id": m["id"]}
    if key:
        e["key"] = key
    return e


def hears(g, m, mode_ok):
    return any(h["gateway"] == g["id"] for h in m["heardBy"]) and mode_ok


# Some meters are already whitelisted: plain and encrypted with their key, and one with a
# wrong key (its gateway forwards only the encrypted container).
g0 = [m for m in meters if m["mode"] == "S" and hears(gateways[0], m, True)]
g1 = [m for m in meters if m["mode"] in "CT" and hears(gateways[1], m, True)]
g2 = [m for m in meters if m["mode"] in "CT" and hears(gateways[2], m, True)]
gateways[0]["whitelist"] = [entry(m, m.get("key")) for m in g0[:2]]
enc1 = [m for m in g1 if m.get("encrypted")]
pl1 = [m for m in g1 if not m.get("encrypted")]
gateways[1]["whitelist"] = [entry(m) for m in pl1[:3]] + [entry(enc1[0], enc1[0]["key"])] + \
    [entry(enc1[1], "000102030405060708090A0B0C0D0E0F")]
pl2 = [m for m in g2 if not m.get("encrypted") and m["id"] not in [e["id"] for e in gateways[1]["whitelist"]]]
enc2 = [m for m in g2 if m.get("encrypted") and m["id"] not in [e["id"] for e in gateways[1]["whitelist"]]]
gateways[2]["whitelist"] = [entry(m) for m in pl2[:2]] + [entry(enc2[0])]

for g in gateways:
    del g["floors"]

scenario = {
    "description": "Built-in scenario: a small building, three gateways (firmware 1.4.2, 1.5.3, 1.10.1), "
                   "water (T), heat (C) and heat-cost (S) meters with overlapping reception. Keys of the "
                   "encrypted meters: default-keys.csv. Gateway 31400102 holds a wrong key for one meter.",
    "seed": 1,
    "warmupSeconds": 600,
    "gateways": gateways,
    "meters": meters,
}
with open(os.path.join(here, "default.json"), "w") as f:
    json.dump(scenario, f, indent=1)
    f.write("\n")
with open(os.path.join(here, "default-keys.csv"), "w") as f:
    f.write("\n".join(keys) + "\n")
print(len(meters), "meters,", len(keys), "keys")
