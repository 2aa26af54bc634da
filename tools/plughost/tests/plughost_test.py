#!/usr/bin/env python3
"""plughost on the built plug-in under Wine: its text and JSON reports, the
symbol pictures it writes, the colour preview on a terminal, the one-line
errors it gives for files that are no plug-in, a plug-in it must survive, and
the report read back by plughost check --expect.

Run by ctest:  plughost_test.py --wine-run SCRIPT PREFIX --plughost EXE
               --no-exports DLL --wrong-ordinals DLL --bad-error-class DLL
               --unruly DLL --work DIR  SUITE
"""
import functools
import json
import os
import pty
import re
import select
import struct
import subprocess
import unittest
import zlib

from plughost_support import CONFIG, fresh_folder, main, plughost_command, plughost_environment, run_plughost

# The thirteen titles, as a host must receive them.
TITLES = {
    1: ("Arabic", "\u0627\u0644\u062c\u0647\u062f \u0627\u0644\u0645\u0641\u0631\u0642 "
                  "\u0644\u0631\u0627\u0633\u0645 / 10"),
    4: ("Chinese", "\u5206\u58d3\u5668\u7684\u793a\u6ce2\u5668/10"),
    7: ("German", "Spannungsteiler f\u00fcr Oszillo. /10"),
    9: ("English", "Voltage divider for Osci. /10"),
    10: ("Spanish", "Divisor de tensi\u00f3n para oscilo. /10"),
    12: ("French", "Divi. tension pour Osci. /10"),
    13: ("Hebrew", "\u05de\u05d7\u05dc\u05e7 \u05de\u05ea\u05d7 \u05d0\u05d5\u05e1\u05e6\u05d9\u05dc"
                   "\u05d5\u05e1\u05e7\u05d5\u05e4 / 10"),
    16: ("Italian", "Divisore di tensione per Oscillo. /10"),
    17: ("Japanese", "\u30aa\u30b7\u30ed\u30b9\u30b3\u30fc\u30d7\u7528\u96fb\u5727\u5206\u5727\u5668/ 10"),
    22: ("Portuguese", "Divi. Tens\u00e3o oscos. /10"),
    25: ("Russian", "\u0414\u0435\u043b\u0438\u0442\u0435\u043b\u044c \u043d\u0430\u043f\u0440\u044f"
                    "\u0436\u0435\u043d\u0438\u044f \u0434\u043b\u044f \u043e\u0441\u0446\u0438\u043b"
                    "\u043b\u043e\u0433\u0440\u0430\u0444\u043e\u0432 / 10"),
    33: ("Indonesian", "Divi Osci tegangan./10"),
    57: ("Hindi", "\u0906\u0938\u094d\u091f\u0938\u0940\u0932\u0938\u094d\u0915\u092a \u0915\u0947 "
                  "\u0932\u093f\u090f \u0935\u094b\u0932\u094d\u091f \u0935\u093f\u092d\u0915\u094d"
                  "\u0924 / 10"),
}
ENGLISH = TITLES[9][1]
REPORT_FORMAT = 3
# Ferolinde.dll's version block as the JSON report gives it.
FEROLINDE_VERSION_BLOCK = {
    "fixed": {"signature": "0xFEEF04BD", "structureVersion": "0x00010000", "fileVersion": "14.0.6433.23872",
              "productVersion": "1.0.0.0", "flagsMask": "0x0000003F", "flags": "0x00000000", "os": "0x00000004",
              "type": 2, "subtype": 0, "date": "0x0000000000000000"},
    "translations": [{"language": "0x0409", "codePage": 1252}],
    "stringTables": [{"key": "040904E4", "strings": [{"name": "FileVersion", "value": "14.0.0.0"},
                                                     {"name": "ProductVersion", "value": "1.0.0.0"}]}],
}
UNSUPPORTED = 1036
RANGE_CHECK_MESSAGE = "Erreur de v\u00e9rification d'\u00e9tendue"
PLUGIN_ERROR_RANGE_CHECK = 1  # TPluginError.kind of the range-check error

# The symbol, top row first, one palette index per pixel.
PICTURE_ROWS = [
    "D9DDDDD00DDDDDDD", "99DDDDD00DDDDDDD", "0D0DDD0FF0DDDDDD", "0D0DD0FFFF0DDDDD",
    "D0DD0FFFFFF0DDDD", "DDD0FFF0FFFF0DDD", "DD0FFF0FFFFFF0DD", "D0FFF0FF0F000F0D",
    "D0FF0FF00F0F0F0D", "DD0FFFFF0F0F00DD", "DDD0FFFF0F000DDD", "DDDD0FFFFFF0DDDD",
    "DDDDD0FFFF0DDDDD", "DDDDDD0FF0DDDDDD", "DDDDDDD00DDDDDDD", "DDDDDDD00DDDDDDD",
]
PALETTE = {0x0: (0, 0, 0), 0x9: (255, 0, 0), 0xD: (255, 0, 255), 0xF: (255, 255, 255)}
EXPECTED_PIXELS = [[PALETTE[int(c, 16)] for c in row] for row in PICTURE_ROWS]
CONNECTION_POINTS = {(8, 0), (8, 15)}


# A run that outlasts this fails in words before ctest's budget for the suite ends it.
run_plughost = functools.partial(run_plughost, timeout=240)


def run_on_terminal(*arguments, environment=None):
    """Runs plughost with its output on a pseudo-terminal; returns what the terminal received."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(plughost_command(*arguments), cwd=CONFIG.work, env=plughost_environment(environment),
                               stdin=terminal, stdout=terminal, stderr=subprocess.DEVNULL)
    os.close(terminal)
    received = b""
    while True:
        ready, _, _ = select.select([controller], [], [], 240)
        if not ready:
            process.kill()
            break
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal closed with the last writer
            break
        if not chunk:
            break
        received += chunk
    os.close(controller)
    return process.wait(timeout=60), received.decode("utf-8", errors="replace")


def wine_path(path):
    """How plughost names a file of this machine: through Wine's drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def section(text, title):
    """The lines of one report section: from its title line to the next blank line."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(title))
    body = []
    for line in lines[start + 1:]:
        if not line.strip():
            break
        body.append(line)
    return body


def text_print_lines(text):
    """{language id: [(index, text), ...]} from the text report's print-line section."""
    blocks, current = {}, None
    for line in section(text, "Print lines"):
        heading = re.fullmatch(r"  \S.* \((\d+)\)", line)
        entry = re.fullmatch(r"    (\d+)  (.*)", line)
        if heading:
            current = blocks.setdefault(int(heading.group(1)), [])
        elif entry and entry.group(2) != "end of lines":
            current.append((int(entry.group(1)), entry.group(2)))
    return blocks


def text_titles(text):
    """{language id: title line text} from the text report's title section."""
    titles = {}
    for line in section(text, "Titles"):
        match = re.fullmatch(r"\s+(\d+)  (\S+)\s+(.*)", line)
        titles[int(match.group(1))] = (match.group(2), match.group(3))
    return titles


class TextReport(unittest.TestCase):
    def test_the_full_report_shows_identity_titles_and_print_lines(self):
        code, out, err = run_plughost()  # the default: Ferolinde.dll beside plughost.exe
        self.assertEqual(code, 0, err or out[-2000:])
        self.assertEqual(err, "")
        self.assertNotIn("\x1b", out, "no colour escapes into a pipe")
        self.assertRegex(out, r"Exports\s+all 17 bound by name, each at its ordinal")

        identity = dict(re.fullmatch(r"  (\S+(?: \S+)?)\s{2,}(.*)", line).groups()
                        for line in section(out, "Identity"))
        self.assertEqual(identity["Description"], "Diviseur V Osci./10")
        self.assertEqual(identity["Author"], "Kvo")
        self.assertEqual(identity["Version"], "V16.0")
        self.assertEqual(identity["File name"], "Ferolinde")
        self.assertEqual(len(identity["Web site"]), 17)
        self.assertNotIn("://", identity["Web site"])
        self.assertEqual(len(identity), 5)
        self.assertEqual(section(out, "Version block"), [
            "  Signature        0xFEEF04BD, structure version 0x00010000",
            "  File version     14.0.6433.23872",
            "  Product version  1.0.0.0",
            "  Flags            0x00000000, mask 0x0000003F",
            "  OS               0x00000004",
            "  Type             2 (VFT_DLL), subtype 0",
            "  Date             0x0000000000000000",
            "  Translation      0x0409 1252",
            "  Strings 040904E4",
            "    FileVersion        14.0.0.0",
            "    ProductVersion     1.0.0.0",
        ])

        titles = text_titles(out)
        self.assertEqual(sorted(titles), sorted([*TITLES, UNSUPPORTED]))
        for language, (name, title) in TITLES.items():
            self.assertEqual(titles[language], (name, title), f"language {language}")
        self.assertEqual(titles[UNSUPPORTED], ("unsupported", ENGLISH + "  (English fallback)"))

        identity_line = (f"Ferolinde Kvo V16.0 {identity['Web site']} Diviseur V Osci./10")
        blocks = text_print_lines(out)
        self.assertEqual(sorted(blocks), sorted([*TITLES, UNSUPPORTED]))
        for language, lines in blocks.items():
            title = TITLES.get(language, ("", ENGLISH))[1]
            self.assertEqual(lines, [(0, f"Components Ferolinde: {title}:"), (1, identity_line)],
                             f"language {language}")
        self.assertEqual(out.count("    2  end of lines\n"), len(TITLES) + 1)
        self.assertIn("Each line also gave the numeric outputs 0 and -1, and the result 0.", out)

        # The failure shown on purpose (see ErrorObject), and the report went on after it.
        self.assertTrue(section(out, "Structured exceptions")[0].startswith("  GetCompo, size 0 (on purpose): "))
        self.assertEqual(section(out, "Fixed answers"),
                         ["  GetTypOp     4", "  RInCompo     1", "  MemDonDll    0", "  CalCompo     1 (true)",
                          "  ChangeCompo  0 (false)", "  CtlValCompo  returned (no result)"])

    def test_one_language_restricts_titles_and_print_lines(self):
        code, out, err = run_plughost("--lang", "12")
        self.assertEqual(code, 0, err or out[-2000:])
        self.assertEqual(text_titles(out), {12: ("French", TITLES[12][1])})
        blocks = text_print_lines(out)
        self.assertEqual(list(blocks), [12])
        self.assertEqual(blocks[12][0], (0, "Components Ferolinde: Divi. tension pour Osci. /10:"))
        self.assertIn("language French (12)", out)

    def test_plain_preview_draws_the_symbol_with_its_legend(self):
        code, out, err = run_plughost("--color", "never")
        self.assertEqual(code, 0, err or out[-2000:])
        lines = out.splitlines()
        legend_at = next(i for i, line in enumerate(lines) if line.endswith("<> connection point"))
        colours = {chars: tuple(bytes.fromhex(rgb)) for chars, rgb in
                   re.findall(r"'(..)' #([0-9A-F]{6})", lines[legend_at])}
        rows = [line[2:] for line in lines[legend_at - 16:legend_at]]
        for y, row in enumerate(rows):
            self.assertEqual(len(row), 32, f"row {y}: {row!r}")
            for x in range(16):
                cell = row[2 * x:2 * x + 2]
                if (x, y) in CONNECTION_POINTS:
                    self.assertEqual(cell, "<>", f"pixel ({x}, {y})")
                else:
                    self.assertEqual(colours.get(cell), EXPECTED_PIXELS[y][x], f"pixel ({x}, {y})")


def decode_colour_row(line):
    """(visible cells, background colour of each cell) of one preview row sent to a terminal."""
    cells, colours, background = [], [], None
    for escape, character in re.findall(r"(\x1b\[[0-9;?]*[A-Za-z])|([^\x1b])", line):
        if escape:
            numbers = escape[2:-1].split(";")
            if escape.endswith("m") and numbers[:2] == ["48", "2"]:
                background = tuple(int(n) for n in numbers[2:5])
            elif escape in ("\x1b[0m", "\x1b[m"):
                background = None
        elif character not in "\r\n":
            cells.append(character)
            colours.append(background)
    return "".join(cells), colours


class ColourPreview(unittest.TestCase):
    def test_a_terminal_gets_the_symbol_in_true_colour(self):
        code, received = run_on_terminal("--lang", "9")
        self.assertEqual(code, 0, received[-2000:])
        rows = [line for line in received.split("\n") if "\x1b[48;2;" in line]
        self.assertEqual(len(rows), 16, "each row on one line, unbroken")
        for y, line in enumerate(rows):
            cells, colours = decode_colour_row(line)
            self.assertEqual(cells[:2], "  ", f"row {y} indent")
            cells, colours = cells[2:34], colours[2:34]
            for x in range(16):
                expected_cell = "<>" if (x, y) in CONNECTION_POINTS else "  "
                self.assertEqual(cells[2 * x:2 * x + 2], expected_cell, f"pixel ({x}, {y})")
                self.assertEqual(colours[2 * x], EXPECTED_PIXELS[y][x], f"pixel ({x}, {y})")
        self.assertIn(TITLES[9][1], received, "UTF-8 text through the console")

    def test_no_color_and_force_color(self):
        code, received = run_on_terminal("--lang", "9", environment={"NO_COLOR": "1"})
        self.assertEqual(code, 0)
        self.assertNotIn("\x1b[48;2;", received)
        self.assertIn("<> connection point", received)

        code, out, err = run_plughost("--lang", "9", environment={"FORCE_COLOR": "1"})
        self.assertEqual(code, 0, err or out[-2000:])
        self.assertEqual(sum(1 for line in out.splitlines() if "\x1b[48;2;" in line), 16)


class JsonReport(unittest.TestCase):
    def test_json_parses_and_agrees_with_the_text(self):
        code, out, err = run_plughost("--json")
        self.assertEqual(code, 0, err or out[-2000:])
        report = json.loads(out)
        self.assertEqual((report["document"], report["format"]), ("plughost-report", REPORT_FORMAT))
        self.assertNotIn("error", report)
        self.assertEqual(report["languages"], [*TITLES, UNSUPPORTED])
        code, text, err = run_plughost()
        self.assertEqual(code, 0, err or text[-2000:])

        self.assertEqual([(e["name"], e["ordinal"]) for e in report["plugin"]["exports"]],
                         [("SupImage", 4), ("PElectro", 5), ("InitParCompo", 6), ("PrintCompo", 7),
                          ("GetTypOp", 8), ("InitFlag", 9), ("MemDonDll", 10), ("ImagCompo", 11),
                          ("CalCompo", 12), ("CtlValCompo", 13), ("ChangeCompo", 14), ("MakeCompo", 15),
                          ("DonneCompo", 16), ("PointCompo", 17), ("GetCompo", 18), ("RInCompo", 19),
                          ("Identity", 20)])

        identity = report["identity"]
        for label, key in [("Description", "description"), ("Author", "author"), ("Version", "version"),
                           ("Web site", "webSite"), ("File name", "fileName")]:
            self.assertIn(f"  {label:<15} {identity[key]}\n", text)
        self.assertEqual(report["versionBlock"], FEROLINDE_VERSION_BLOCK)

        titles = text_titles(text)
        self.assertEqual([t["language"] for t in report["titles"]], list(titles))
        for entry in report["titles"]:
            expected = TITLES.get(entry["language"], (None, ENGLISH))[1]
            self.assertEqual(entry["title"], expected, f"language {entry['language']}")
            self.assertEqual(entry["length"], len(expected))
            self.assertEqual(entry["englishFallback"], entry["language"] == UNSUPPORTED)
            self.assertTrue(titles[entry["language"]][1].startswith(entry["title"]))

        blocks = text_print_lines(text)
        for entry in report["printLines"]:
            lines = [(line["index"], line["text"]) for line in entry["lines"]]
            self.assertEqual(lines, blocks[entry["language"]], f"language {entry['language']}")
            self.assertEqual(entry["endMarkerIndex"], 2)
            for line in entry["lines"]:
                self.assertEqual((line["firstValue"], line["secondValue"], line["result"]), (0, -1.0, 0))

        symbol = report["symbol"]
        self.assertEqual((symbol["width"], symbol["height"]), (16, 16))
        self.assertEqual([(p["x"], p["y"], p["pointByte"]) for p in symbol["points"]], [(8, 0, 0), (8, 15, 0)])
        self.assertIn("Connection points  2: (8, 0) and (8, 15)", text)
        rows = [[tuple(bytes.fromhex(pixel)) for pixel in row.split()] for row in symbol["bitmap"]["rows"]]
        self.assertEqual(rows, EXPECTED_PIXELS)
        self.assertTrue(symbol["bitmap"]["returned"] and symbol["donneCompoBitmap"]["returned"])

        fixed = {name: answer.get("result") for name, answer in report["fixedAnswers"].items()}
        self.assertEqual(fixed, {"GetTypOp": 4, "RInCompo": 1, "MemDonDll": 0, "CalCompo": 1, "ChangeCompo": 0,
                                 "CtlValCompo": None})
        for name, value in fixed.items():
            if value is not None:
                self.assertRegex(text, rf"\n  {name}\s+{value}\b")

        self.assertEqual([(e["call"], e["deliberate"]) for e in report["exceptions"]], [("GetCompo, size 0", True)])

    def test_records_hold_the_fields_the_plug_in_wrote(self):
        code, out, err = run_plughost("--json", "--lang", "9")
        self.assertEqual(code, 0, err or out[-2000:])
        report = json.loads(out)
        records = {(r["writer"], r["recordType"]): r for r in report["records"]}
        geometry = {"symbolWidth": 16, "symbolHeight": 16, "pointCount": 2, "points[0].x": 8, "points[0].y": 0,
                    "points[0].pointByte": 0, "points[1].x": 8, "points[1].y": 15, "points[1].pointByte": 0}
        component = {"name": "Ins", **geometry}
        parameter = {"headCode": 0x2E808424, "word4": 2, "componentIndex": 2, "dword12": 0,
                     "counterValue": report["counter"]["after"], "word18": 2, "word44": 0, "word46": 1,
                     "values[0]": 9.0e15, **{f"values[{i}]": 0.0 for i in range(1, 10)}}
        expected = {("MakeCompo", "TCompo"): component, ("InitParCompo", "TCompo"): component,
                    ("InitParCompo", "TParCompo"): parameter, ("DonneCompo", "TCompo"): geometry,
                    ("PointCompo", "TCompo"): geometry, ("InitFlag", "TCompo"): {"flagWord": 1}}
        self.assertEqual(sorted(records), sorted(expected))
        for key, fields in expected.items():
            record = records[key]
            self.assertEqual({f["name"]: f["value"] for f in record["fields"]}, fields, key)
            self.assertEqual(record["changedOutsideFields"], [], key)
            self.assertTrue(record["otherElementsUntouched"], key)
        name = records[("MakeCompo", "TCompo")]["fields"][0]
        self.assertEqual((name["offset"], name["zeroPadding"]), (6, 7))
        self.assertEqual((report["counter"]["before"], report["counter"]["after"]), (41, 42))

        # Every byte of each record, built from the layout's raw offsets: what
        # the plug-in writes, and the host's fill everywhere else.
        geometry_bytes = [(36, struct.pack("<HH", 16, 16)), (50, struct.pack("<Hhh", 2, 8, 0)), (63, b"\0"),
                          (64, struct.pack("<hh", 8, 15)), (75, b"\0")]
        component_bytes = [(6, "Ins".encode("utf-16-le").ljust(20, b"\0")), *geometry_bytes]
        parameter_bytes = [(0, struct.pack("<IH", 0x2E808424, 2)), (8, struct.pack("<II", 2, 0)),
                           (16, struct.pack("<HH", 42, 2)),
                           (44, struct.pack("<HH", 0, 1)), (72, struct.pack("<10d", 9.0e15, *[0.0] * 9))]
        writes = {("MakeCompo", "TCompo"): component_bytes, ("InitParCompo", "TCompo"): component_bytes,
                  ("InitParCompo", "TParCompo"): parameter_bytes, ("DonneCompo", "TCompo"): geometry_bytes,
                  ("PointCompo", "TCompo"): geometry_bytes, ("InitFlag", "TCompo"): [(48, struct.pack("<H", 1))]}
        for key, written in writes.items():
            record = records[key]
            image = bytearray(b"\xAB" * record["recordSize"])
            for offset, data in written:
                image[offset:offset + len(data)] = data
            self.assertEqual(record["filledWith"], "0xAB", key)
            found = bytes.fromhex(record["bytes"])
            difference = next((i for i in range(len(image)) if i >= len(found) or found[i] != image[i]), None)
            self.assertEqual((len(found), difference), (len(image), None), key)
        doubles = report["doubleArray"]
        self.assertEqual((doubles["referenceCountBefore"], doubles["referenceCountAfter"]), (1, 1))


class ErrorObject(unittest.TestCase):
    def test_the_deliberate_error_is_read_as_the_class_library_reads_it(self):
        all_slots_harmless = ("Method slots: all 22 called with (object, 1) after the handler: each returned 0; "
                              "the object's 64 bytes and its message unchanged")
        cases = [
            ("Ferolinde.dll", [], None,
             {"className": "ERangeError", "module": "Ferolinde.dll", "message": RANGE_CHECK_MESSAGE,
              "kind": PLUGIN_ERROR_RANGE_CHECK, "listIndex": 0,
              "methodSlots": {"called": 22, "faults": [], "objectUnchanged": True, "messageUnchanged": True}},
             all_slots_harmless),
            # Named otherwise than its kind, raised outside any module, with
            # slots that return 7, raise, and change the object and the message.
            ("a misbehaving error class", [CONFIG.bad_error_class], "ImagCompo gave no bitmap",
             {"className": "EStubError", "module": None, "address": "0x0000000000000010", "message": "Stub error",
              "kind": PLUGIN_ERROR_RANGE_CHECK, "listIndex": 0,
              "methodSlots": {"called": 22, "faults": [{"offset": -88, "result": 7},
                                                       {"offset": 16, "raised": "0xE0000001"}],
                              "objectUnchanged": False, "messageUnchanged": False}},
             "Method slots: 22 called with (object, 1) after the handler: the slot at -88 returned 7; "
             "the slot at +16 raised 0xE0000001; the object's 64 bytes changed, its message changed"),
        ]
        for name, plugin, failure, expected, slot_line in cases:
            with self.subTest(name):
                expected_code = 4 if failure else 0
                code, out, err = run_plughost("--json", "--lang", "9", *plugin)
                self.assertEqual(code, expected_code, err)
                report = json.loads(out)
                self.assertEqual(report.get("error"), failure and {"message": failure})
                (raised,) = report["exceptions"]
                self.assertRegex(raised["address"], r"^0x[0-9A-F]{16}$")
                self.assertNotEqual(int(raised["address"], 16), 0)
                self.assertEqual({key: raised[key] for key in expected}, expected)
                self.assertEqual((raised["call"], raised["deliberate"], raised["code"], raised["pluginError"]),
                                 ("GetCompo, size 0", True, "0x0EEDFADE", True))

                code, out, err = run_plughost("--lang", "9", *plugin)
                self.assertEqual(code, expected_code, err)
                module = f"in module {expected['module']}" if expected["module"] else "in no module"
                line, slots = section(out, "Structured exceptions")
                self.assertRegex(line, "^" + re.escape(f"  GetCompo, size 0 (on purpose): Exception "
                                                       f"{expected['className']} {module} at ") +
                                 r"0x[0-9A-F]{16}" + re.escape(f": {expected['message']}") + "$")
                self.assertIn(expected.get("address", "0x"), line)
                self.assertEqual(slots, "    " + slot_line)


def decode_png(data):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG, checking every chunk's CRC."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    position, idat, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        (crc,) = struct.unpack(">I", data[position + 8 + length:position + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        position += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace != 0:
        raise ValueError(f"unsupported PNG: depth {depth}, colour type {colour_type}, interlace {interlace}")
    channels = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        filter_type = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upper_left = previous[i - channels] if i >= channels else 0
            if filter_type == 1:
                line[i] = (line[i] + left) & 0xFF
            elif filter_type == 2:
                line[i] = (line[i] + up) & 0xFF
            elif filter_type == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif filter_type == 4:
                estimate = left + up - upper_left
                distances = (abs(estimate - left), abs(estimate - up), abs(estimate - upper_left))
                predictor = (left, up, upper_left)[distances.index(min(distances))]
                line[i] = (line[i] + predictor) & 0xFF
            elif filter_type != 0:
                raise ValueError(f"bad filter {filter_type}")
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def decode_bmp(data):
    """(width, height, rows of (r, g, b), top row first) of an uncompressed 24- or 32-bit BMP."""
    if data[:2] != b"BM":
        raise ValueError("no BMP signature")
    (offset,) = struct.unpack("<I", data[10:14])
    _, width, height, _, bits, compression = struct.unpack("<IiiHHI", data[14:34])
    if bits not in (24, 32) or compression not in (0, 3):
        raise ValueError(f"unsupported BMP: {bits} bits, compression {compression}")
    step = bits // 8
    stride = (width * step + 3) & ~3
    rows = []
    for stored in range(abs(height)):
        start = offset + stored * stride
        rows.append([(data[start + x * step + 2], data[start + x * step + 1], data[start + x * step])
                     for x in range(width)])
    if height > 0:  # bottom-up
        rows.reverse()
    return width, abs(height), rows


def enlarged(pixels, scale):
    return [[pixel for pixel in row for _ in range(scale)] for row in pixels for _ in range(scale)]


class Picture(unittest.TestCase):
    def test_png_and_bmp_hold_the_symbol(self):
        for scale in (1, 3):
            with self.subTest(scale=scale):
                png = os.path.join(CONFIG.work, f"symbol-x{scale}.png")
                bmp = png[:-4] + ".bmp"
                for stale in (png, bmp):
                    if os.path.exists(stale):
                        os.remove(stale)
                code, out, err = run_plughost("--lang", "9", "--image", f"symbol-x{scale}.png",
                                              "--scale", str(scale))
                self.assertEqual(code, 0, err or out[-2000:])
                self.assertRegex(out, rf"PNG \(WIC\)\s+\S*symbol-x{scale}\.png  \({16 * scale} x {16 * scale}\)")
                self.assertRegex(out, rf"BMP \(WIC\)\s+\S*symbol-x{scale}\.bmp")
                expected = enlarged(EXPECTED_PIXELS, scale)
                with open(png, "rb") as file:
                    self.assertEqual(decode_png(file.read()), (16 * scale, 16 * scale, expected))
                with open(bmp, "rb") as file:
                    self.assertEqual(decode_bmp(file.read()), (16 * scale, 16 * scale, expected))

    def test_pictures_are_written_only_where_asked(self):
        # Options, and the files they must leave in an empty folder (with a
        # folder "sub"), paths taken from that folder.
        cases = [
            ([], []),
            (["--json"], []),
            (["--image", "first.png", "--image", "second.png"], ["second.png", "second.bmp"]),
            (["--image", "sub/Sym.PNG"], ["sub/Sym.PNG", "sub/Sym.bmp"]),
            (["--image", "symbol"], ["symbol", "symbol.bmp"]),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                folder = fresh_folder("asked")
                os.mkdir(os.path.join(folder, "sub"))
                code, out, err = run_plughost("--lang", "9", *options, cwd=folder)
                self.assertEqual((code, err), (0, ""))
                written = sorted(os.path.relpath(os.path.join(top, name), folder)
                                 for top, _, names in os.walk(folder) for name in names)
                self.assertEqual(written, sorted(expected))
                paths = [wine_path(os.path.join(folder, name)) for name in expected]
                if "--json" in options:
                    bitmap = json.loads(out)["symbol"]["bitmap"]
                    self.assertEqual((bitmap["png"], bitmap["bmp"]), (None, None))
                else:
                    self.assertEqual(re.findall(r"^  (?:PNG|BMP) \(WIC\)\s+(.*)  \(16 x 16\)$", out, re.M), paths)

    def test_an_image_error_is_one_line_in_words(self):
        folder = fresh_folder("errors")
        os.mkdir(os.path.join(folder, "taken.png"))
        cases = [
            ("no such folder", "absent/symbol.png",
             [("absent/symbol.png", "the folder does not exist"), ("absent/symbol.bmp", "the folder does not exist")]),
            ("a folder in the way", "taken.png", [("taken.png", "it is a folder")]),
        ]
        for name, image, failures in cases:
            with self.subTest(name):
                # Named as typed; the JSON keeps the full path beside the reason.
                expected = [f"cannot write {file}: {why}" for file, why in failures]
                code, out, err = run_plughost("--lang", "9", "--image", image, cwd=folder)
                self.assertEqual(code, 5, err)
                self.assertEqual(err.splitlines(), ["plughost: " + line for line in expected])
                for line in expected:
                    self.assertIn(f"not written: {line}\n", out)

                code, out, err = run_plughost("--json", "--lang", "9", "--image", image, cwd=folder)
                self.assertEqual(code, 5, err)
                report = json.loads(out)
                self.assertEqual(report["error"], {"message": "; ".join(expected)})
                bitmap = report["symbol"]["bitmap"]
                self.assertEqual([(p["path"], p["error"]) for p in (bitmap["png"], bitmap["bmp"]) if not p["written"]],
                                 [(wine_path(os.path.join(folder, file)), why) for file, why in failures])


def patched_copy(source, name, patch):
    """A copy of a DLL in the suite's folder, its bytes changed by patch(bytearray)."""
    with open(source, "rb") as file:
        data = bytearray(file.read())
    patch(data)
    path = os.path.join(CONFIG.work, name)
    with open(path, "wb") as file:
        file.write(data)
    return path


def as_32_bit(data):
    """The PE header's machine made i386, as a 32-bit DLL has it."""
    (header,) = struct.unpack_from("<I", data, 0x3C)
    struct.pack_into("<H", data, header + 4, 0x014C)


def importing_absent_dll(data):
    """The name of an imported DLL changed, in place, to one that exists nowhere."""
    at = data.lower().index(b"msvcrt.dll\0")
    data[at:at + 10] = b"nosuch.dll"


class BadInput(unittest.TestCase):
    def test_each_gives_one_line_and_a_non_zero_exit(self):
        not_a_dll = os.path.join(CONFIG.work, "notes.dll")
        with open(not_a_dll, "w") as file:
            file.write("These are notes, not a DLL.\n")
        thirty_two = patched_copy(CONFIG.no_exports, "Old32.dll", as_32_bit)
        needs_absent = patched_copy(CONFIG.no_exports, "NeedsAbsent.dll", importing_absent_dll)
        # Each names the file as it was typed.
        cases = [
            ("missing file", ["absent/NoSuchPlugin.dll"], 2, "absent/NoSuchPlugin.dll", "no such file"),
            ("not a DLL", [not_a_dll], 2, not_a_dll, "not a Windows DLL (no PE headers)"),
            ("a 32-bit DLL", [thirty_two], 2, thirty_two, "a 32-bit DLL; plughost and the host load only 64-bit DLLs"),
            ("a missing dependency", [needs_absent], 2, needs_absent,
             "cannot be loaded: it needs nosuch.dll, which is not found"),
            ("no exports", [CONFIG.no_exports], 3, CONFIG.no_exports,
             "not a component plug-in: 17 of 17 exports missing (SupImage, PElectro, InitParCompo"),
            ("wrong ordinals", [CONFIG.wrong_ordinals], 3, CONFIG.wrong_ordinals,
             "not a component plug-in: 2 of 17 exports at the wrong ordinal (GetCompo (expected at ordinal 18), "
             "RInCompo (expected at ordinal 19))"),
            ("bad option", ["--lang", "French"], 1, "--lang needs a language id", ""),
            ("bad timeout", ["--timeout", "0"], 1, "--timeout needs seconds from 1 to 3600", ""),
        ]
        for name, arguments, expected_code, names, says in cases:
            with self.subTest(name):
                code, out, err = run_plughost(*arguments)
                self.assertEqual(code, expected_code, err)
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith(f"plughost: {names}" + (f": {says}" if says else "")), err)
                self.assertTrue(err.endswith("\n"), err)

                # With --json, the same line as the error object of the document.
                code, out, _ = run_plughost("--json", *arguments)
                self.assertEqual(code, expected_code)
                self.assertEqual(json.loads(out), {"document": "plughost-report", "format": REPORT_FORMAT,
                                                   "error": {"message": err[len("plughost: "):-1]}})

    def test_help_gives_the_exit_statuses_and_the_check(self):
        code, out, err = run_plughost("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("plughost check [options] DLL...", out)
        statuses = re.findall(r"^  (\d)  (.*)$", out, re.M)
        self.assertEqual([int(number) for number, _ in statuses], list(range(10)))
        self.assertIn(("7", "check: a rule crashed or hung; report: a call did not return"), statuses)


def ferolinde():
    """The Ferolinde.dll built beside plughost.exe."""
    return os.path.join(os.path.dirname(CONFIG.plughost), "Ferolinde.dll")


def write_json(name, document):
    """The document (text, or something to dump) as a file in the suite's folder; its name."""
    with open(os.path.join(CONFIG.work, name), "w", encoding="utf-8") as file:
        file.write(document if isinstance(document, str) else json.dumps(document))
    return name


VERSION_BLOCK_CALL = "the version block of the DLL file (its VS_VERSION_INFO resource)"
EXPECT_RULES = ["expect.titles", "expect.identity", "expect.print-lines", "expect.records", "expect.bitmap",
                "expect.fixed-answers", "expect.version-block"]


def expect_rules(report_file):
    """(exit status, {rule id: result}, stderr) of the expect rules of plughost check on Ferolinde.dll."""
    expect = ["--expect", report_file] if report_file else []
    code, out, err = run_plughost("check", "--json", "--only", "expect.*", *expect, ferolinde())
    rules = {rule["id"]: rule for rule in json.loads(out)["dlls"][0]["rules"]} if out else {}
    return code, rules, err


class Expect(unittest.TestCase):
    """plughost check --expect FILE: the DLL's answers against a report of plughost --json."""

    @classmethod
    def setUpClass(cls):
        code, out, err = run_plughost("--json")
        assert code == 0, err
        cls.report = json.loads(out)
        cls.own = write_json("own.json", out)

    def test_the_dll_passes_its_own_reports_and_without_one_the_rules_skip(self):
        # One in the report's own languages: a session in the default ones would give other titles.
        code, out, err = run_plughost("--json", "--lang", "12")
        self.assertEqual(code, 0, err)
        for report in (self.own, write_json("french.json", out)):
            with self.subTest(report):
                code, rules, err = expect_rules(report)
                self.assertEqual(code, 0, err)
                self.assertEqual({rule: rules[rule]["verdict"] for rule in EXPECT_RULES},
                                 dict.fromkeys(EXPECT_RULES, "PASSED"))

        code, rules, err = expect_rules(None)
        self.assertEqual(code, 8, err)  # no rule ran
        self.assertEqual({rule: (rules[rule]["verdict"], rules[rule].get("reason")) for rule in EXPECT_RULES},
                         dict.fromkeys(EXPECT_RULES, ("SKIPPED", "no --expect report given")))

    def test_each_rule_names_the_first_difference(self):
        report = json.loads(json.dumps(self.report))
        of_language = lambda entries, language: next(e for e in entries if e["language"] == language)
        of_language(report["titles"], 7)["title"] = "Spannungsteiler"
        report["identity"]["author"] = "Kvx"
        of_language(report["printLines"], 12)["lines"][1]["text"] = "Ferolinde"
        parameters = next(r for r in report["records"] if r["recordType"] == "TParCompo")
        parameters["bytes"] = parameters["bytes"][:32] + "2B" + parameters["bytes"][34:]  # the counter's low byte
        rows = report["symbol"]["bitmap"]["rows"]
        rows[3] = " ".join(pixel if x != 5 else "123456" for x, pixel in enumerate(rows[3].split()))
        report["fixedAnswers"]["GetTypOp"]["result"] = 5
        report["versionBlock"]["stringTables"][0]["strings"][0]["value"] = "14.0.0.9"
        identity_line = of_language(self.report["printLines"], 12)["lines"][1]["text"]

        code, rules, err = expect_rules(write_json("doctored.json", report))
        self.assertEqual(code, 6, err)
        cases = {
            "expect.titles": ("GetCompo(buffer of 1024, size 1024, language 7, 0)",
                              f'language 7 (German) answered "{TITLES[7][1]}"', '"Spannungsteiler", as the report gives'),
            "expect.identity": ("Identity(five buffers of 256 bytes, each with maximum 255)",
                                'the author string is "Kvo"', '"Kvx", as the report gives'),
            "expect.print-lines": ("PrintCompo(0, buffer of 2048, size 2048, index 1, language 12, 0, &firstValue, "
                                   "&secondValue, &endOfLines)",
                                   f'language 12 (French), index 1: line "{identity_line}"',
                                   'line "Ferolinde", as the report gives'),
            "expect.records": ("InitParCompo into TParCompo element 1 of 2, every byte 0xAB before",
                               "byte 16 (counterValue) holds 0x2A", "0x2B, as the report gives"),
            "expect.bitmap": ("ImagCompo(0, &bitmap, 0)", "pixel (5, 3) is " + rows_pixel(self.report, 5, 3),
                              "123456 (RRGGBB), as the report gives"),
            "expect.fixed-answers": ("GetTypOp", "answered 4", "5, as the report gives"),
            "expect.version-block": (VERSION_BLOCK_CALL, 'string table 040904E4: "FileVersion" is "14.0.0.0"',
                                     '"14.0.0.9", as the report gives'),
        }
        for rule, (called, happened, expected) in cases.items():
            with self.subTest(rule):
                result = rules[rule]
                self.assertEqual((result["verdict"], result.get("called"), result.get("happened"), result.get("expected"),
                                  result.get("failureCount")), ("FAILED", called, happened, expected, 1))

    def test_every_fixed_answer_and_line_output_is_compared(self):
        report = json.loads(json.dumps(self.report))
        answers = ("GetTypOp", "RInCompo", "MemDonDll", "CalCompo", "ChangeCompo")
        for name in answers:
            report["fixedAnswers"][name]["result"] += 7
        line = report["printLines"][0]["lines"][0]
        line["firstValue"], line["secondValue"] = 3, 2.5
        code, rules, err = expect_rules(write_json("answers.json", report))
        self.assertEqual(code, 6, err)
        fixed = rules["expect.fixed-answers"]
        self.assertEqual((fixed["verdict"], fixed["failureCount"]), ("FAILED", len(answers)), fixed)
        self.assertEqual([failure["called"] for failure in fixed["failures"]], list(answers))
        lines = rules["expect.print-lines"]
        self.assertEqual(lines["verdict"], "FAILED", lines)
        self.assertIn("*firstValue 0", lines["happened"])
        self.assertIn("*firstValue 3, as the report gives", lines["expected"])

    def test_the_version_block_is_compared_whole(self):
        def strings(report):
            return report["versionBlock"]["stringTables"][0]["strings"]

        def fixed(report):
            return report["versionBlock"]["fixed"]

        # How the report is changed, and every failure: what the DLL has, what the report gives.
        cases = [
            ("a string the DLL has more", lambda r: strings(r).pop(),
             [('string table 040904E4 holds "ProductVersion" = "1.0.0.0"',
               'no "ProductVersion" in string table 040904E4, as the report gives')]),
            ("a string the DLL lacks", lambda r: strings(r).append({"name": "CompanyName", "value": "Kvo"}),
             [('string table 040904E4 has no "CompanyName"', '"CompanyName" = "Kvo", as the report gives')]),
            ("another table", lambda r: r["versionBlock"]["stringTables"][0].update(key="040904B0"),
             [("no string table 040904B0 (it has 040904E4)",
               "string table 040904B0 with its 2 strings, as the report gives"),
              ("string table 040904E4 with 2 strings", "only string table 040904B0, as the report gives")]),
            ("another translation", lambda r: r["versionBlock"]["translations"][0].update(codePage=1200),
             [("VarFileInfo\\Translation holds 0x0409 1252", "0x0409 1200, as the report gives")]),
            ("another file type", lambda r: fixed(r).update(type=1),
             [("the fixed part's dwFileType is 0x00000002 (VFT_DLL)", "0x00000001 (VFT_APP), as the report gives")]),
            ("another fixed version", lambda r: fixed(r).update(fileVersion="14.0.6433.23873"),
             [("the fixed file version is 14.0.6433.23872", "14.0.6433.23873, as the report gives")]),
            ("no block", lambda r: r.update(versionBlock=None), [("the file has one", "none, as the report gives")]),
        ]
        for name, change, failures in cases:
            with self.subTest(name):
                report = json.loads(json.dumps(self.report))
                change(report)
                code, rules, err = expect_rules(write_json("version.json", report))
                self.assertEqual(code, 6, err)
                result = rules["expect.version-block"]
                self.assertEqual(result["verdict"], "FAILED")
                self.assertEqual([(failure["called"], failure["happened"], failure["expected"])
                                  for failure in result["failures"]],
                                 [(VERSION_BLOCK_CALL, happened, expected) for happened, expected in failures])
                self.assertEqual({rule for rule in EXPECT_RULES if rules[rule]["verdict"] != "PASSED"},
                                 {"expect.version-block"})

    def test_a_format_2_report_is_compared_as_far_as_it_goes(self):
        report = json.loads(json.dumps(self.report))
        report["format"] = 2
        del report["versionBlock"]
        report["identity"]["versionBlock"] = {"FileVersion": "14.0.0.0", "ProductVersion": "1.0.0.0",
                                              "fixedFileVersion": "14.0.6433.23872", "fixedProductVersion": "1.0.0.0"}
        note = "the report is format 2: only its strings and fixed versions were compared"
        code, rules, err = expect_rules(write_json("format-2.json", report))
        self.assertEqual(code, 0, err)
        self.assertEqual({rule: rules[rule]["verdict"] for rule in EXPECT_RULES}, dict.fromkeys(EXPECT_RULES, "PASSED"))
        self.assertEqual(rules["expect.version-block"].get("notes"), [note])

        report["identity"]["versionBlock"]["fixedProductVersion"] = "1.0.0.1"
        code, rules, err = expect_rules(write_json("format-2.json", report))
        self.assertEqual(code, 6, err)
        result = rules["expect.version-block"]
        self.assertEqual((result["verdict"], result["happened"], result["expected"]),
                         ("FAILED", 'the fixed product version is "1.0.0.0"', f'"1.0.0.1", as the report gives ({note})'))

    def test_a_report_that_gives_no_trusted_answers_is_refused(self):
        format_1 = {key: value for key, value in self.report.items() if key != "document"}
        format_1["format"] = 1
        code, failed, _ = run_plughost("--json", CONFIG.bad_error_class)  # a whole report, but no bitmap
        self.assertEqual(code, 4)
        no_bytes = json.loads(json.dumps(self.report))
        del no_bytes["records"][0]["bytes"]
        no_version_block = {key: value for key, value in self.report.items() if key != "versionBlock"}
        bad_version = json.loads(json.dumps(self.report))
        bad_version["versionBlock"]["fixed"]["fileVersion"] = "14.0.6433"
        cases = [
            ("format 1", format_1, "a report of format 1, which holds no record bytes: plughost reads formats 2 "
                                   "to 3 (plughost --json DLL > FILE writes one)"),
            ("a report with an error", failed, 'the report holds an error ("ImagCompo gave no bitmap"): its run did '
                                               "not finish, so it gives no trusted answers"),
            ("an error alone", {"document": "plughost-report", "format": 2, "error": {"message": "x: no such file"}},
             'the report holds an error ("x: no such file")'),
            ("a check's result", {"document": "plughost-check", "format": 1}, "a result of plughost check, not a report"),
            ("no JSON", "Voltage divider\n", "not a JSON document (line 1, column 1: a value expected)"),
            ("a record without its bytes", no_bytes, "not a whole plughost report: it has no records[0].bytes"),
            ("no version block", no_version_block,
             "not a whole plughost report: versionBlock is neither an object nor null"),
            ("a version of three parts", bad_version,
             "not a whole plughost report: versionBlock.fixed.fileVersion is not a version such as 1.0.0.0"),
        ]
        for name, document, says in cases:
            with self.subTest(name):
                file = write_json("refused.json", document)
                code, out, err = run_plughost("check", "--only", "expect.*", "--expect", file, ferolinde())
                self.assertEqual((code, out), (1, ""), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith(f"plughost check: --expect {file}: {says}"), err)


def rows_pixel(report, x, y):
    """The pixel's RRGGBB as a report's bitmap rows give it."""
    return report["symbol"]["bitmap"]["rows"][y].split()[x]


class Unruly(unittest.TestCase):
    """A plug-in whose error cannot be read, and whose GetCompo in language 65535 never returns."""

    def test_unreadable_parts_of_an_error_are_reported_as_such(self):
        cases = [
            # --lang, what is readable, the text report's line
            ("9", {"classTable": True, "className": False, "message": False},
             "Exception (class name in unreadable memory) in module Unruly.dll at "),
            ("7", {"classTable": False, "className": False, "message": False},
             "Exception (class table in unreadable memory) in module Unruly.dll at "),
        ]
        for language, readable, line in cases:
            with self.subTest(language=language):
                code, out, err = run_plughost("--json", "--lang", language, CONFIG.unruly)
                self.assertEqual(code, 4, err)  # ImagCompo gives no bitmap
                (raised,) = json.loads(out)["exceptions"]
                self.assertEqual((raised["readable"], raised["className"], raised["message"]), (readable, None, None))
                self.assertEqual(raised["methodSlots"]["called"], 22 if readable["classTable"] else 0)

                code, out, err = run_plughost("--lang", language, CONFIG.unruly)
                self.assertEqual(code, 4, err)
                self.assertEqual(err.splitlines(), ["detached", "plughost: ImagCompo gave no bitmap"])
                exception, slots = section(out, "Structured exceptions")
                self.assertIn(line, exception)
                self.assertTrue(exception.endswith(": (message in unreadable memory)"), exception)
                if not readable["classTable"]:
                    self.assertEqual(slots, "    Method slots: not called, the class table is unreadable")

    def test_a_call_that_never_returns_is_named_and_plughost_ends_without_unloading(self):
        line = (f"plughost: {CONFIG.unruly}: GetCompo(buffer of 1024, size 1024, language 65535, 0) did not return "
                "within 2 s; plughost ends without unloading the plug-in")
        for json_option in ([], ["--json"]):
            with self.subTest(json=bool(json_option)):
                code, out, err = run_plughost(*json_option, "--lang", "65535", "--timeout", "2", CONFIG.unruly)
                self.assertEqual(code, 7, err)
                self.assertEqual(err.splitlines(), [line])  # no "detached": never unloaded
                if json_option:
                    self.assertEqual(json.loads(out), {"document": "plughost-report", "format": REPORT_FORMAT,
                                                       "error": {"message": line[len("plughost: "):]}})
                else:
                    self.assertEqual(out, "")


if __name__ == "__main__":
    main("--no-exports", "--wrong-ordinals", "--bad-error-class", "--unruly")
