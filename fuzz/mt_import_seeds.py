#!/usr/bin/python3
"""Seeds for fuzz_mt_import, written into the folder given. The first byte of an input picks
the reader (0: state-dict pickle, 1: torch.save archive, 2: Marian config.json)."""

import io
import os
import struct
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECKPOINT = os.path.join(ROOT, "tests", "engine", "mt_import", "data", "marian-tiny")


def s(text):
    raw = text.encode()
    return b"X" + struct.pack("<I", len(raw)) + raw


def i(n):
    return b"J" + struct.pack("<i", n)


def tensor(key, elements, size, storage=b"FloatStorage", legacy=False):
    stride = []
    step = 1
    for d in reversed(size):
        stride.insert(0, step)
        step *= d
    return (b"ctorch._utils\n_rebuild_tensor_v2\n(" + b"(" + s("storage") +
            b"ctorch\n" + storage + b"\n" + s(key) + s("cpu") + i(elements) + (b"N" if legacy else b"") + b"tQ" + i(0) +
            b"(" + b"".join(i(d) for d in size) + b"t(" + b"".join(i(d) for d in stride) +
            b"t\x89ccollections\nOrderedDict\n)Rq\x01tR")


def small_pickle(legacy=False):
    return (b"\x80\x02ccollections\nOrderedDict\n)Rq\x00(" + s("a") +
            tensor("0", 6, [2, 3], legacy=legacy) + s("b") +
            tensor("1", 2, [1, 2], b"HalfStorage", legacy) + b"u}" + s("x") + i(1) + b"sb.")


def small_legacy():
    """torch.save's format from before PyTorch 1.6: magic, protocol, machine, state dict, the
    storage keys, then each storage as an element count and its bytes."""
    magic = b"\x80\x02\x8a\x0a\x6c\xfc\x9c\x46\xf9\x20\x6a\xa8\x50\x19."
    protocol = b"\x80\x02M\xe9\x03."
    machine = b"\x80\x02}(" + s("protocol_version") + b"M\xe9\x03" + s("little_endian") + b"\x88u."
    keys = b"\x80\x02](" + s("0") + s("1") + b"e."
    storages = struct.pack("<q", 6) + b"\0" * 24 + struct.pack("<q", 2) + b"\0" * 4
    return magic + protocol + machine + small_pickle(True) + keys + storages


def small_zip():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr("archive/data.pkl", small_pickle())
        z.writestr("archive/data/0", b"\0" * 24)
        z.writestr("archive/data/1", b"\0" * 4)
        z.writestr("archive/version", b"3\n")
    return out.getvalue()


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    with zipfile.ZipFile(os.path.join(CHECKPOINT, "pytorch_model.bin")) as z:
        real_pickle = z.read(next(n for n in z.namelist() if n.endswith("data.pkl")))
    seeds = {
        "pickle-small": b"\0" + small_pickle(),
        "pickle-real": b"\0" + real_pickle,
        "zip-small": b"\1" + small_zip(),
        "legacy-small": b"\1" + small_legacy(),
        "config": b"\2" + open(os.path.join(CHECKPOINT, "config.json"), "rb").read(),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
