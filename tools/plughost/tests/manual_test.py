#!/usr/bin/env python3
"""The manual (USAGE.txt) against plughost's own usage texts: each command's
"Options" list in the manual names the same options as its --help, so that
neither gains or loses one alone.

Run by ctest:  manual_test.py --wine-run SCRIPT PREFIX --plughost EXE
               --manual USAGE.txt --work DIR  Manual
"""
import re
import unittest

from plughost_support import CONFIG, main, run_plughost

# An option's spelling where an entry names it: "-r, --recursive", "--skip GLOB=WHY", "/?" aside.
OPTION = re.compile(r"(?<![\w-])--?[a-z][a-z0-9-]*")


def entry_options(line, indent):
    """The options an entry line of a list names: the words before the gap
    that starts its description, for a line indented by exactly `indent`
    that starts with a dash; none for any other line."""
    if not re.match(" " * indent + "-", line):
        return set()
    names = re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]
    return set(OPTION.findall(names))


def usage_options(text):
    """The options of a usage text (--help): its entries at two spaces."""
    options = set()
    for line in text.splitlines():
        options |= entry_options(line, 2)
    return options


def manual_section(manual, heading):
    """The lines of the manual's section under `heading`, a line of its own
    at the margin, up to the next such line."""
    lines = manual.splitlines()
    start = lines.index(heading)
    end = next((i for i in range(start + 1, len(lines)) if lines[i] and not lines[i].startswith(" ")), len(lines))
    return lines[start + 1:end]


def manual_options(section):
    """The options of a section's "  Options" list: its entries at four
    spaces, up to the section's next heading at two."""
    start = section.index("  Options")
    options = set()
    for line in section[start + 1:]:
        if re.match(r"  \S", line):
            break
        options |= entry_options(line, 4)
    return options


def read_manual():
    with open(CONFIG.manual, encoding="utf-8") as file:
        return file.read()


class Manual(unittest.TestCase):
    def assertSameOptions(self, heading, help_arguments):
        code, out, err = run_plughost(*help_arguments, timeout=120)
        self.assertEqual(code, 0, err)
        in_usage = usage_options(out)
        in_manual = manual_options(manual_section(read_manual(), heading))
        self.assertIn("--help", in_usage, "the usage text was not read")
        command = "plughost " + " ".join(help_arguments)
        differences = {"only in USAGE.txt": sorted(in_manual - in_usage),
                       f"only in {command}": sorted(in_usage - in_manual)}
        self.assertEqual(differences, {name: [] for name in differences},
                         f'USAGE.txt\'s "{heading}" and {command} name different options')

    def test_the_check_manual_and_its_usage_text_name_the_same_options(self):
        self.assertSameOptions("Checking a component: plughost check", ["check", "--help"])

    def test_the_report_manual_and_its_usage_text_name_the_same_options(self):
        self.assertSameOptions("plughost", ["--help"])

    def test_an_entry_names_its_options_and_no_word_of_its_description(self):
        self.assertEqual(entry_options("  -r, --recursive   a folder's subfolders too", 2), {"-r", "--recursive"})
        self.assertEqual(entry_options("    --write-baseline FILE", 4), {"--write-baseline"})
        self.assertEqual(entry_options("  --skip GLOB=WHY   leave out, see --only", 2), {"--skip"})
        self.assertEqual(entry_options("                    --jobs N is the same", 4), set())
        self.assertEqual(entry_options("    -lFerolinde finds", 2), set())


if __name__ == "__main__":
    main("--manual")
