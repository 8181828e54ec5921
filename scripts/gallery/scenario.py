"""A scenario file read for the gallery: when the finger is where, when each
key is down, what each ADC channel carries. docs/scenarios.md has the
format; boardsim checks it, so a line this reader does not know is skipped
rather than reported."""

import math
import os
import re

UNITS = {"us": 1e-6, "ms": 1e-3, "s": 1.0, "min": 60.0, "h": 3600.0, None: 1e-3}


def seconds(text):
    """A scenario duration in seconds, to the microsecond; None if it is not one."""
    m = re.fullmatch(r"([0-9]+(?:\.[0-9]*)?|\.[0-9]+)(us|ms|s|min|h)?", text)
    if not m:
        return None
    return round(float(m.group(1)) * UNITS[m.group(2)], 6)


def number(text):
    try:
        return int(text, 0) if text.lower().startswith("0x") else float(text)
    except ValueError:
        return None


class Scenario:
    def __init__(self, path):
        self.path = path
        self.comment = []     # the opening comment, line by line
        self.events = []      # (time_s, line order, words after the time)
        self.end = None
        with open(path, encoding="utf-8") as f:
            opening = True
            for order, line in enumerate(f):
                s = line.strip()
                if opening and s.startswith("#"):
                    self.comment.append(s.lstrip("#").strip())
                    continue
                opening = False
                words = []
                for w in s.split():
                    if w.startswith("#"):
                        break
                    words.append(w)
                if len(words) < 2:
                    continue
                t = seconds(words[0])
                if t is None:
                    continue
                if words[1] == "end":
                    self.end = t
                else:
                    self.events.append((t, order, words[1:]))
        self.events.sort(key=lambda e: (e[0], e[1]))

    def description(self):
        return " ".join(l for l in self.comment if l) or None

    def touches(self, until):
        """The finger's stays: (from, to, x, y) in time order, one for each
        place it rests, until `until` for a finger still down at the end."""
        stays = []
        down = None  # (from, x, y)

        def lift(t):
            if down is not None and t > down[0]:
                stays.append((down[0], t, down[1], down[2]))

        for t, _, words in self.events:
            kind = words[0]
            if kind in ("touch", "touch-raw", "release"):
                lift(t)
                down = None
            if kind == "touch" and len(words) == 3:
                x, y = number(words[1]), number(words[2])
                if x is not None and y is not None:
                    down = (t, int(x), int(y))
            elif kind == "touch-raw" and len(words) == 2:
                word = number(words[1])
                if isinstance(word, int):
                    x, y = word & 0x3FF, (word >> 10) & 0x3FFFFF
                    if x < 480 and y < 272:  # a reading off the screen has no place to show
                        down = (t, x, y)
        lift(until)
        return [s for s in stays if s[0] < until]

    def keys(self, until):
        """Each key's presses: (key, from, to) in time order."""
        presses = []
        down = {}
        for t, _, words in self.events:
            if words[0] != "key" or len(words) != 3 or not words[1].isdigit():
                continue
            k = int(words[1])
            if words[2] == "down" and k not in down:
                down[k] = t
            elif words[2] == "up" and k in down:
                presses.append((k, down.pop(k), t))
        presses += [(k, t, until) for k, t in down.items()]
        return sorted((p for p in presses if p[1] < until), key=lambda p: (p[1], p[0]))

    def has_keys(self):
        return any(words[0] == "key" for _, _, words in self.events)

    def adc_channels(self):
        """The ADC channels that some line gives a source."""
        return sorted({int(words[1]) for _, _, words in self.events
                       if words[0] == "adc" and len(words) > 2 and words[1].isdigit()})

    def adc_signal(self, channel):
        """The channel's reading as a function of time, as the board gives
        it: rounded and held to 0-4095, 2048 before any source."""
        sources = []
        for t, _, words in self.events:
            if words[0] != "adc" or len(words) < 3 or words[1] != str(channel):
                continue
            source = self._source(t, words[2:])
            if source:
                sources.append((t, source))

        def read(at):
            value = 2048.0
            for start, source in sources:
                if start <= at:
                    value = source(at - start)
            return max(0, min(4095, int(math.floor(value + 0.5))))
        return read, [start for start, _ in sources]

    def _source(self, start, words):
        kind = words[0]
        if kind == "constant" and len(words) == 2:
            v = number(words[1])
            return None if v is None else (lambda t: v)
        if kind in ("sine", "triangle", "square") and len(words) == 4:
            amplitude, offset, period = number(words[1]), number(words[2]), seconds(words[3])
            if amplitude is None or offset is None or not period:
                return None
            if kind == "sine":
                return lambda t: offset + amplitude * math.sin(2 * math.pi * t / period)
            if kind == "square":
                return lambda t: offset + (amplitude if (t % period) < period / 2 else -amplitude)

            def triangle(t):
                phase = (t % period) / period  # 0 at offset, rising
                shape = 4 * phase if phase < 0.25 else 2 - 4 * phase if phase < 0.75 else 4 * phase - 4
                return offset + amplitude * shape
            return triangle
        if kind == "samples" and len(words) == 3:
            rate = number(words[2])
            readings = []
            try:
                with open(os.path.join(os.path.dirname(self.path), words[1]), encoding="utf-8") as f:
                    for line in f:
                        value = number(line.split("#", 1)[0].strip() or "x")
                        if value is not None:
                            readings.append(value)
            except OSError:
                return None
            if not readings or not rate or rate <= 0:
                return None
            return lambda t: readings[int(t * rate + 1e-9) % len(readings)]
        return None

    def adc_description(self, channel):
        """The channel's lines as written, for a caption."""
        return ["%s: %s" % (format_time(t), " ".join(words[2:])) for t, _, words in self.events
                if words[0] == "adc" and len(words) > 2 and words[1] == str(channel)]


def format_time(t):
    return ("%g s" % t) if t >= 1 or t == 0 else ("%g ms" % (t * 1000))
