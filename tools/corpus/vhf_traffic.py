"""Seeded generator of maritime VHF traffic, English on the radio side, Russian on the skipper's.

Every message is a list of sentence pairs (English, Russian), each with the text a Whisper
model would write (capitals, punctuation, numbers as digits) and the text the speech
synthesiser reads (call signs and MMSI numbers spelled out, as on the air). One pair is one
sentence as the translator's sentence splitter cuts it, so the pairs are also the parallel
data of the translation packs.

    rng = random.Random(7)
    msg = Traffic(rng).message()
    msg.text("en"), msg.text("ru"), msg.spoken("en"), msg.spoken_lang

Split: a message with names or numbers in it goes to the held-out set exactly when the hash
of its text falls into the held-out bucket, so the held-out set has name/number combinations
the training never sees. Messages of fixed sentences only (quick phrases) occur in both.
"""

import random
import zlib
from dataclasses import dataclass, field

try:
    from . import names as N
except ImportError:  # run as a script from this folder
    import names as N

HELD_OUT_BUCKETS = 8  # one bucket of eight is held out


@dataclass
class Sentence:
    en: str
    ru: str
    say_en: str
    say_ru: str
    fixed: bool = False  # no names or numbers filled in


@dataclass
class Message:
    kind: str
    side: str  # "radio": spoken in English on the channel; "skipper": spoken in Russian
    sentences: list

    @property
    def spoken_lang(self):
        return "en" if self.side == "radio" else "ru"

    def text(self, lang):
        return " ".join(getattr(s, lang) for s in self.sentences)

    def spoken(self, lang):
        return " ".join(getattr(s, "say_" + lang) for s in self.sentences)

    @property
    def key(self):
        """The text itself, or empty for a message of fixed sentences only."""
        return "" if all(s.fixed for s in self.sentences) else self.text("en")

    def held_out(self):
        return bool(self.key) and zlib.crc32(self.key.encode()) % HELD_OUT_BUCKETS == 0


@dataclass
class Slot:
    """One filled-in value: its English and Russian text and what the synthesiser reads."""
    en: str
    ru: str = None
    say_en: str = None
    say_ru: str = None

    def __post_init__(self):
        if self.ru is None:
            self.ru = self.en
        if self.say_en is None:
            self.say_en = self.en
        if self.say_ru is None:
            self.say_ru = self.ru


def fill(template, slots, attr):
    out = template
    for name, slot in slots.items():
        out = out.replace("{" + name + "}", getattr(slot, attr))
    if "{" in out:
        raise KeyError("unfilled slot in " + out)
    return out


def pair(en, ru, slots=None):
    slots = slots or {}
    return Sentence(fill(en, slots, "en"), fill(ru, slots, "ru"), fill(en, slots, "say_en"),
                    fill(ru, slots, "say_ru"), fixed="{" not in en + ru)


def ru_plural(n, one, few, many):
    """Russian noun form after a number: 1 узел, 3 узла, 5 узлов; fractions take 'few'."""
    if isinstance(n, float) and not n.is_integer():
        return few
    n = int(n)
    if n % 10 == 1 and n % 100 != 11:
        return one
    if 2 <= n % 10 <= 4 and not 12 <= n % 100 <= 14:
        return few
    return many


def num(n):
    return ("%g" % n) if isinstance(n, float) else str(n)


def spelled(text):
    """Call signs and MMSI numbers are read character by character on the air."""
    return " ".join(text)


DIRECTIONS = [  # English, Russian adjective (wind), Russian dative (к ... от)
    ("north", "северный", "северу"), ("northeast", "северо-восточный", "северо-востоку"),
    ("east", "восточный", "востоку"), ("southeast", "юго-восточный", "юго-востоку"),
    ("south", "южный", "югу"), ("southwest", "юго-западный", "юго-западу"),
    ("west", "западный", "западу"), ("northwest", "северо-западный", "северо-западу"),
]

# Common places in the genitive, as after "от" and "у".
COMMON_PLACES = [
    ("the harbour entrance", "входа в гавань"), ("the north breakwater", "северного волнолома"),
    ("the south breakwater", "южного волнолома"), ("the fairway buoy", "осевого буя"),
    ("the lighthouse", "маяка"), ("the fuel dock", "заправочного причала"),
]

MIDS = ["238", "232", "235", "247", "273", "211", "227", "237", "224", "244", "261", "271",
        "276", "230", "265", "219"]
CHANNELS = [6, 8, 9, 10, 12, 13, 14, 16, 67, 68, 69, 71, 72, 73, 77]
WORKING_CHANNELS = [9, 10, 12, 14, 17, 67, 68, 69, 71, 72, 73, 77, 80]

QUICK_PHRASES = [
    ("Не понял, прошу повторить.", "I did not understand, please repeat."),
    ("Повторите, пожалуйста, куда двигаться.", "Please repeat where to go."),
    ("Повторите, пожалуйста, медленнее.", "Please repeat more slowly."),
    ("Понял, следую к указанному месту.", "Understood, proceeding to the assigned place."),
    ("Принял.", "Received."),
    ("Жду дальнейших указаний.", "Awaiting further instructions."),
    ("Как слышите меня?", "How do you read me?"),
    ("Прошу подождать.", "Please stand by."),
    ("Спасибо.", "Thank you."),
]


class Traffic:
    """Draws messages from a random.Random; the same seed gives the same messages."""

    def __init__(self, rng):
        self.r = rng

    # ---- slot values ----
    def choice(self, seq):
        return self.r.choice(seq)

    def vessel(self):
        return Slot(self.choice(N.VESSELS))

    def marina(self):
        return Slot(self.choice(N.MARINAS))

    def coast(self):
        return Slot(self.choice(N.COAST_STATIONS))

    def area(self):
        return Slot(self.choice(N.SEA_AREAS))

    def callsign(self):
        prefix = self.choice(N.CALLSIGN_PREFIXES)
        if self.r.random() < 0.5:
            rest = "".join(self.choice("ABCDEFGHIJKLMNOPRSTUVWXYZ") for _ in range(2))
            rest += str(self.r.randint(1, 9))
        else:
            rest = str(self.r.randint(100, 9999))
        text = prefix + rest
        return Slot(text, say_en=spelled(text), say_ru=spelled(text))

    def mmsi(self):
        text = self.choice(MIDS) + "".join(str(self.r.randint(0, 9)) for _ in range(6))
        return Slot(text, say_en=spelled(text), say_ru=spelled(text))

    def channel(self, working=False):
        return Slot(str(self.choice(WORKING_CHANNELS if working else CHANNELS)))

    def count(self, lo, hi, one, few, many, en_one, en_many):
        n = self.r.randint(lo, hi)
        return n, Slot("%d %s" % (n, en_one if n == 1 else en_many),
                       "%d %s" % (n, ru_plural(n, one, few, many)))

    def minutes(self, lo=2, hi=45, accusative=False):
        n = self.r.randint(lo, hi)
        one = "минуту" if accusative else "минута"
        return n, Slot("%d %s" % (n, "minute" if n == 1 else "minutes"),
                       "%d %s" % (n, ru_plural(n, one, "минуты", "минут")))

    def time(self):
        return Slot("%02d:%02d" % (self.r.randint(0, 23), self.choice([0, 5, 10, 15, 20, 25, 30,
                                                                      35, 40, 45, 50, 55])))

    def miles(self):
        n = self.choice([0.5, 1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 10, 12, 15, 20])
        en = "%s %s" % (num(n), "mile" if n == 1 else "miles")
        # Prepositional after "в": в 1 миле, в 2 милях.
        loc = "%s %s" % (num(n), "миле" if n == 1 else "милях")
        return n, Slot(en, loc)

    def position(self):
        lat, lat_m = self.r.randint(35, 60), self.r.randint(0, 59)
        lon, lon_m = self.r.randint(1, 30), self.r.randint(0, 59)
        ns = self.r.random() < 0.9
        ew = self.r.random() < 0.7

        def part(deg, mins, en_dir, ru_dir):
            en = "%d degrees %d minutes %s" % (deg, mins, en_dir)
            ru = "%d %s %d %s %s" % (deg, ru_plural(deg, "градус", "градуса", "градусов"), mins,
                                     ru_plural(mins, "минута", "минуты", "минут"), ru_dir)
            return en, ru

        a = part(lat, lat_m, "North" if ns else "South",
                 "северной широты" if ns else "южной широты")
        b = part(lon, lon_m, "East" if ew else "West",
                 "восточной долготы" if ew else "западной долготы")
        return Slot(a[0] + ", " + b[0], a[1] + ", " + b[1])

    def relative_position(self):
        _, dist = self.miles()
        d = self.choice(DIRECTIONS)
        if self.r.random() < 0.6:
            place = self.choice(N.PLACES)
            en_place, ru_place = place, place
        else:
            en_place, ru_place = self.choice(COMMON_PLACES)
        return Slot("%s %s of %s" % (dist.en, d[0], en_place),
                    "в %s к %s от %s" % (dist.ru, d[2], ru_place))

    def any_position(self):
        return self.position() if self.r.random() < 0.55 else self.relative_position()

    def persons(self):
        n = self.r.randint(1, 12)
        return n, Slot(str(n) + (" person" if n == 1 else " persons"),
                       "%d %s" % (n, ru_plural(n, "человек", "человека", "человек")))

    # ---- messages ----
    KINDS = [
        ("marina_call", 14), ("marina_answer", 14), ("radio_check", 7), ("weather", 8),
        ("nav_warning", 7), ("pan_pan", 7), ("mayday", 10), ("mayday_reply", 4),
        ("request_template", 8), ("skipper_reply", 14), ("skipper_request", 6),
        ("quick_phrase", 5),
    ]

    def message(self, kind=None):
        if kind is None:
            kinds, weights = zip(*self.KINDS)
            kind = self.r.choices(kinds, weights)[0]
        return getattr(self, "_" + kind)()

    def _msg(self, kind, side, sentences):
        return Message(kind, side, sentences)

    def _over(self, out):
        if self.r.random() < 0.8:
            out.append(pair("Over.", "Приём."))
        elif self.r.random() < 0.5:
            out.append(pair("Out.", "Конец связи."))

    def _marina_call(self):
        r = self.r
        m, v = self.marina(), self.vessel()
        s = {"m": m, "v": v}
        out = []
        if r.random() < 0.5:
            out.append(pair("{m}, {m}, {m}, this is {v}, {v}, {v}.",
                            "{m}, {m}, {m}, говорит {v}, {v}, {v}.", s))
        else:
            out.append(pair("{m}, this is sailing yacht {v}.", "{m}, говорит парусная яхта {v}.",
                            s))
        n, nights = self.count(1, 7, "ночь", "ночи", "ночей", "night", "nights")
        length = r.randint(8, 24)
        draught = r.choice([1.2, 1.5, 1.8, 2, 2.1, 2.3, 2.5, 2.8, 3])
        _, mins = self.minutes(5, 50, accusative=True)
        _, dist = self.miles()
        t = self.time()
        s.update(nights=nights, len=Slot(str(length)), dr=Slot(num(draught)), mins=mins,
                 dist=dist, t=t, pers=self.persons()[1])
        options = [
            pair("We request a berth for {nights}.", "Просим место на {nights}.", s),
            pair("We are a sailing yacht, {len} metres long, draught {dr} metres.",
                 "Мы парусная яхта длиной %d %s, осадка {dr} %s." % (
                     length, ru_plural(length, "метр", "метра", "метров"),
                     ru_plural(draught, "метр", "метра", "метров")), s),
            pair("We will be at the entrance in {mins}.", "Будем у входа через {mins}.", s),
            pair("We are {dist} from the harbour entrance.", "Мы в {dist} от входа в гавань.", s),
            pair("Our ETA is {t}.", "Расчётное время прибытия {t}.", s),
            pair("Request permission to enter the marina.", "Прошу разрешения на вход в марину."),
            pair("Request permission to leave the marina.",
                 "Прошу разрешения на выход из марины."),
            pair("Do you have a free berth for tonight?", "Есть ли у вас свободное место на ночь?"),
            pair("We need electricity and water.", "Нам нужны электричество и вода."),
            pair("We would like to refuel.", "Мы хотим заправиться."),
            pair("We have {pers} on board.", "У нас на борту {pers}.", s),
        ]
        out += r.sample(options, r.randint(1, 3))
        self._over(out)
        return self._msg("marina_call", "radio", out)

    def _marina_answer(self):
        r = self.r
        m, v = self.marina(), self.vessel()
        p = Slot(self.choice(N.PONTOONS))
        berth = r.randint(1, 60)
        _, mins = self.minutes(2, 30, accusative=True)
        ch = self.channel(working=True)
        knots = r.choice([2, 3, 4, 5])
        s = {"m": m, "v": v, "p": p, "b": Slot(str(berth)), "mins": mins, "ch": ch,
             "kn": Slot("%d knots" % knots,
                        "%d %s" % (knots, ru_plural(knots, "узел", "узла", "узлов")))}
        out = [pair("{v}, this is {m}.", "{v}, говорит {m}.", s)]
        options = [
            pair("You are cleared to enter.", "Вам разрешён вход."),
            pair("You are cleared to leave.", "Вам разрешён выход."),
            pair("Proceed to pontoon {p}, berth {b}.", "Следуйте к понтону {p}, место {b}.", s),
            pair("Your berth is on pontoon {p}, number {b}.", "Ваше место на понтоне {p}, номер {b}.",
                 s),
            pair("Moor port side to.", "Швартуйтесь левым бортом."),
            pair("Moor starboard side to.", "Швартуйтесь правым бортом."),
            pair("Moor stern to, lazy lines are provided.",
                 "Швартуйтесь кормой, муринги есть."),
            pair("A marinero will meet you at the fuel dock.",
                 "Матрос марины встретит вас у заправочного причала."),
            pair("Please wait outside the entrance for {mins}.",
                 "Пожалуйста, ожидайте у входа {mins}.", s),
            pair("We have no free berths tonight.", "Сегодня свободных мест нет."),
            pair("Call us again on channel {ch} when you are at the entrance.",
                 "Вызовите нас снова на канале {ch}, когда будете у входа.", s),
            pair("Keep clear of the ferry leaving the harbour.",
                 "Уступите дорогу парому, выходящему из гавани."),
            pair("The speed limit in the harbour is {kn}.", "Ограничение скорости в гавани {kn}.",
                 s),
            pair("Switch to channel {ch}.", "Перейдите на канал {ch}.", s),
            pair("Prepare fenders and lines on the port side.",
                 "Приготовьте кранцы и швартовы по левому борту."),
            pair("Prepare fenders and lines on the starboard side.",
                 "Приготовьте кранцы и швартовы по правому борту."),
            pair("Turn to starboard after the fuel dock.", "После заправочного причала поверните "
                 "направо."),
            pair("Turn to port after the breakwater.", "После волнолома поверните налево."),
        ]
        out += r.sample(options, r.randint(1, 3))
        self._over(out)
        return self._msg("marina_answer", "radio", out)

    def _radio_check(self):
        r = self.r
        st = self.marina() if r.random() < 0.5 else self.coast()
        v, ch = self.vessel(), self.channel()
        s = {"st": st, "v": v, "ch": ch}
        if r.random() < 0.5:
            out = [pair("{st}, this is {v}, radio check on channel {ch}.",
                        "{st}, говорит {v}, проверка связи на канале {ch}.", s)]
        else:
            answers = [
                pair("I read you loud and clear.", "Слышу вас громко и чётко."),
                pair("I read you weak but readable.", "Слышу вас слабо, но разборчиво."),
                pair("Your signal is broken, say again.", "Ваш сигнал прерывается, повторите."),
                pair("Reading you 5 by 5.", "Слышу вас на 5 баллов."),
            ]
            out = [pair("{v}, this is {st}.", "{v}, говорит {st}.", s), r.choice(answers)]
        self._over(out)
        return self._msg("radio_check", "radio", out)

    def _securite_header(self, out, station):
        s = {"c": station}
        out.append(pair("Sécurité, Sécurité, Sécurité.", "Секьюрите, секьюрите, секьюрите."))
        if self.r.random() < 0.7:
            out.append(pair("All stations, all stations, all stations.",
                            "Всем станциям, всем станциям, всем станциям."))
        out.append(pair("This is {c}.", "Говорит {c}.", s))

    def _weather(self):
        r = self.r
        c, a, ch = self.coast(), self.area(), self.channel(working=True)
        d = self.choice(DIRECTIONS)
        f1 = r.randint(3, 8)
        f2 = min(12, f1 + r.randint(1, 2))
        s = {"a": a, "ch": ch, "f1": Slot(str(f1)), "f2": Slot(str(f2)),
             "dir": Slot(d[0], d[1])}
        out = []
        if r.random() < 0.7:
            self._securite_header(out, c)
        opts = [
            pair("Weather forecast for {a} follows on channel {ch}.",
                 "Прогноз погоды для района {a} будет передан на канале {ch}.", s),
            pair("Gale warning for {a}.", "Штормовое предупреждение для района {a}.", s),
            pair("Wind {dir} force {f1} to {f2}.", "Ветер {dir}, от {f1} до {f2} %s." %
                 ru_plural(f2, "балла", "баллов", "баллов"), s),
            pair("Wind {dir} {f1}, increasing {f2} later.",
                 "Ветер {dir} %d %s, позже усиление до {f2}." % (
                     f1, ru_plural(f1, "балл", "балла", "баллов")), s),
            pair("Visibility good.", "Видимость хорошая."),
            pair("Visibility moderate, occasionally poor.",
                 "Видимость умеренная, временами плохая."),
            pair("Visibility poor in fog.", "Видимость плохая в тумане."),
            pair("Sea state moderate.", "Волнение умеренное."),
            pair("Sea state rough.", "Волнение сильное."),
            pair("Thunderstorms expected in the afternoon.", "Во второй половине дня ожидаются грозы."),
            pair("Storm warning, severe weather expected tonight.",
                 "Штормовое предупреждение, ночью ожидается плохая погода."),
        ]
        out += r.sample(opts, r.randint(1, 3))
        return self._msg("weather", "radio", out)

    def _nav_warning(self):
        r = self.r
        c, a = self.coast(), self.area()
        n = r.randint(1, 399)
        pos, rel = self.position(), self.relative_position()
        metres = r.choice([100, 200, 300, 500, 1000])
        t1, t2 = self.time(), self.time()
        place = Slot(self.choice(N.PLACES))
        s = {"n": Slot(str(n)), "pos": pos, "rel": rel, "a": a, "t1": t1, "t2": t2, "pl": place,
             "mt": Slot("%d metres" % metres, "%d %s" % (metres, ru_plural(metres, "метра",
                                                                             "метров", "метров")))}
        out = []
        if r.random() < 0.6:
            self._securite_header(out, c)
        out.append(pair("Navigation warning number {n}.", "Навигационное предупреждение номер {n}.",
                        s))
        opts = [
            pair("Unlit buoy adrift in position {pos}.", "Дрейфующий буй без огня в точке {pos}.",
                 s),
            pair("Floating containers reported {rel}.", "Сообщается о плавающих контейнерах {rel}.",
                 s),
            pair("The light on {pl} is unlit.", "Огонь на {pl} не горит.", s),
            pair("Diving operations in progress near {pl}.", "У {pl} ведутся водолазные работы.", s),
            pair("Keep a distance of at least {mt}.", "Держитесь на расстоянии не менее {mt}.", s),
            pair("Vessels are advised to keep a sharp lookout.",
                 "Судам рекомендуется вести внимательное наблюдение."),
            pair("Military firing exercise in {a} from {t1} to {t2}.",
                 "Военные стрельбы в районе {a} с {t1} до {t2}.", s),
            pair("Disabled vessel drifting in position {pos}.",
                 "Неуправляемое судно дрейфует в точке {pos}.", s),
        ]
        out += r.sample(opts, r.randint(1, 2))
        return self._msg("nav_warning", "radio", out)

    def _station_id(self, out, v, times=3, spoken_yacht=False):
        cs, mm = self.callsign(), self.mmsi()
        s = {"v": v, "cs": cs, "mm": mm}
        with_cs = self.r.random() < 0.7
        with_mm = self.r.random() < 0.6
        names_en = ", ".join(["{v}"] * times)
        tail_en = (", call sign {cs}" if with_cs else "") + (", MMSI {mm}" if with_mm else "")
        tail_ru = (", позывной {cs}" if with_cs else "") + (", MMSI {mm}" if with_mm else "")
        if spoken_yacht:
            out.append(pair("This is yacht " + names_en + tail_en + ".",
                            "Это яхта " + names_en + tail_ru + ".", s))
        else:
            out.append(pair("This is " + names_en + tail_en + ".",
                            "Говорит " + names_en + tail_ru + ".", s))
        return cs, mm

    def _pan_pan(self):
        r = self.r
        v = self.vessel()
        out = [pair("Pan-Pan, Pan-Pan, Pan-Pan.", "Пан-пан, пан-пан, пан-пан.")]
        if r.random() < 0.7:
            out.append(pair("All stations, all stations, all stations.",
                            "Всем станциям, всем станциям, всем станциям."))
        cs, mm = self._station_id(out, v)
        pos = self.any_position()
        n, pers = self.persons()
        s = {"pos": pos, "pers": pers}
        out.append(pair("My position is {pos}.", "Моё местоположение {pos}.", s))
        problems = [
            pair("We have engine failure and are drifting.", "У нас отказал двигатель, нас сносит."),
            pair("Our rudder is broken.", "У нас сломан руль."),
            pair("We have a fouled propeller.", "У нас намотало на винт."),
            pair("We are dismasted.", "У нас сломалась мачта."),
            pair("One crew member is injured and needs medical assistance.",
                 "Один член экипажа ранен, нужна медицинская помощь."),
            pair("We have run out of fuel.", "У нас закончилось топливо."),
        ]
        out += r.sample(problems, r.randint(1, 2))
        if r.random() < 0.7:
            out.append(r.choice([pair("We require a tow.", "Нам нужна буксировка."),
                                 pair("We require assistance.", "Нам требуется помощь.")]))
        out.append(pair("{pers} on board.", "На борту {pers}.", s))
        out.append(pair("Over.", "Приём."))
        return self._msg("pan_pan", "radio", out)

    DISTRESS = [
        [("We have a fire on board.", "У нас пожар на борту."),
         ("Fire in the engine room.", "Пожар в машинном отделении.")],
        [("We are taking on water.", "Мы набираем воду."),
         ("We have flooding in the engine room.", "У нас затопление машинного отделения.")],
        [("We are sinking.", "Мы тонем."),
         ("We have hit a rock and are taking on water fast.",
          "Мы налетели на камень и быстро набираем воду.")],
        [("Man overboard.", "Человек за бортом."),
         ("We have lost a crew member overboard.", "У нас член экипажа упал за борт.")],
        [("We have collided with a fishing vessel.", "Мы столкнулись с рыболовным судном."),
         ("We are taking on water.", "Мы набираем воду.")],
        [("We have capsized.", "Мы перевернулись.")],
        [("We are aground on the rocks.", "Мы сели на мель на камнях.")],
        [("A crew member is unconscious.", "Член экипажа без сознания."),
         ("We need medical assistance.", "Нам нужна медицинская помощь.")],
    ]

    def _mayday(self):
        r = self.r
        v = self.vessel()
        out = [pair("Mayday, Mayday, Mayday.", "Мэйдэй, мэйдэй, мэйдэй.")]
        cs, mm = self._station_id(out, v, spoken_yacht=r.random() < 0.3)
        s = {"v": v}
        if r.random() < 0.6:
            out.append(pair("Mayday, {v}.", "Мэйдэй, {v}.", s))
        pos = self.any_position()
        n, pers = self.persons()
        s.update(pos=pos, pers=pers)
        out.append(pair("My position is {pos}.", "Моё местоположение {pos}.", s))
        nature = r.choice(self.DISTRESS)
        out += [pair(e, ru) for e, ru in nature[: r.randint(1, len(nature))]]
        out.append(r.choice([
            pair("We require immediate assistance.", "Нам требуется немедленная помощь."),
            pair("We are abandoning ship into the life raft.",
                 "Мы покидаем судно на спасательном плоту."),
            pair("We need help.", "Нам нужна помощь."),
        ]))
        out.append(pair("{pers} on board.", "На борту {pers}.", s))
        out.append(pair("Over.", "Приём."))
        return self._msg("mayday", "radio", out)

    def _mayday_reply(self):
        r = self.r
        v, c = self.vessel(), self.coast()
        _, mins = self.minutes(5, 40, accusative=True)
        s = {"v": v, "c": c, "mins": mins}
        if r.random() < 0.6:
            out = [pair("Mayday.", "Мэйдэй."),
                   pair("{v}, {v}, {v}, this is {c}, {c}, {c}.",
                        "{v}, {v}, {v}, говорит {c}, {c}, {c}.", s),
                   pair("Received Mayday.", "Принял Мэйдэй.")]
            opts = [pair("Rescue boat is on its way, ETA {mins}.",
                         "Спасательная лодка в пути, прибудет через {mins}.", s),
                    pair("Put on life jackets.", "Наденьте спасательные жилеты."),
                    pair("A helicopter is on its way.", "Вертолёт вылетел к вам."),
                    pair("Stay on channel 16.", "Оставайтесь на канале 16.")]
            out += r.sample(opts, r.randint(1, 2))
        else:
            out = [pair("Mayday relay, Mayday relay, Mayday relay.",
                        "Мэйдэй релей, мэйдэй релей, мэйдэй релей."),
                   pair("All stations, all stations, all stations.",
                        "Всем станциям, всем станциям, всем станциям."),
                   pair("This is {c}, {c}, {c}.", "Говорит {c}, {c}, {c}.", s),
                   pair("Following received from {v}.", "Получено от {v}.", s)]
            pos = self.any_position()
            nature = r.choice(self.DISTRESS)[0]
            out.append(pair("Position {pos}.", "Местоположение {pos}.", {"pos": pos}))
            out.append(pair(*nature))
            out.append(pair("All vessels in the vicinity keep a sharp lookout and report to {c}.",
                            "Всем судам поблизости вести наблюдение и докладывать {c}.", s))
        self._over(out)
        return self._msg("mayday_reply", "radio", out)

    def request_fields(self):
        return self.marina(), self.vessel(), self.callsign()

    def _request_template(self, side=None):
        """The program's own composed requests, in English (spoken on the radio) and Russian."""
        r = self.r
        m, v, cs = self.request_fields()
        s = {"m": m, "v": v, "cs": cs}
        scenario = r.choice(["enter", "leave", "enter", "leave", "mayday"])
        out = []
        if scenario == "mayday":
            pos = self.any_position()
            n, pers = self.persons()
            s.update(pos=pos, pers=pers)
            cs_part = (", callsign {cs}", ", позывной {cs}") if r.random() < 0.6 else ("", "")
            out.append(pair("Mayday, Mayday, Mayday.", "Мэйдэй, мэйдэй, мэйдэй."))
            out.append(pair("This is yacht {v}, {v}, {v}" + cs_part[0] + ".",
                            "Это яхта {v}, {v}, {v}" + cs_part[1] + ".", s))
            out.append(pair("Mayday, {v}.", "Мэйдэй, {v}.", s))
            out.append(pair("My position is {pos}.", "Моё местоположение {pos}.", s))
            out.append(pair(*r.choice(self.DISTRESS)[0]))
            out.append(pair("{pers} on board.", "На борту {pers}.", s))
            out.append(pair("Over.", "Приём."))
            return self._msg("request_template", "radio", out)
        if r.random() < 0.85:
            out.append(pair("{m}, {m}, {m}.", "{m}, {m}, {m}.", s))
        if r.random() < 0.9:
            if r.random() < 0.7:
                out.append(pair("This is yacht {v}, {v}, {v}, callsign {cs}.",
                                "Это яхта {v}, {v}, {v}, позывной {cs}.", s))
            else:
                out.append(pair("This is yacht {v}, {v}, {v}.", "Это яхта {v}, {v}, {v}.", s))
        if scenario == "enter":
            out.append(pair("Request permission to enter the marina.",
                            "Прошу разрешения на вход в марину."))
        else:
            out.append(pair("Request permission to leave the marina.",
                            "Прошу разрешения на выход из марины."))
        side = side or ("radio" if r.random() < 0.6 else "skipper")
        if side == "radio":  # only the English template closes with "Over."
            out.append(pair("Over.", "Приём."))
        return self._msg("request_template", side, out)

    def _skipper_reply(self):
        r = self.r
        p = Slot(self.choice(N.PONTOONS))
        berth = r.randint(1, 60)
        n, nights = self.count(1, 7, "ночь", "ночи", "ночей", "night", "nights")
        length = r.randint(8, 24)
        _, mins = self.minutes(3, 40, accusative=True)
        ch = self.channel(working=True)
        v, m, cs = self.vessel(), self.marina(), self.callsign()
        npers, pers = self.persons()
        pos = self.any_position()
        s = {"p": p, "b": Slot(str(berth)), "nights": nights, "mins": mins, "ch": ch, "v": v,
             "m": m, "cs": cs, "pers": pers, "pos": pos,
             "len": Slot("%d metres" % length,
                         "%d %s" % (length, ru_plural(length, "метр", "метра", "метров")))}
        opts = [
            pair("Received, proceeding to pontoon {p}, berth {b}.",
                 "Принял, следую к понтону {p}, место {b}.", s),
            pair("We need a berth for {nights}.", "Нам нужно место на {nights}.", s),
            pair("The yacht is {len} long.", "Длина яхты {len}.", s),
            pair("We will be at the entrance in {mins}.", "Будем у входа через {mins}.", s),
            pair("Request permission to refuel.", "Прошу разрешения на заправку."),
            pair("{pers} on board.", "На борту {pers}.", s),
            pair("We need help.", "Нам нужна помощь."),
            pair("Our engine has failed.", "У нас отказал двигатель."),
            pair("My position is {pos}.", "Моё местоположение {pos}.", s),
            pair("Switching to channel {ch}.", "Перехожу на канал {ch}.", s),
            pair("I read you well.", "Слышу вас хорошо."),
            pair("Request a radio check.", "Прошу проверку связи."),
            pair("This is yacht {v}, callsign {cs}.", "Это яхта {v}, позывной {cs}.", s),
            pair("{m}, this is yacht {v}.", "{m}, говорит яхта {v}.", s),
            pair("Do you have a free berth?", "Есть ли у вас свободное место?"),
            pair("How much is a berth per night?", "Сколько стоит стоянка за ночь?"),
            pair("We need electricity and water.", "Нам нужны электричество и вода."),
            pair("Please send a marinero to the pontoon.", "Прошу прислать матроса на понтон."),
            pair("We are at the marina entrance.", "Мы у входа в марину."),
            pair("We need medical assistance, a crew member is injured.",
                 "Нужна медицинская помощь, член экипажа ранен."),
            pair("We are moored, thank you.", "Мы пришвартовались, спасибо."),
            pair("Please repeat the berth number.", "Повторите, пожалуйста, номер места."),
        ]
        out = r.sample(opts, r.randint(1, 3))
        if r.random() < 0.3:
            out.append(pair("Over.", "Приём."))
        return self._msg("skipper_reply", "skipper", out)

    def _skipper_request(self):
        """The Russian request templates with names and call sign filled in."""
        return self._request_template(side="skipper")

    def _quick_phrase(self):
        ru, en = self.r.choice(QUICK_PHRASES)
        return self._msg("quick_phrase", "skipper", [pair(en, ru)])


# Sentences with placeholders, as the Mayday request template leaves them for the skipper.
def template_placeholder_pairs(traffic):
    r = traffic.r
    v = traffic.vessel()
    name = v if r.random() < 0.6 else Slot("[VESSEL NAME]")
    cs = traffic.callsign()
    s = {"v": name, "cs": cs}
    out = [pair("MAYDAY, MAYDAY, MAYDAY.", "МЭЙДЭЙ, МЭЙДЭЙ, МЭЙДЭЙ."),
           pair("This is yacht {v}, {v}, {v}.", "Это яхта {v}, {v}, {v}.", s),
           pair("This is yacht {v}, {v}, {v}, callsign {cs}.",
                "Это яхта {v}, {v}, {v}, позывной {cs}.", s),
           pair("MAYDAY, {v}.", "МЭЙДЭЙ, {v}.", s),
           pair("My position is [POSITION].", "Моё местоположение [POSITION]."),
           pair("[NATURE OF DISTRESS].", "[NATURE OF DISTRESS]."),
           pair("[NUMBER] persons on board.", "На борту [NUMBER] человек.")]
    return out


def messages(seed, count, split, kinds=None):
    """count messages of the split ("train" or "heldout"), reproducible for a seed."""
    rng = random.Random(seed)
    t = Traffic(rng)
    out = []
    while len(out) < count:
        m = t.message(rng.choice(kinds) if kinds else None)
        if m.key and m.held_out() != (split == "heldout"):
            continue
        # Fixed messages keep the share they have in the training set.
        if not m.key and split == "heldout" and rng.randrange(HELD_OUT_BUCKETS):
            continue
        out.append(m)
    return out
