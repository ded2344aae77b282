#!/usr/bin/python3
"""Seeds for fuzz_whisper_import_text from a folder written by tools/whisper/make_hf_model.py:
each file prefixed with the byte that selects its parser (see the fuzz target)."""

import os
import sys


def main():
    folder, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)

    def read(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    seeds = {
        "config": b"\x06" + read("config.json"),
        "vocab": b"\x07" + read("vocab.json") + b"\0" + read("added_tokens.json")[:3000] + b"}",
        "tokenizer": b"\x08" + read("tokenizer.json")[:6000],
        "generation": b"\x09" + read("generation_config.json"),
        "preprocessor": b"\x0a" + read("preprocessor_config.json"),
        "import": b"\x0b" + read("config.json"),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
