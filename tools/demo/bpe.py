"""A byte-level BPE vocabulary of our own, laid out like Whisper's ordinary tokens.

Ids 0..255 are the single bytes in GPT-2's byte order (so " " is id 220), then one id per
learned merge, in the order learned. Text is first cut into chunks the way GPT-2 does it (a
word with its leading space, a run of digits, a run of punctuation, white space), and merges
never cross a chunk boundary.

    bpe = Bpe.train(texts, size=2000)
    ids = bpe.encode("Mayday, Mayday, Mayday.")
    bpe.decode(ids) == "Mayday, Mayday, Mayday."
    bpe.save(path); Bpe.load(path)
"""

import collections
import json
import re

CHUNK = re.compile(r" ?[^\W\d_]+| ?\d+| ?(?:[^\s\w]|_)+|\s+(?!\S)|\s+")


def gpt2_byte_order():
    first = list(range(0x21, 0x7F)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    return first + [b for b in range(256) if b not in first]


BYTE_ORDER = gpt2_byte_order()
BYTE_TO_ID = {b: i for i, b in enumerate(BYTE_ORDER)}


def chunks(text):
    return CHUNK.findall(text)


class Bpe:
    def __init__(self, merges):
        self.merges = [tuple(m) for m in merges]
        self.rank = {m: i for i, m in enumerate(self.merges)}
        self.tokens = [bytes([b]) for b in BYTE_ORDER]
        for a, b in self.merges:
            self.tokens.append(self.tokens[a] + self.tokens[b])
        self._cache = {}

    def __len__(self):
        return len(self.tokens)

    @classmethod
    def train(cls, texts, size):
        counts = collections.Counter()
        for t in texts:
            counts.update(chunks(t))
        words = [[BYTE_TO_ID[b] for b in w.encode("utf-8")] for w in counts]
        freq = list(counts.values())
        merges = []
        while 256 + len(merges) < size:
            pairs = collections.Counter()
            for w, f in zip(words, freq):
                for p in zip(w, w[1:]):
                    pairs[p] += f
            if not pairs:
                break
            # Ties broken by the pair itself, so training is deterministic.
            best = max(pairs.items(), key=lambda kv: (kv[1], -kv[0][0], -kv[0][1]))[0]
            new = 256 + len(merges)
            merges.append(best)
            for i, w in enumerate(words):
                if len(w) < 2:
                    continue
                out, j = [], 0
                while j < len(w):
                    if j + 1 < len(w) and w[j] == best[0] and w[j + 1] == best[1]:
                        out.append(new)
                        j += 2
                    else:
                        out.append(w[j])
                        j += 1
                words[i] = out
        return cls(merges)

    def _encode_chunk(self, chunk):
        hit = self._cache.get(chunk)
        if hit is not None:
            return hit
        w = [BYTE_TO_ID[b] for b in chunk.encode("utf-8")]
        while len(w) > 1:
            ranked = [(self.rank.get(p, 1 << 30), k) for k, p in enumerate(zip(w, w[1:]))]
            r, k = min(ranked)
            if r == 1 << 30:
                break
            w = w[:k] + [256 + r] + w[k + 2:]
        self._cache[chunk] = w
        return w

    def encode(self, text):
        out = []
        for c in chunks(text):
            out += self._encode_chunk(c)
        return out

    def decode(self, ids):
        return b"".join(self.tokens[i] for i in ids).decode("utf-8", errors="replace")

    def save(self, path):
        with open(path, "w") as f:
            json.dump({"merges": [list(m) for m in self.merges]}, f)

    @classmethod
    def load(cls, path):
        with open(path) as f:
            return cls(json.load(f)["merges"])
