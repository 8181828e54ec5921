"""The gallery page, OUT/index.html, from what the runs left in OUT/NAME/.

It opens from the file system as it is: Chromium reads no other file of a
file:// page with fetch or XHR and keeps a canvas that drew a file:// picture
from being read, so everything the players need comes in <script src> data
files (OUT/NAME/frames.js), their frames as data: URLs. player.js and
gallery.css are copied beside the page."""

import base64
import datetime
import html
import json
import os
import re
import shutil

import apng
from scenario import Scenario, format_time

HERE = os.path.dirname(os.path.abspath(__file__))
E = html.escape
W, H = 480, 272


# --- what a run left ----------------------------------------------------------

def read_trace(path):
    """(calls by service, interrupt times in s, vectors): every service
    record counted, and the calls a summary line says were left out."""
    calls, interrupts, vectors = {}, [], set()
    if not os.path.isfile(path):
        return calls, interrupts, vectors
    with open(path, encoding="utf-8") as f:
        for line in f:
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if "name" in record:
                calls[record["name"]] = calls.get(record["name"], 0) + 1
            elif "irq" in record:
                interrupts.append(record["time_us"] / 1e6)
                vectors.add(record.get("vector"))
            elif "summary" in record:
                for name, n in record["summary"].get("omitted", {}).items():
                    calls[name] = calls.get(name, 0) + n
    return calls, interrupts, vectors


def omitted_services(path):
    if not os.path.isfile(path):
        return set()
    with open(path, encoding="utf-8") as f:
        last = None
        for line in f:
            last = line
    try:
        return set(json.loads(last)["summary"]["omitted"]) if last else set()
    except (ValueError, KeyError, TypeError):
        return set()


def read_levels(path):
    """[(time_s, level)]: the power-on level, then one point per change."""
    points = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.fullmatch(r"([0-9]+),([0-9]+)", line.strip())
            if m:
                points.append((int(m.group(1)) / 1e6, int(m.group(2))))
    return points


def hottest_functions(path, count=5):
    """The functions that ran the most instructions of their own in a
    profile (callgrind's format, as boardsim writes it): (name, Ir, share of
    all instructions), most first, ties by name; the total."""
    self_ir = {}
    total = 0
    fn = None
    call_cost = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("summary: "):
                total = int(line.split()[1])
            elif line.startswith("fn="):
                fn = line[3:]
            elif line.startswith("calls="):
                call_cost = True
            elif line[:1].isdigit():
                if call_cost:
                    call_cost = False  # the call's inclusive cost, not the caller's own
                elif fn is not None:
                    self_ir[fn] = self_ir.get(fn, 0) + int(line.split()[2])
    ranked = sorted(((ir, n) for n, ir in self_ir.items() if ir > 0), key=lambda t: (-t[0], t[1]))
    return [(n, ir, ir / total if total else 0.0) for ir, n in ranked[:count]], total


def human_size(path):
    n = os.path.getsize(path)
    for unit in ("bytes", "KB", "MB"):
        if n < 1024 or unit == "MB":
            return ("%d %s" % (n, unit)) if unit == "bytes" else ("%.1f %s" % (n, unit))
        n /= 1024.0


# --- badges and words ----------------------------------------------------------

def ended_with_scenario(record, root):
    """Whether a run stopped by its time limit stopped at its scenario's end."""
    if record["outcome"] != "time limit" or not record.get("scenario") or record["time_s"] is None:
        return False
    end = Scenario(os.path.join(root, record["scenario"])).end
    return end is not None and abs(end - record["time_s"]) < 1e-6


def outcome_badge(record, root, with_time=True):
    if record is None:
        return '<span class="outcome none">not run yet</span>'
    cls = {"Reset": "ok", "Main returned": "ok", "time limit": "limit"}.get(record["outcome"], "bad")
    t = "" if record["time_s"] is None or not with_time else " after %.3f s" % record["time_s"]
    label = {"Reset": "called Reset", "Main returned": "returned from Main",
             "time limit": "stopped at the time limit", "fault": "FAULT",
             "stuck": "STUCK (no service call)", "error": "did not run"}[record["outcome"]]
    if ended_with_scenario(record, root):
        label, cls = "ran to the end of its scenario", "ok"
    return '<span class="outcome %s">%s%s</span>' % (cls, E(label), t)


def plural(n, one, many=None):
    return "%d %s" % (n, one if n == 1 else (many or one + "s"))


def scenario_summary(scenario):
    touches = sum(1 for _, _, w in scenario.events if w[0] in ("touch", "touch-raw"))
    keys = sum(1 for _, _, w in scenario.events if w[0] == "key" and w[-1] == "down")
    adc = sum(1 for _, _, w in scenario.events if w[0] == "adc")
    parts = [plural(touches, "touch", "touches")] if touches else []
    parts += [plural(keys, "key press", "key presses")] if keys else []
    parts += [plural(adc, "ADC signal")] if adc else []
    text = ", ".join(parts) if parts else "no input events"
    if scenario.end is not None:
        text += "; ends at " + format_time(scenario.end)
    return text


# --- charts ------------------------------------------------------------------

def chart(width, height, t0, t1, title, body, ylabels):
    """An SVG chart over [t0, t1] seconds: a frame, the time at both ends,
    the given y labels (value, y) and a playhead the player moves."""
    parts = ['<svg class="chart" width="%d" height="%d" viewBox="0 0 %d %d" data-t0="%g" data-t1="%g" '
             'data-left="40" data-right="%d" role="img" aria-label="%s">' % (
                 width, height, width, height, t0, t1, width - 8, E(title)),
             '<rect class="plot" x="40" y="8" width="%d" height="%d"/>' % (width - 48, height - 30)]
    for label, y in ylabels:
        parts.append('<text class="axis" x="36" y="%.1f" text-anchor="end">%s</text>' % (y + 4, E(label)))
    parts.append('<text class="axis" x="40" y="%d">%s</text>' % (height - 6, E(format_time(t0))))
    parts.append('<text class="axis" x="%d" y="%d" text-anchor="end">%s</text>' % (
        width - 8, height - 6, E(format_time(t1))))
    parts += body
    parts.append('<line class="playhead" x1="40" x2="40" y1="8" y2="%d"/>' % (height - 22))
    parts.append("</svg>")
    return "\n".join(parts)


def level_chart(points, end):
    """The output level over the run: a step line, one point per level
    (the starting one and each change)."""
    width, height = 480, 150
    t1 = max(end or 0, points[-1][0], 1e-3)
    sx = lambda t: 40 + (width - 48) * t / t1
    sy = lambda v: 8 + (height - 30) * (1 - v / 255)
    path = "M%.1f,%.1f" % (sx(points[0][0]), sy(points[0][1]))
    for (_, v0), (t, v) in zip(points, points[1:]):
        path += " H%.1f V%.1f" % (sx(t), sy(v))
    path += " H%.1f" % sx(t1)
    body = ['<path class="level" d="%s"/>' % path]
    body += ['<circle class="level-point" cx="%.1f" cy="%.1f" r="2.5"><title>%s: %d</title></circle>' % (
        sx(t), sy(v), E(format_time(t)), v) for t, v in points]
    return chart(width, height, 0, t1, "output level over time",
                 body, [("255", sy(255)), ("0", sy(0))])


def adc_chart(read, t0, t1, title, width=480, height=130):
    """A channel's reading over [t0, t1]: the lowest and highest reading of
    each column of pixels, so that a fast signal shows as the band it fills."""
    columns = width - 48
    sy = lambda v: 8 + (height - 30) * (1 - v / 4095)
    lows, highs = [], []
    for c in range(columns):
        a = t0 + (t1 - t0) * c / columns
        values = [read(a + (t1 - t0) / columns * k / 24) for k in range(24)]
        lows.append(min(values))
        highs.append(max(values))
    outline = ["%.1f,%.1f" % (40 + c, sy(v)) for c, v in enumerate(highs)]
    outline += ["%.1f,%.1f" % (40 + c + 1, sy(v)) for c, v in reversed(list(enumerate(lows)))]
    body = ['<polygon class="signal" points="%s"/>' % " ".join(outline)]
    return chart(width, height, t0, t1, title, body, [("4095", sy(4095)), ("0", sy(0))])


# --- the player's data ---------------------------------------------------------

def write_player_data(folder, name, frames, end, scenario):
    """OUT/NAME/frames.js: the frames with their start times and
    rectangles, and the inputs to draw over them."""
    data = {
        "end": end,
        "frames": [{"t": t, "x": x, "y": y, "w": w, "h": h,
                    "src": "data:image/png;base64," + base64.b64encode(png).decode("ascii")}
                   for t, x, y, w, h, png in frames],
        "touches": [], "keys": [], "hasKeys": False,
    }
    if scenario:
        data["touches"] = [{"from": a, "to": b, "x": x, "y": y} for a, b, x, y in scenario.touches(end)]
        data["keys"] = [{"key": k, "from": a, "to": b} for k, a, b in scenario.keys(end)]
        data["hasKeys"] = scenario.has_keys()
    with open(os.path.join(folder, "frames.js"), "w", encoding="utf-8") as f:
        f.write("(window.GALLERY = window.GALLERY || {})[%s] = %s;\n" % (
            json.dumps(name), json.dumps(data, separators=(",", ":"))))


def player(name, frames, end, has_audio, scenario):
    if len(frames) == 1:
        caption = "the screen did not change during the run" + ("; play it for its sound" if has_audio else "")
    else:
        caption = "the run as the screen showed it, on the board's own clock" + (
            ", with its sound" if has_audio else "")
    shown = []
    if scenario and scenario.touches(end):
        shown.append("the ring is the finger")
    if scenario and scenario.has_keys():
        shown.append("the boxes are the keys 0-3, lit while down")
    if shown:
        caption += "; " + ", ".join(shown)
    rows = ['<figure class="player" data-program="%s" data-end="%g">' % (E(name), end),
            '<div class="stage"><canvas width="%d" height="%d"></canvas>' % (W, H),
            '<svg class="inputs" viewBox="0 0 %d %d" width="%d" height="%d"></svg></div>' % (W, H, W, H),
            '<div class="controls"><button type="button" class="play" aria-label="play">&#9654;</button>'
            '<input type="range" class="scrub" min="0" max="%d" step="1" value="0" aria-label="time">'
            '<span class="clock">0.000 s / %.3f s</span>'
            '<label><input type="checkbox" class="loop"> loop</label></div>' % (round(end * 1000), end)]
    if has_audio:
        rows.append('<audio preload="auto" src="%s/audio.wav"></audio>' % E(name))
    rows.append("<figcaption>%s</figcaption></figure>" % E(caption))
    return "\n".join(rows)


# --- a program's section -------------------------------------------------------

def services_table(calls, omitted):
    rows = ['<table class="calls"><caption>services called (%s)</caption>'
            "<tr><th>service</th><th>calls</th></tr>" % plural(sum(calls.values()), "call")]
    for n, count in sorted(calls.items(), key=lambda t: (-t[1], t[0])):
        note = ' <span class="note">(counted, not listed in the trace)</span>' if n in omitted else ""
        rows.append('<tr><td><code>%s</code>%s</td><td>%d</td></tr>' % (E(n), note, count))
    rows.append("</table>")
    return "\n".join(rows)


def hot_table(path):
    hot, total = hottest_functions(path)
    rows = ['<table class="hot"><caption>hottest functions (own instructions, of %s)</caption>'
            "<tr><th>function</th><th>Ir</th><th>share</th></tr>" % "{:,}".format(total)]
    for fn, ir, share in hot:
        rows.append("<tr><td><code>%s</code></td><td>%s</td><td>%.1f%%</td></tr>" % (
            E(fn), "{:,}".format(ir), 100 * share))
    rows.append("</table>")
    return "\n".join(rows)


def golden_list(out, name, golden):
    if not golden:
        return ""
    rows = ['<div class="golden"><h3>golden cases</h3><ul>']
    for case in golden:
        shot = "%s/golden/%s/screenshot.png" % (name, case["case"])
        link = (' <a href="%s">final screen</a>' % E(shot)) if os.path.isfile(os.path.join(out, shot)) else ""
        if case["passed"]:
            rows.append('<li class="pass"><span class="mark">&#10004;</span> <code>%s</code> %s%s</li>' % (
                E(case["case"]), E(case["message"]), link))
        else:
            rows.append('<li class="fail"><span class="mark">&#10008;</span> <code>%s</code> failed%s'
                        '<pre class="message">%s</pre></li>' % (E(case["case"]), link, E(case["message"])))
    rows.append("</ul></div>")
    return "\n".join(rows)


def at_a_glance(folder, record, root, golden):
    trace = os.path.join(folder, "trace.jsonl")
    calls, interrupts, vectors = read_trace(trace)
    t = "%.3f s" % record["time_s"] if record["time_s"] is not None else "no time"
    rows = ['<div class="glance">',
            '<p><b>Ended</b>: %s.<br><b>Virtual time reached</b>: %s.</p>' % (
                outcome_badge(record, root, with_time=False), E(t))]
    if record["outcome"] in ("fault", "stuck", "error"):
        rows.append('<p class="message">%s</p>' % E(record["message"]))
    if calls:
        rows.append(services_table(calls, omitted_services(trace)))
    if interrupts:
        shown = ", ".join("%.3f s" % i for i in interrupts[:8]) + (", ..." if len(interrupts) > 8 else "")
        rows.append('<p class="interrupts"><b>Interrupts taken</b>: %d (IRQ, vector %s), at %s.</p>' % (
            len(interrupts), E(", ".join("0x%08X" % v for v in sorted(vectors) if v is not None)), E(shown)))
    elif os.path.isfile(trace):
        rows.append('<p class="interrupts"><b>Interrupts taken</b>: none.</p>')
    profile = os.path.join(folder, "profile.callgrind")
    if os.path.isfile(profile):
        rows.append(hot_table(profile))
    rows.append(golden_list(os.path.dirname(folder), os.path.basename(folder), golden))
    rows.append("</div>")
    return "\n".join(rows)


def program_section(out, root, name, description, record, golden):
    folder = os.path.join(out, name)
    rows = ['<section id="%s">' % E(name), "<h2>%s%s</h2>" % (E(name), outcome_badge(record, root))]
    if description:
        rows.append('<p class="what">%s</p>' % E(description))
    if record is None:
        rows.append('<p class="scenario">Run it with <code>make run PROGRAM=%s</code>.</p>' % E(name))
        rows.append("</section>")
        return "\n".join(rows)

    scenario = Scenario(os.path.join(root, record["scenario"])) if record.get("scenario") else None
    if scenario:
        text = "<b>Scenario</b> (<code>%s</code>, %s)" % (E(record["scenario"]), E(scenario_summary(scenario)))
        if scenario.description():
            text += ": " + E(scenario.description())
    else:
        text = "<b>No scenario</b>: the program runs on its own, with no touch, key or ADC input."
    if record.get("files"):
        store = os.path.join(root, record["files"])
        stored = ", ".join(sorted(os.listdir(store))) if os.path.isdir(store) else ""
        text += "\n<b>File store</b>: <code>%s</code>%s" % (
            E(record["files"]), (" (" + E(stored) + ")") if stored else "")
    rows.append('<p class="scenario">%s</p>' % text)

    capture = os.path.join(folder, "capture.png")
    screenshot = os.path.join(folder, "screenshot.png")
    has_audio = os.path.isfile(os.path.join(folder, "audio.wav"))
    end = record["time_s"] or 0.0
    frames = apng.frames(capture) if os.path.isfile(capture) else []
    rows.append('<div class="run">')
    pictures = ['<div class="pictures">']
    final = ('<figure class="final"><a href="{0}"><img src="{0}" width="480" height="272" alt="{1}: final screen">'
             "</a><figcaption>{2}</figcaption></figure>")
    inputs = bool(scenario and (scenario.touches(end) or scenario.has_keys()))
    if frames and (len(frames) > 1 or has_audio or inputs):
        write_player_data(folder, name, frames, end, scenario)
        pictures.append(player(name, frames, end, has_audio, scenario))
    if os.path.isfile(screenshot) and len(frames) != 1:
        pictures.append(final.format(E(name + "/screenshot.png"), E(name), "the final screen, exactly"))
    elif os.path.isfile(screenshot) and not (has_audio or inputs):
        pictures.append(final.format(E(name + "/screenshot.png"), E(name),
                                     "the screen, the same from start to end"))
    elif not frames:
        pictures.append('<figure><div class="missing">no picture</div></figure>')
    for channel in scenario.adc_channels() if scenario else []:
        read, starts = scenario.adc_signal(channel)
        first = min(starts) if starts else 0.0
        pictures.append('<figure class="adc">%s\n%s<figcaption>ADC channel %d, as the scenario gives it (%s); '
                        "above over the whole run, below its first 50 ms</figcaption></figure>" % (
                            adc_chart(read, 0.0, max(end, first + 0.05), "ADC channel %d" % channel),
                            adc_chart(read, first, first + 0.05, "ADC channel %d, first 50 ms" % channel),
                            channel, E("; ".join(scenario.adc_description(channel)))))
    level = os.path.join(folder, "level.csv")
    if os.path.isfile(level):
        points = read_levels(level)
        if points:
            pictures.append('<figure class="levels">%s<figcaption>the output level (Set_Level) over time: '
                            "%s, the starting level and each change</figcaption></figure>" % (
                                level_chart(points, end), plural(len(points), "point")))
    pictures.append("</div>")
    rows += pictures
    rows.append(at_a_glance(folder, record, root, golden))
    rows.append("</div>")

    terminal = os.path.join(folder, "terminal.txt")
    if os.path.isfile(terminal):
        with open(terminal, encoding="utf-8", errors="replace") as f:
            rows.append('<div class="terminal"><h3>terminal</h3><pre>%s</pre></div>' % E(f.read()))
    else:
        rows.append('<p class="quiet">Nothing was written to the terminal.</p>')
    if not has_audio:
        rows.append('<p class="quiet">Silent: nothing was heard on this run.</p>')

    links = []
    for file, label in (("trace.jsonl", "trace of every service call"), ("level.csv", "Set_Level log"),
                        ("terminal.txt", "terminal output"), ("audio.wav", "audio.wav"),
                        ("capture.png", "capture (animated PNG)"),
                        ("profile.callgrind", "profile (callgrind_annotate)")):
        path = os.path.join(folder, file)
        if os.path.isfile(path):
            links.append('<span><a href="%s/%s">%s</a> %s</span>' % (E(name), file, E(label), human_size(path)))
    if links:
        rows.append('<p class="files">%s</p>' % " ".join(links))
    rows.append('<p class="try">Try it yourself in the live window: <code>make run PROGRAM=%s WINDOW=1</code></p>'
                % E(name))
    rows.append("</section>")
    return "\n".join(rows)


def overview_table(out, root, names, records, golden):
    rows = ['<table class="overview"><tr><th>program</th><th>how the run ended</th>'
            "<th>board time</th><th>sound</th><th>golden cases</th></tr>"]
    for name in names:
        record = records.get(name)
        t = "" if not record or record["time_s"] is None else "%.3f s" % record["time_s"]
        heard = os.path.isfile(os.path.join(out, name, "audio.wav"))
        cases = golden.get(name, [])
        passed = sum(1 for c in cases if c["passed"])
        marks = "" if not cases else "%d of %d passed" % (passed, len(cases))
        rows.append('<tr><td><a href="#%s">%s</a></td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>' % (
            E(name), E(name), outcome_badge(record, root, with_time=False), t, "yes" if heard else "",
            E(marks)))
    rows.append("</table>")
    return "\n".join(rows)


def read_json(path):
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def read_run(out, name):
    """A program's run record and its golden cases' results, as the runner left them."""
    record = read_json(os.path.join(out, name, "run.json"))
    folder = os.path.join(out, name, "golden")
    cases = [read_json(os.path.join(folder, c, "result.json"))
             for c in (sorted(os.listdir(folder)) if record and os.path.isdir(folder) else [])]
    return record, [c for c in cases if c]


def section(out, root, name, description):
    """A program's part of the page (and its player's data file)."""
    record, golden = read_run(out, name)
    return program_section(out, root, name, description, record, golden)


def write(out, root, names, descriptions, sections=None):
    """Writes OUT/index.html for the programs `names`, with the sections
    given already made (by name); returns its path."""
    records, golden = {}, {}
    for n in names:
        record, cases = read_run(out, n)
        if record:
            records[n], golden[n] = record, cases
    sections = dict(sections or {})
    for n in names:
        if n not in sections:
            sections[n] = section(out, root, n, descriptions.get(n))
    for file in ("player.js", "gallery.css"):
        shutil.copyfile(os.path.join(HERE, file), os.path.join(out, file))
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    page = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
            "<title>Board demo suite on the simulated board</title>",
            '<link rel="stylesheet" href="gallery.css">', "</head>", "<body>",
            "<h1>Board demo suite on the simulated board</h1>",
            '<p class="lead">Each program ran on <code>boardsim</code>, the simulated 480 × 272 '
            "board, headless and on its virtual clock, with its own scenario of touches, keys and "
            "ADC signals. Each has a player: the screen as it changed and the sound, in step, with the "
            "scenario's finger and keys drawn over the picture at their times. Beside it, the run at "
            "a glance: how it ended, the services it called and the functions it spent its time in.</p>",
            overview_table(out, root, names, records, golden)]
    page += [sections[n] for n in names]
    page.append("<footer>Written by <code>scripts/run-suite</code> (<code>make run</code>) on %s. "
                "To play with a program yourself: <code>make run PROGRAM=NAME WINDOW=1</code>."
                "</footer>" % E(stamp))
    for name in names:
        if os.path.isfile(os.path.join(out, name, "frames.js")) and name in records:
            page.append('<script src="%s/frames.js"></script>' % E(name))
    page += ['<script src="player.js"></script>', "</body>", "</html>", ""]
    path = os.path.join(out, "index.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(page))
    return path
