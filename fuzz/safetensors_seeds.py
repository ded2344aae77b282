#!/usr/bin/python3
"""Writes a few small safetensors files into the folder given, as seeds for fuzz_safetensors."""

import json
import os
import struct
import sys


def write(path, tensors, metadata=None):
    header = {}
    data = b""
    for name, (dtype, shape, payload) in tensors.items():
        header[name] = {"dtype": dtype, "shape": shape,
                        "data_offsets": [len(data), len(data) + len(payload)]}
        data += payload
    if metadata is not None:
        header["__metadata__"] = metadata
    text = json.dumps(header).encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "mixed.safetensors"), {
        "model.w": ("F32", [2, 3], struct.pack("<6f", *range(6))),
        "model.h": ("F16", [4], struct.pack("<4H", 0x3C00, 0xBC00, 0x7BFF, 0x0001)),
        "model.b": ("BF16", [2, 1], struct.pack("<2H", 0x3F80, 0xC000)),
        "ids": ("I64", [2], struct.pack("<2q", -1, 5)),
        "flag": ("BOOL", [], b"\x01"),
    }, {"format": "pt"})
    write(os.path.join(out, "empty.safetensors"), {"z": ("F32", [0, 4], b"")})


if __name__ == "__main__":
    main()
