"""Word error rate and chrF, the figures the demo models are judged by."""

import re
import unicodedata
from collections import Counter

_WORD = re.compile(r"[^\W_]+(?:['’][^\W_]+)*")


def words(text):
    """Lower-cased words without punctuation or accents: 'Sécurité,' -> 'securite'."""
    folded = unicodedata.normalize("NFKD", text.lower())
    folded = "".join(c for c in folded if not unicodedata.combining(c))
    return _WORD.findall(folded)


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        cur = [i]
        for j, y in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x != y)))
        prev = cur
    return prev[-1]


def wer(pairs):
    """pairs of (reference, hypothesis) texts -> word error rate over all of them."""
    errors = total = 0
    for ref, hyp in pairs:
        r, h = words(ref), words(hyp)
        errors += edit_distance(r, h)
        total += len(r)
    return errors / max(total, 1)


def chrf(pairs, n=6, beta=2.0):
    """Corpus chrF (character n-grams up to 6, recall weighted twice), 0..100."""
    match = [0] * n
    hyp_total = [0] * n
    ref_total = [0] * n
    for ref, hyp in pairs:
        r, h = ref.replace(" ", ""), hyp.replace(" ", "")
        for k in range(1, n + 1):
            rc = Counter(r[i:i + k] for i in range(len(r) - k + 1))
            hc = Counter(h[i:i + k] for i in range(len(h) - k + 1))
            match[k - 1] += sum((rc & hc).values())
            hyp_total[k - 1] += sum(hc.values())
            ref_total[k - 1] += sum(rc.values())
    precision = sum(m / t for m, t in zip(match, hyp_total) if t) / n
    recall = sum(m / t for m, t in zip(match, ref_total) if t) / n
    if precision + recall == 0:
        return 0.0
    b2 = beta * beta
    return 100 * (1 + b2) * precision * recall / (b2 * precision + recall)
