"""How well the other station understands a reply: the reply as the program speaks it, through
the radio channel of the demo corpus, recognised by a real Whisper model as a stand-in listener.

    intelligibility.py --build build --out /tmp/voice [--models base,small] [--engines espeak,flite,festival]
                       [--conditions clean,10] [--count 150] [--langs en,de,fr,es,it]

The replies are what the program sends: the English of the skipper's replies, quick phrases,
request templates and Mayday calls of the synthetic traffic (tools/corpus), the enter and
leave requests the reply box composes in each radio language, and a few replies with figures
written for each language. Each is rendered by every voice asked for, with and without the
radio reading of figures and call signs (SpokenForm, through build/bin/spoken_form_lines),
passed through the radio channel (clean and with noise at the SNRs asked for) and recognised
with the listener's language given, greedy.

Reported per voice, language and condition: the word error rate, and the figure error rate:
the character error rate over the figures and call signs of the reply alone (a wrong digit on
air is worse than a wrong article). Both compare normalised texts in which numbers are digit
sequences and phonetic-alphabet words are letters, so "one five zero", "150" and "1-5-0" agree.

Needs: espeak-ng; flite and festival (with festvox voices) for their rows; a Python with
numpy, scipy, torch and transformers (tools/reference or a venv made with
--system-site-packages over Debian's python3-torch), and the HF_HUB_* variables passed on.
"""

import argparse
import io
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time
import unicodedata
import wave
from pathlib import Path

import numpy as np
from scipy.signal import resample_poly

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "corpus"))
sys.path.insert(0, str(HERE.parent / "demo"))

import radio_channel  # noqa: E402
import vhf_traffic  # noqa: E402
from metrics import edit_distance  # noqa: E402

SR = 16000

# ---------------------------------------------------------------- the replies

FIGURE_REPLIES = {
    "en": [
        "Proceeding to pontoon C, berth 14.", "Switching to channel 72.",
        "We are 3 persons on board.", "Our length is 12.5 metres.",
        "ETA 15:30.", "My position is 43°17.4'N 016°26.2'E.", "Steering 245°.",
        "This is yacht Aurora, callsign 9A4567.", "MMSI 238123456.",
    ],
    "de": [
        "Wir fahren zum Steg C, Liegeplatz 14.", "Wir wechseln auf Kanal 72.",
        "Wir sind 3 Personen an Bord.", "Unsere Länge ist 12,5 Meter.",
        "Ankunft um 15:30.", "Hier ist die Yacht Aurora, Rufzeichen DH4567.",
    ],
    "fr": [
        "Nous allons au ponton C, place 14.", "Nous passons sur le canal 72.",
        "Nous sommes 3 personnes à bord.", "Notre longueur est de 12,5 mètres.",
        "Arrivée à 15:30.", "Ici le voilier Aurora, indicatif F4567.",
    ],
    "es": [
        "Vamos al pantalán C, amarre 14.", "Pasamos al canal 72.",
        "Somos 3 personas a bordo.", "Nuestra eslora es de 12,5 metros.",
        "Llegada a las 15:30.", "Aquí el velero Aurora, indicativo EA4567.",
    ],
    "it": [
        "Andiamo al pontile C, posto 14.", "Passiamo sul canale 72.",
        "Siamo 3 persone a bordo.", "La nostra lunghezza è 12,5 metri.",
        "Arrivo alle 15:30.", "Qui la barca a vela Aurora, nominativo IZ4567.",
    ],
}

REQUEST_FIELDS = [("Marina Frapa", "Scirocco", "9A4BC2"), ("Port Vell", "Aurora", "EA4567"),
                  ("Marina di Portorosa", "Libeccio", "IZ8ABC"), ("Port Camargue", "Mistral", "F4GHJ"),
                  ("Hafen Kiel", "Seestern", "DH7KL3")]


def english_replies(count, seed=7):
    """What the skipper sends in English: replies, quick phrases, requests and Mayday calls."""
    rng = random.Random(seed)
    t = vhf_traffic.Traffic(rng)
    kinds = ["skipper_reply"] * 5 + ["quick_phrase"] * 2 + ["request_template"] * 2 + ["mayday"] * 2
    out, seen = [], set()
    while len(out) < count:
        text = t.message(rng.choice(kinds)).text("en")
        if text not in seen:
            seen.add(text)
            out.append(text)
    return out


def replies(build, lang, count):
    texts = english_replies(count) if lang == "en" else []
    for fields in REQUEST_FIELDS:
        proc = subprocess.run([str(build / "bin/spoken_form_lines"), "--requests", lang, *fields],
                              check=True, capture_output=True, text=True)
        texts += [line.split("\t", 1)[1] for line in proc.stdout.splitlines()
                  if line.startswith(lang + "\t")]
    texts += FIGURE_REPLIES.get(lang, [])
    return texts


def spoken_forms(build, lang, texts):
    proc = subprocess.run([str(build / "bin/spoken_form_lines")], check=True, capture_output=True,
                          text=True, input="".join(f"{lang}\t{t}\n" for t in texts))
    lines = proc.stdout.split("\n")
    return lines[: len(texts)]

# ---------------------------------------------------------------- the voices


def wav_samples(data):
    with wave.open(io.BytesIO(data)) as w:
        rate, raw, width = w.getframerate(), w.readframes(w.getnframes()), w.getsampwidth()
    x = np.frombuffer(raw, dtype="<i2" if width == 2 else "u1").astype(np.float32)
    x = x / 32768.0 if width == 2 else (x - 128) / 128.0
    if rate != SR:
        g = np.gcd(SR, rate)
        x = resample_poly(x, SR // g, rate // g).astype(np.float32)
    return x


def words_per_minute(rate):
    """The program's mapping of its rate setting (0.45 by default) onto espeak's scale."""
    return int(round(min(max(175.0 + (rate - 0.5) * 350.0, 80.0), 450.0)))


class Espeak:
    def __init__(self, voice, rate):
        self.voice, self.rate = voice, rate
        self.name = f"espeak {voice} {rate:g}"

    def render(self, text, lang):
        proc = subprocess.run(["espeak-ng", "-v", self.voice, "-s", str(words_per_minute(self.rate)),
                               "--stdout", text], check=True, capture_output=True)
        return wav_samples(proc.stdout)


class Flite:
    def __init__(self, voice):
        self.voice = voice
        self.name = f"flite {voice}"

    def render(self, text, lang):
        with tempfile.NamedTemporaryFile(suffix=".wav") as f:
            subprocess.run(["flite", "-voice", self.voice, "-t", text, "-o", f.name], check=True,
                           capture_output=True)
            return wav_samples(Path(f.name).read_bytes())


class Festival:
    def __init__(self, voice):
        self.voice = voice
        self.name = f"festival {voice}"

    def render(self, text, lang):
        with tempfile.NamedTemporaryFile(suffix=".wav") as f:
            # Festival's voices read Latin-1; UTF-8 accents give an empty file.
            subprocess.run(["text2wave", "-eval", f"(voice_{self.voice})", "-o", f.name],
                           input=text.encode("latin-1", "replace"), check=True,
                           capture_output=True)
            return wav_samples(Path(f.name).read_bytes())


ESPEAK_VOICES = {  # the program's choice for the language first, then variants worth trying
    # A variant after a language name ("en-gb+f3") is ignored by espeak-ng 1.51: name the
    # voice file's language ("en+f3") for a variant.
    "en": ["en-gb", "en+m3", "en+f3", "en-us", "en-gb-x-rp"],
    "de": ["de", "de+m3"], "fr": ["fr", "fr+m3"], "es": ["es", "es+m3"], "it": ["it", "it+m3"],
}
FLITE_VOICES = {"en": ["slt", "kal16", "rms", "awb"]}
FESTIVAL_VOICES = {"en": ["cmu_us_slt_arctic_hts", "kal_diphone"],
                   "it": ["lp_diphone"]}


def voices_for(lang, engines, rates, only=None):
    if only:
        return [v for v in voices_for(lang, engines, rates) if v.name.split(" ")[1] in only]
    out = []
    if "espeak" in engines:
        for i, v in enumerate(ESPEAK_VOICES.get(lang, [lang])):
            for r in (rates if i == 0 else rates[:1]):
                out.append(Espeak(v, r))
    if "flite" in engines:
        out += [Flite(v) for v in FLITE_VOICES.get(lang, [])]
    if "festival" in engines:
        out += [Festival(v) for v in FESTIVAL_VOICES.get(lang, [])]
    return out

# ---------------------------------------------------------------- scoring

DIGITS = {
    "en": ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"],
    "de": ["null", "eins", "zwei", "drei", "vier", "funf", "sechs", "sieben", "acht", "neun"],
    "fr": ["zero", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"],
    "es": ["cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"],
    "it": ["zero", "uno", "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "nove"],
}
EXTRA_DIGITS = {"niner": "9", "oh": "0", "zwo": "2", "une": "1", "una": "1"}
PHONETIC = ["alfa", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
            "juliett", "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo",
            "sierra", "tango", "uniform", "victor", "whiskey", "x-ray", "yankee", "zulu"]
PHONETIC_MAP = {w: chr(ord("a") + i) for i, w in enumerate(PHONETIC)}
PHONETIC_MAP.update({"alpha": "a", "juliet": "j", "whisky": "w", "xray": "x"})
TOKEN = re.compile(r"[^\W_]+(?:[-'’][^\W_]+)*")


def fold(text):
    folded = unicodedata.normalize("NFKD", text.lower())
    return "".join(c for c in folded if not unicodedata.combining(c))


ONE_LETTER_WORDS = {"en": "AIO", "es": "AEOUY", "it": "AEIO", "fr": "AY", "de": ""}


def normalise(text, lang):
    """Words as (token, is_figure), with figures as single characters: '150' and 'one five
    zero' -> 1 5 0; a call sign YLFS1 and 'Yankee Lima Foxtrot Sierra one' -> y l f s 1; a
    lone capital letter (pontoon L) and 'Lima' -> l."""
    digit_words = {w: str(i) for i, w in enumerate(DIGITS.get(lang, DIGITS["en"]))}
    words = ONE_LETTER_WORDS.get(lang, "")
    out = []
    for raw in TOKEN.findall(text):
        has_digit = any(c.isdigit() for c in raw)
        is_call = has_digit and raw.upper() == raw and any(c.isalpha() for c in raw)
        word = fold(raw)
        if is_call or (has_digit and word.replace("-", "").isdigit()):
            out += [(c, True) for c in word if c.isalnum()]
        elif word in digit_words or word in EXTRA_DIGITS:
            out.append((digit_words.get(word) or EXTRA_DIGITS[word], True))
        elif word in PHONETIC_MAP:
            out.append((PHONETIC_MAP[word], True))
        elif len(raw) == 1 and raw.isupper() and raw not in words:
            out.append((word, True))
        elif has_digit:
            out += [(p, p.isdigit()) for p in re.findall(r"\d|[^\W\d_]+", word)]
        else:
            out.append((word, False))
    return out


def figures(tokens):
    return [t for t, figure in tokens if figure]


def plain(tokens):
    return [t for t, _ in tokens]

# ---------------------------------------------------------------- the listener


class Listener:
    def __init__(self, model):
        import torch
        from transformers import WhisperForConditionalGeneration, WhisperProcessor
        torch.set_num_threads(int(os.environ.get("LISTENER_THREADS", "8")))
        self.torch = torch
        self.name = model
        self.processor = WhisperProcessor.from_pretrained(model)
        self.model = WhisperForConditionalGeneration.from_pretrained(model).eval()

    def hear(self, clips, lang, batch=16):
        out = []
        for i in range(0, len(clips), batch):
            feats = self.processor(clips[i:i + batch], sampling_rate=SR,
                                   return_tensors="pt").input_features
            with self.torch.no_grad():
                ids = self.model.generate(feats, language=lang, task="transcribe", num_beams=1,
                                          do_sample=False, max_new_tokens=220)
            out += self.processor.batch_decode(ids, skip_special_tokens=True)
        return out

class OurListener:
    """Our own engine on an imported model file (ggml-*.bin), full 30 s window, greedy."""

    def __init__(self, model, build):
        self.model, self.build = Path(model), build
        self.name = self.model.stem

    def hear(self, clips, lang):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, c in enumerate(clips):
                p = Path(d) / f"{i}.f32"
                np.asarray(c, np.float32).tofile(p)
                paths.append(str(p))
            (Path(d) / "list.txt").write_text("\n".join(paths) + "\n")
            proc = subprocess.run([str(self.build / "bin/whisper_transcribe"), str(self.model),
                                   "--threads", os.environ.get("LISTENER_THREADS", "4"),
                                   "--language", lang, "--list", str(Path(d) / "list.txt")],
                                  check=True, capture_output=True, text=True)
            heard = {}
            for line in proc.stdout.splitlines():
                path, _, text = line.split("\t", 2)
                heard[path] = text
            return [heard.get(p, "") for p in paths]


def make_listener(spec, build):
    if spec.endswith(".bin"):
        return OurListener(spec, build)
    return Listener(spec if "/" in spec else f"openai/whisper-{spec}")

# ---------------------------------------------------------------- the run


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--build", default="build", type=Path)
    ap.add_argument("--out", required=True, type=Path)
    ap.add_argument("--models", default="base",
                    help="listeners: a hub name (base, small: transformers) or a ggml-*.bin file "
                         "imported from the hub (our engine, much faster)")
    ap.add_argument("--engines", default="espeak,flite,festival")
    ap.add_argument("--conditions", default="clean,10")
    ap.add_argument("--rates", default="0.45,0.35")
    ap.add_argument("--count", type=int, default=150)
    ap.add_argument("--langs", default="en")
    ap.add_argument("--voices", help="only these voice names (en-gb,slt,...)")
    ap.add_argument("--spoken-form", default="both", choices=["both", "on", "off"])
    args = ap.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    engines = args.engines.split(",")
    rates = [float(r) for r in args.rates.split(",")]
    conditions = [None if c == "clean" else float(c) for c in args.conditions.split(",")]
    forms = {"both": [False, True], "on": [True], "off": [False]}[args.spoken_form]
    listeners = [make_listener(m, args.build) for m in args.models.split(",")]

    rows = []
    for lang in args.langs.split(","):
        texts = replies(args.build, lang, args.count)
        radio_texts = spoken_forms(args.build, lang, texts)
        refs = [normalise(t, lang) for t in texts]
        for voice in voices_for(lang, engines, rates, args.voices and args.voices.split(",")):
            for spoken in forms:
                said = radio_texts if spoken else texts
                try:
                    clean = [voice.render(t, lang) for t in said]
                except (subprocess.CalledProcessError, FileNotFoundError, EOFError, wave.Error) as e:
                    print(f"skipping {voice.name}: {e}", file=sys.stderr)
                    break
                for snr in conditions:
                    rng = np.random.default_rng(11)
                    clips = [radio_channel.transmit(c, rng, snr) for c in clean]
                    for listener in listeners:
                        t0 = time.time()
                        heard = listener.hear(clips, lang)
                        hyps = [normalise(h, lang) for h in heard]
                        w_err = sum(edit_distance(plain(r), plain(h)) for r, h in zip(refs, hyps))
                        w_all = sum(len(r) for r in refs)
                        f_pairs = [(figures(r), figures(h)) for r, h in zip(refs, hyps)]
                        f_err = sum(edit_distance(r, h) for r, h in f_pairs if r)
                        f_all = sum(len(r) for r, _ in f_pairs)
                        row = {"lang": lang, "voice": voice.name, "spoken_form": spoken,
                               "condition": "clean" if snr is None else f"{snr:g} dB",
                               "listener": listener.name.split("/")[-1], "replies": len(texts),
                               "wer": w_err / max(w_all, 1), "figure_er": f_err / max(f_all, 1),
                               "seconds": round(time.time() - t0, 1)}
                        rows.append(row)
                        print(json.dumps(row, ensure_ascii=False), flush=True)
                        with open(args.out / "heard.tsv", "a") as f:
                            for t, h in zip(texts, heard):
                                f.write("\t".join([lang, voice.name, str(spoken), row["condition"],
                                                   row["listener"], t, h.strip()]) + "\n")
    (args.out / "results.json").write_text(json.dumps(rows, ensure_ascii=False, indent=1))
    print()
    print("| language | voice | radio reading | condition | listener | WER | figure errors |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['lang']} | {r['voice']} | {'on' if r['spoken_form'] else 'off'} | "
              f"{r['condition']} | {r['listener']} | {100 * r['wer']:.1f} % | "
              f"{100 * r['figure_er']:.1f} % |")


if __name__ == "__main__":
    main()
