#!/usr/bin/python3
"""Checks of the synthetic traffic generator and the BPE vocabulary of the demo models:
seeds reproduce, held-out texts never occur in the training split, Russian number agreement,
and the BPE round trip on Latin, Cyrillic and digits. Exits 1 on the first failure."""

import os
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "corpus"))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo"))
import vhf_traffic  # noqa: E402
from bpe import Bpe  # noqa: E402


def check(condition, what):
    if not condition:
        print("FAIL: " + what)
        sys.exit(1)


def main():
    a = [m.text("en") for m in vhf_traffic.messages(5, 300, "train")]
    b = [m.text("en") for m in vhf_traffic.messages(5, 300, "train")]
    check(a == b, "the same seed gives the same messages")

    train = vhf_traffic.messages(1, 3000, "train")
    held = vhf_traffic.messages(2, 400, "heldout")
    train_texts = {m.text("en") for m in train}
    leaked = [m.text("en") for m in held if m.key and m.text("en") in train_texts]
    check(not leaked, "held-out messages with names or numbers are not in training: %r" % leaked[:2])
    check(all(m.held_out() for m in held if m.key), "every keyed held-out message is held out")
    check(any(m.kind == "mayday" for m in held) and any(m.side == "skipper" for m in held),
          "the held-out split has Mayday calls and Russian replies")
    for m in train[:500]:
        for s in m.sentences:
            check("{" not in s.en + s.ru + s.say_en + s.say_ru, "no unfilled slot in " + s.en)

    forms = ("узел", "узла", "узлов")
    cases = {1: "узел", 2: "узла", 4: "узла", 5: "узлов", 11: "узлов", 12: "узлов", 21: "узел",
             22: "узла", 25: "узлов", 111: "узлов", 2.5: "узла"}
    for n, want in cases.items():
        check(vhf_traffic.ru_plural(n, *forms) == want, "%s %s" % (n, want))

    texts = [" " + m.text(m.spoken_lang) for m in train[:600]]
    bpe = Bpe.train(texts, 600)
    for t in texts[:50] + [" Мэйдэй, 238123456. Sécurité!", " ёж\n"]:
        check(bpe.decode(bpe.encode(t)) == t, "BPE round trip of %r" % t)
    check(bpe.tokens[220] == b" " and len(bpe) == 600, "GPT-2 byte order, requested size")
    print("corpus checks passed")


if __name__ == "__main__":
    main()
