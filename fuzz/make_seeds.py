#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/seeds/<target>/ from the telegram
corpus, the simulator's scenario and key files and the test fixtures. Run after changing them."""
import json
import pathlib
import re
import shutil

root = pathlib.Path(__file__).resolve().parent.parent
seeds = root / "fuzz" / "seeds"
telegrams = sorted((root / "tests/mbuslink/telegrams/frames").glob("*.hex"))


def frame_bytes(path):
    return bytes(int(h, 16) for h in re.findall(r"[0-9A-Fa-f]{2}", path.read_text()))


def long_frame_parts(raw):
    """control, CI and data of a long frame, or None."""
    if len(raw) < 9 or raw[0] != 0x68 or raw[3] != 0x68:
        return None
    length = raw[1]
    return raw[4], raw[6], raw[7:4 + length]


def write(target, name, data):
    folder = seeds / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


shutil.rmtree(seeds, ignore_errors=True)
frames = [(p.stem, frame_bytes(p)) for p in telegrams]
for name, raw in frames:
    write("fuzz_mbusframe", name, raw)
    write("fuzz_framelog", name, raw)
    write("fuzz_reassembly", name, bytes([0]) + raw + raw)
    write("fuzz_reassembly", name + "-split", bytes([3, 1, 2, 5]) + raw)
    parts = long_frame_parts(raw)
    if parts:
        control, ci, data = parts
        write("fuzz_mbusdecode", name, bytes([ci]) + data)
        segment = bytes([min(255, len(data) + 2), control, ci]) + data
        write("fuzz_gatewayreplies", name, segment)
        write("fuzz_gatewayreplies", name + "-chain", segment * 3)

# Encrypted replies that fuzz_mbusdecode opens with its key 00 01 .. 0F: the published mode-5
# telegram of the decoder's tests, and a gateway's container of a water meter (ABC 50010001,
# access number 7) with the volume record 04 13 D2 04 00 00, encrypted with that key.
control, ci, data = long_frame_parts(frame_bytes(root / "tests/mbusdecode/frames/amb8426-mode5.hex"))
write("fuzz_mbusdecode", "mode5-published", bytes([ci]) + data)
write("fuzz_mbusdecode", "container", bytes.fromhex(
    "72" "010001504304010707000000" "0DFD3B10" "5B4BC4886CA1B717F344597ACC03CD5B" "01FD71C4"))

# Key-writing commands: slot, then the key text.
write("fuzz_framelog", "setkey", bytes([8, 0]) + b"00112233445566778899AABBCCDDEEFF")
write("fuzz_framelog", "setkey-short", bytes([70, 0]) + b"k")

write("fuzz_settings", "complete", json.dumps({
    "language": "de", "theme": 1, "lastProject": "/home/user/a.pro", "interByteTimeout": -1,
    "readTimeout": 700, "readTimeoutMultiplier": 0, "writeTimeout": 300, "writeTimeoutMultiplier": 0}, indent=4))
write("fuzz_settings", "mistyped", '{"language": 5, "readTimeout": "900", "theme": 1e300, "writeTimeout": 400.5}')

key = "00112233445566778899aabbccddeeff"
write("fuzz_setupfile", "setup", json.dumps({
    "name": "Building", "description": "two channels",
    "keystore": {"defaultKeys": {"1091": key}, "deviceKeys": {"4686114739832": key.upper()},
                 "idKeys": {"305419896": key}},
    "projects": [{"name": "line 1", "description": "", "uuid": "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                  "mbus": {"device": "/dev/ttyUSB0", "baudrate": 2400,
                           "filter": {"search": "", "keyFilterMode": 0, "whiteListFilterMode": 0,
                                      "transmissionFilterMode": 0},
                           "gateways": [{"name": "gw", "secondaryAddress": "3891111186455090808",
                                         "primaryAddress": {"dirty": False, "value": "1", "backup": "1"},
                                         "meters": []}]}}]}, indent=4))
write("fuzz_setupfile", "bad-keys", '{"keystore": {"idKeys": {"x": 5, "-1": "' + key + '", "99999999999": "zz"}}}')

for csv in [root / "sim/scenarios/default-keys.csv", *sorted((root / "tests/project/data").glob("*.csv"))]:
    write("fuzz_keyfile", csv.name, csv.read_bytes())

for n, text in enumerate(["36 00 01 02 12 34 56 78", "3600010212345678", "36 00 01 02 12 34 56 7",
                          " abc ", "1234 5678", "0011 2233 4455 6677 8899 AABB CCDD EEFF", "Ä\u00a0b c"]):
    write("fuzz_addresstext", f"text-{n}", text)

write("fuzz_simscenario", "default", (root / "sim/scenarios/default.json").read_bytes())
write("fuzz_simscenario", "small", json.dumps({"seed": 3, "gateways": [{"id": "31400101", "firmware": "1.5.3"}],
                                                "meters": [], "links": []}))
