#!/usr/bin/env python3
"""plughost check under Wine: each broken build of the test component is
caught by the rule meant for it, the sound component and Ferolinde.dll pass
every rule, a crash and a hang are reported whole, --expect tells the two
components apart, the JSON and JUnit outputs, the exit statuses and the
options that choose rules.

Run by ctest:  check_test.py --wine-run SCRIPT PREFIX --plughost EXE --ferolinde DLL
               --components DIR --variants FILE --no-exports DLL --wrong-ordinals DLL
               --work DIR  SUITE
"""
import concurrent.futures
import fnmatch
import functools
import hashlib
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

from plughost_support import CONFIG, fresh_folder, main, run_plughost

# Verdicts that fail the sound components, and the exit status each verdict
# of a single rule gives.
BAD_VERDICTS = {"FAILED", "WARNING", "CRASHED", "HUNG"}
STATUS_OF_VERDICT = {"PASSED": 0, "WARNING": 0, "FAILED": 6, "CRASHED": 7, "HUNG": 7, "SKIPPED": 8}

# The budget for rules that are meant to hang: long enough for every other
# rule of the run, short enough for the test.
HANG_BUDGET = "8"

# What the sound test component answers, for the failures --expect names.
COMPONENT_ENGLISH_TITLE = "Oscilloscope probe 1:1"
COMPONENT_DESCRIPTION = "Probe 1:1 for scope inputs"


def run_check_json(*arguments, cwd=None):
    """`plughost check --json ARGUMENTS`: (exit status, the parsed document, stderr)."""
    code, out, err = run_plughost("check", "--json", *arguments, cwd=cwd)
    try:
        document = json.loads(out)
    except ValueError as error:
        raise AssertionError(f"no JSON document (exit status {code}): {error}\n{out[-2000:]}\n{err[-2000:]}")
    return code, document, err


def component(variant=None):
    """The sound test component, or one of its broken builds."""
    name = "Component.dll" if variant is None else f"Component-{variant}.dll"
    return os.path.join(CONFIG.components, name)


def variant_rows():
    """(variant, rule, verdict) for every broken build, from the table the build reads too."""
    rows = []
    with open(CONFIG.variants, encoding="ascii") as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                rows.append(tuple(line.split()))
    return rows


def pe32_copy():
    """The sound component with its PE Machine field patched to i386 (0x014C)."""
    with open(component(), "rb") as file:
        image = bytearray(file.read())
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise AssertionError("the component has no PE signature")
    struct.pack_into("<H", image, pe_offset + 4, 0x014C)
    path = os.path.join(CONFIG.work, "Component-pe32.dll")
    with open(path, "wb") as file:
        file.write(image)
    return path


def wine_version():
    """The Wine version as the running Wine gives it, e.g. "8.0"."""
    wine = os.environ.get("WINE", "/usr/lib/wine/wine64")
    text = subprocess.run([wine, "--version"], capture_output=True, text=True, timeout=60).stdout
    return text.split()[0].removeprefix("wine-")


def rules_of(document, dll=0):
    """{rule id: result} of one DLL's section."""
    return {result["id"]: result for result in document["dlls"][dll]["rules"]}


def details(result):
    """A rule's result in a few lines, for an assertion message."""
    keys = ("verdict", "called", "happened", "expected", "reason", "lastCall", "notes")
    return "\n".join(f"  {key}: {result[key]}" for key in keys if key in result)


@functools.lru_cache(maxsize=None)
def full_check(dll):
    """The whole check of one DLL, once per test run: (exit status, document)."""
    code, document, _ = run_check_json("--seed", "5", "-j", "6", dll)
    return code, document


def listed_rules():
    """[(id, level, line, source)] from `plughost check --list`."""
    code, out, err = run_plughost("check", "--list")
    if code != 0:
        raise AssertionError(f"--list exit status {code}: {err}")
    rules = re.findall(r"^  (\S+)\s+(MUST|SHOULD)\s+(.*)\n {46}source: (.*)$", out, re.M)
    if not rules:
        raise AssertionError("--list printed no rule:\n" + out)
    return rules


class Variants(unittest.TestCase):
    def test_each_broken_build_is_caught_by_its_rule(self):
        rows = variant_rows()
        built = sorted(name[len("Component-"):-len(".dll")] for name in os.listdir(CONFIG.components)
                       if name.startswith("Component-") and name.endswith(".dll"))
        self.assertEqual(built, sorted(row[0] for row in rows), "a build for each row, a row for each build")
        # Two more, made otherwise: the pe32 copy, and the stub with two
        # exports at each other's ordinal, which the check judges as a rule.
        extra = {"pe32": pe32_copy(), "WrongOrdinals": CONFIG.wrong_ordinals}
        rows += [("pe32", "binary.pe64", "FAILED"), ("WrongOrdinals", "binary.ordinals", "FAILED")]

        def check_one(row):
            variant, rule, verdict = row
            dll = extra.get(variant) or component(variant)
            budget = ["--timeout", HANG_BUDGET] if verdict == "HUNG" else []
            return run_check_json("--only", rule, *budget, dll)

        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            outcomes = list(pool.map(check_one, rows))
        for (variant, rule, verdict), (code, document, _) in zip(rows, outcomes):
            with self.subTest(variant=variant, rule=rule):
                results = document["dlls"][0]["rules"]
                self.assertEqual([result["id"] for result in results], [rule])
                self.assertEqual(results[0]["verdict"], verdict, details(results[0]))
                self.assertEqual(code, STATUS_OF_VERDICT[verdict])


class SoundComponents(unittest.TestCase):
    def test_the_test_component_and_ferolinde_pass_every_rule(self):
        all_rules = [rule[0] for rule in listed_rules()]
        for name, dll in [("Component.dll", component()), ("Ferolinde.dll", CONFIG.ferolinde)]:
            with self.subTest(name):
                code, document = full_check(dll)
                results = document["dlls"][0]["rules"]
                self.assertEqual([result["id"] for result in results], all_rules)
                bad = {r["id"]: details(r) for r in results if r["verdict"] in BAD_VERDICTS}
                self.assertEqual(bad, {})
                for result in results:
                    if result["id"].startswith("expect."):
                        self.assertEqual(result["verdict"], "SKIPPED", f"{result['id']} without --expect")
                    if result["verdict"] == "SKIPPED":
                        self.assertTrue(result.get("reason", "").strip(), f"{result['id']} skipped without a reason")
                self.assertEqual((code, document["exitStatus"]), (0, 0))
                self.assertEqual(document["verdict"], "Verdict: PASSED: every MUST rule holds (exit status 0)")

    def test_the_document_records_the_run(self):
        code, document = full_check(component())
        self.assertEqual(code, 0)
        self.assertEqual(document["document"], "plughost-check")
        self.assertIsInstance(document["format"], int)
        # No build time in the version: rebuilds compare bytes.
        self.assertNotRegex(document["plughost"], r"\d\d:\d\d|(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ")
        self.assertRegex(document["plughost"], r"\d")
        self.assertEqual(document["wine"], wine_version())
        self.assertEqual(document["seed"], 5)
        (section,) = document["dlls"]
        self.assertEqual(section["path"], component())
        self.assertTrue(section["fullPath"].endswith("\\Component.dll"), section["fullPath"])
        with open(component(), "rb") as file:
            self.assertEqual(section["sha256"], hashlib.sha256(file.read()).hexdigest())
        for result in section["rules"]:
            self.assertIsInstance(result["seconds"], (int, float), result["id"])
            self.assertGreaterEqual(result["seconds"], 0, result["id"])


class FaultAndHang(unittest.TestCase):
    def test_a_crash_and_a_hang_name_the_call_and_the_run_goes_on(self):
        cases = [
            ("faulting-call", "buffers.text-sizes", "CRASHED",
             [r"0xC0000005", r"Component-faulting-call\.dll\+0x[0-9A-F]+", r"GetCompo\("]),
            ("spinning-call", "bitmap.new-each-call", "HUNG",
             [rf"no answer within {HANG_BUDGET} s", r"ImagCompo\("]),
        ]
        for variant, rule, verdict, says in cases:
            with self.subTest(variant):
                code, out, err = run_plughost("check", "--timeout", HANG_BUDGET, "--only", rule, "--only", "binary.*",
                                              component(variant))
                self.assertEqual(code, 7, err or out)
                lines = out.splitlines()
                at = next(i for i, line in enumerate(lines) if re.match(rf"    {verdict}\s+{re.escape(rule)} ", line))
                what = lines[at + 1]
                self.assertTrue(what.strip().startswith("what:"), what)
                for pattern in says:
                    self.assertRegex(what, pattern)
                self.assertRegex(lines[at + 2], rf"^\s+repeat:   plughost check --only {re.escape(rule)} --seed 0 ")
                # The rules that do not call the broken export went on and passed.
                for binary in ("binary.pe64", "binary.exports", "binary.ordinals", "binary.imports"):
                    self.assertRegex(out, rf"\n    PASSED\s+{re.escape(binary)} ")
                crashed, hung = (1, 0) if verdict == "CRASHED" else (0, 1)
                self.assertIn(f"\nSummary: 5 passed, 0 failed, 0 warnings, 0 skipped, {crashed} crashed, {hung} hung "
                              f"(6 rules)\n", out)
                self.assertTrue(out.endswith("Verdict: FAILED: a rule crashed or hung (exit status 7)\n"), out[-300:])

    def test_the_plain_report_survives_a_fault_and_a_hang(self):
        # A fault is caught like any exception and the report goes on.
        code, out, err = run_plughost("--color", "never", component("faulting-call"))
        self.assertEqual(code, 4, err)
        self.assertRegex(err, r"(?m)^plughost: GetCompo.*0xC0000005")
        for title in ("Identity", "Print lines", "Records", "Fixed answers", "Structured exceptions"):
            self.assertRegex(out, rf"(?m)^{title}")
        code, out, _ = run_plughost("--json", component("faulting-call"))
        self.assertEqual(code, 4)
        self.assertIn("GetCompo", json.loads(out)["error"]["message"])

        # A hang ends the report with one line that names the call, and a
        # whole document with --json.
        code, out, err = run_plughost("--timeout", "3", "--color", "never", component("spinning-call"))
        self.assertEqual(code, 7, err or out[-2000:])
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRegex(err, r"^plughost: .*ImagCompo\(.*\) did not return within 3 s.*\n$")
        code, out, _ = run_plughost("--timeout", "3", "--json", component("spinning-call"))
        self.assertEqual(code, 7)
        self.assertEqual(json.loads(out)["error"]["message"], err[len("plughost: "):-1])


class Expect(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        code, out, err = run_plughost("--json", CONFIG.ferolinde)
        if code != 0:
            raise AssertionError(f"plughost --json Ferolinde.dll: exit status {code}: {err}")
        cls.report = json.loads(out)
        cls.report_path = os.path.join(CONFIG.work, "Ferolinde-report.json")
        with open(cls.report_path, "w", encoding="utf-8") as file:
            file.write(out)

    def test_ferolinde_passes_its_own_report(self):
        self.assertEqual(self.report["format"], 2)
        code, document, _ = run_check_json("--only", "expect.*", "--expect", self.report_path, CONFIG.ferolinde)
        results = rules_of(document)
        self.assertGreaterEqual(len(results), 7)
        for rule, result in results.items():
            self.assertEqual(result["verdict"], "PASSED", f"{rule}\n{details(result)}")
        self.assertEqual(code, 0)

    def test_the_test_component_fails_ferolinde_report_at_the_first_difference(self):
        # Rule, and what its failure must name: the component's answer and
        # the report's, at the first difference (the report's first language
        # is Arabic, which the component answers in English).
        arabic = next(entry["title"] for entry in self.report["titles"] if entry["language"] == 1)
        cases = [
            ("expect.titles", "FAILED", [COMPONENT_ENGLISH_TITLE, arabic]),
            ("expect.identity", "FAILED", [COMPONENT_DESCRIPTION, self.report["identity"]["description"]]),
            ("expect.print-lines", "FAILED", ["Components Component: " + COMPONENT_ENGLISH_TITLE]),
            ("expect.records", "FAILED", []),
            ("expect.bitmap", "FAILED", ["24", "16"]),
            ("expect.version-block", "FAILED", ["2.1.0.7", "14.0.0.0"]),
            # The same fixed answers: the comparison is no blanket failure.
            ("expect.fixed-answers", "PASSED", []),
        ]
        code, document, _ = run_check_json("--only", "expect.*", "--expect", self.report_path, component())
        results = rules_of(document)
        self.assertEqual(sorted(results), sorted(rule for rule, _, _ in cases))
        for rule, verdict, names in cases:
            with self.subTest(rule):
                result = results[rule]
                self.assertEqual(result["verdict"], verdict, details(result))
                failure = " ".join(result.get(key, "") for key in ("called", "happened", "expected"))
                for name in names:
                    self.assertIn(name, failure)
        self.assertEqual(code, 6)


class Outputs(unittest.TestCase):
    """One run over several DLLs that gives every verdict: JSON and JUnit."""

    @classmethod
    def setUpClass(cls):
        cls.dlls = [component("extra-export"), component("text-off-by-one"), component("faulting-call"),
                    component("spinning-call"), component(), CONFIG.no_exports]
        cls.junit_path = os.path.join(CONFIG.work, "outputs.xml")
        if os.path.exists(cls.junit_path):
            os.remove(cls.junit_path)
        cls.skip_reason = "checked by hand for this run"
        cls.code, cls.document, _ = run_check_json(
            "--junit", cls.junit_path, "--timeout", HANG_BUDGET, "-j", "4", "--only", "binary.extra-exports",
            "--only", "buffers.text-sizes", "--only", "bitmap.new-each-call", "--only", "lifecycle.first-call",
            "--skip", f"lifecycle.first-call={cls.skip_reason}", *cls.dlls)

    def test_several_dlls_give_one_section_each_and_the_highest_status(self):
        document = self.document
        self.assertEqual(document["document"], "plughost-check")
        self.assertEqual([section["path"] for section in document["dlls"]], self.dlls)
        self.assertEqual([section["status"] for section in document["dlls"]], [0, 6, 7, 7, 0, 3])
        self.assertEqual((self.code, document["exitStatus"]), (7, 7))
        self.assertIn("not a component", document["dlls"][5]["problem"])
        self.assertEqual(document["dlls"][5]["rules"], [])
        expected = {
            0: {"binary.extra-exports": "WARNING"},
            1: {"buffers.text-sizes": "FAILED"},
            2: {"buffers.text-sizes": "CRASHED"},
            3: {"bitmap.new-each-call": "HUNG"},
        }
        for index, verdicts in expected.items():
            results = rules_of(document, index)
            for rule, verdict in verdicts.items():
                self.assertEqual(results[rule]["verdict"], verdict, f"{self.dlls[index]}\n{details(results[rule])}")
            self.assertEqual(results["lifecycle.first-call"]["verdict"], "SKIPPED")
            self.assertEqual(results["lifecycle.first-call"]["reason"], self.skip_reason)
        crashed = rules_of(document, 2)["buffers.text-sizes"]
        self.assertTrue(crashed["lastCall"].startswith("GetCompo("), crashed["lastCall"])
        hung = rules_of(document, 3)["bitmap.new-each-call"]
        self.assertTrue(hung["lastCall"].startswith("ImagCompo("), hung["lastCall"])
        counts = {}
        for section in document["dlls"]:
            for result in section["rules"]:
                counts[result["verdict"].lower()] = counts.get(result["verdict"].lower(), 0) + 1
        summary = document["summary"]
        self.assertEqual({key: value for key, value in summary.items() if key != "rules" and value},
                         counts)
        self.assertEqual(summary["rules"], sum(counts.values()))

    def test_junit_has_one_case_per_rule_with_its_verdict(self):
        tree = ElementTree.parse(self.junit_path)
        suites = tree.getroot().findall("testsuite")
        self.assertEqual([suite.get("name") for suite in suites], self.dlls)
        for index, suite in enumerate(suites):
            results = self.document["dlls"][index]["rules"]
            cases = suite.findall("testcase")
            self.assertEqual([case.get("name") for case in cases], [result["id"] for result in results])
            for case, result in zip(cases, results):
                with self.subTest(dll=self.dlls[index], rule=result["id"]):
                    children = {child.tag: child for child in case}
                    verdict = result["verdict"]
                    kinds = {"FAILED": {"failure"}, "CRASHED": {"error"}, "HUNG": {"error"}, "SKIPPED": {"skipped"},
                             "WARNING": {"system-out"}, "PASSED": set()}[verdict]
                    self.assertEqual(set(children), kinds)
                    if verdict == "SKIPPED":
                        self.assertEqual(children["skipped"].get("message"), result["reason"])
                    if verdict == "WARNING":
                        self.assertIn("WARNING", children["system-out"].text)
                        self.assertIn(result["happened"], children["system-out"].text)
                    if verdict in ("CRASHED", "HUNG"):
                        self.assertEqual(children["error"].get("type"), verdict)
                    self.assertGreaterEqual(float(case.get("time")), 0)
            for attribute, verdicts in [("tests", None), ("failures", {"FAILED"}), ("errors", {"CRASHED", "HUNG"}),
                                        ("skipped", {"SKIPPED"})]:
                count = sum(1 for result in results if verdicts is None or result["verdict"] in verdicts)
                self.assertEqual(int(suite.get(attribute)), count, f"{attribute} of {self.dlls[index]}")

    def test_a_report_is_told_apart_from_a_check(self):
        code, out, err = run_plughost("--json", component())
        self.assertEqual(code, 0, err)
        report = json.loads(out)
        self.assertIn("format", report)
        self.assertNotEqual(report.get("document"), self.document["document"])


class Options(unittest.TestCase):
    def test_exit_statuses(self):
        text_file = os.path.join(CONFIG.work, "notes.dll")
        with open(text_file, "w") as file:
            file.write("These are notes, not a DLL.\n")
        format_1 = os.path.join(CONFIG.work, "format-1.json")
        with open(format_1, "w") as file:
            json.dump({"format": 1, "identity": {}}, file)
        with_error = os.path.join(CONFIG.work, "with-error.json")
        with open(with_error, "w") as file:
            json.dump({"format": 2, "error": {"message": "ImagCompo gave no bitmap"}}, file)
        sound = component()
        # Arguments, exit status, and a text that stderr (status 1) or the
        # DLL's section (2, 3) must hold.
        cases = [
            ("sound", ["--only", "binary.*", sound], 0, None),
            ("skip without a reason", ["--skip", "binary.imports", sound], 1, "without a reason"),
            ("skip with an empty reason", ["--skip", "binary.imports=", sound], 1, "without a reason"),
            ("skip of no rule", ["--skip", "binary.nothing=why", sound], 1, "binary.nothing"),
            ("unknown option", ["--frobnicate", sound], 1, "--frobnicate"),
            ("only matching nothing", ["--only", "nothing.*", sound], 1, "--only"),
            ("no DLL", ["--only", "binary.*"], 1, "DLL"),
            ("expect of a format-1 report", ["--expect", format_1, "--only", "expect.titles", sound], 1, "format"),
            ("expect of a report with an error", ["--expect", with_error, "--only", "expect.titles", sound], 1,
             "error"),
            ("missing file", ["--only", "binary.*", "absent/NoSuchComponent.dll"], 2, "no such file"),
            ("a text file", ["--only", "binary.*", text_file], 2, ""),
            ("no exports", ["--only", "binary.*", CONFIG.no_exports], 3, "not a component"),
            ("a MUST rule failed", ["--only", "buffers.text-sizes", component("text-off-by-one")], 6, None),
            ("every chosen rule skipped", ["--only", "binary.pe64", "--skip", "binary.pe64=not today", sound], 8,
             None),
        ]
        for name, arguments, status, says in cases:
            with self.subTest(name):
                code, out, err = run_plughost("check", *arguments)
                self.assertEqual(code, status, err or out[-2000:])
                if status == 1:
                    self.assertEqual(out, "")
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertTrue(err.startswith("plughost check: "), err)
                    self.assertIn(says, err)
                elif says is not None:
                    self.assertIn(says, out)
                if status != 1:
                    self.assertRegex(out, rf"\nVerdict: .*\(exit status {status}\)\n$")

    def test_several_dlls_in_text_and_a_dll_named_check(self):
        folder = fresh_folder("named-check")
        shutil.copy(component(), os.path.join(folder, "check"))
        shutil.copy(CONFIG.no_exports, os.path.join(folder, "NoExports.dll"))
        code, out, err = run_plughost("check", "--only", "binary.exports", "./check", "NoExports.dll", "absent.dll",
                                      cwd=folder)
        self.assertEqual(code, 3, err or out)
        sections = re.findall(r"^(\S.*?)(?:  \(SHA-256 [0-9a-f]{64}\))?$", out, re.M)
        self.assertEqual(sections[1:4], ["./check", "NoExports.dll", "absent.dll"])
        self.assertIn("\nabsent.dll\n", out, "a file that cannot be read has no SHA-256")
        self.assertEqual(out.count("\nSummary: "), 1)
        self.assertTrue(out.endswith("Verdict: NOT CHECKED: a file is not a component (exit status 3)\n"), out)
        self.assertRegex(out, r"\n    PASSED\s+binary\.exports ")

        # The plain report of a DLL named check.
        code, out, err = run_plughost("--json", "./check", cwd=folder)
        self.assertEqual(code, 0, err)
        report = json.loads(out)
        self.assertNotIn("error", report)
        self.assertEqual(report["identity"]["fileName"], "Component")

    def test_list_shows_every_rule_as_the_check_records_it(self):
        listed = listed_rules()
        self.assertEqual(len({rule[0] for rule in listed}), len(listed), "one line per rule")
        for rule_id, _, line, source in listed:
            self.assertRegex(rule_id, r"^[a-z-]+\.[a-z0-9-]+$")
            self.assertTrue(line.strip() and source.strip(), rule_id)
        # Every rule skipped, with its reason: nothing runs (status 8), and
        # the document gives each rule's level, source and line.
        skips = [argument for rule in listed for argument in ("--skip", f"{rule[0]}=listed only")]
        code, document, _ = run_check_json(*skips, component())
        self.assertEqual(code, 8)
        recorded = [(r["id"], r["level"], r["line"], r["source"]) for r in document["dlls"][0]["rules"]]
        self.assertEqual(recorded, [tuple(rule) for rule in listed])
        self.assertEqual({r["verdict"] for r in document["dlls"][0]["rules"]}, {"SKIPPED"})
        self.assertEqual({r["reason"] for r in document["dlls"][0]["rules"]}, {"listed only"})

    def test_only_and_skip_choose_rules(self):
        globs = ["binary.*", "lifecycle.first-?all", "*.print-end"]
        chosen = [rule[0] for rule in listed_rules() if any(fnmatch.fnmatchcase(rule[0], glob) for glob in globs)]
        self.assertGreater(len(chosen), 5)
        code, document, _ = run_check_json(*[argument for glob in globs for argument in ("--only", glob)], component())
        self.assertEqual([r["id"] for r in document["dlls"][0]["rules"]], chosen)
        self.assertEqual(code, 0)

        code, out, err = run_plughost("check", "--only", "binary.*", "--skip", "binary.imports=reviewed by hand",
                                      component())
        self.assertEqual(code, 0, err or out)
        self.assertRegex(out, r"\n    SKIPPED\s+binary\.imports .*\n\s+reason:   reviewed by hand\n")
        self.assertRegex(out, r"\n    PASSED\s+binary\.exports ")

    def test_a_failed_rule_repeats_alone_as_printed(self):
        folder = CONFIG.components
        arguments = ["check", "--seed", "3", "--only", "buffers.*", "Component-text-off-by-one.dll"]
        code, out, err = run_plughost(*arguments, cwd=folder)
        self.assertEqual(code, 6, err or out)
        failed = re.search(r"\n    FAILED\s+(\S+) .*\n((?:\s{13}\S.*\n)*)", out)
        rule, lines = failed.group(1), failed.group(2)
        happened = re.search(r"happened: (.*)", lines).group(1)
        repeat = re.search(r"repeat:   (.*)", lines).group(1)
        self.assertTrue(repeat.startswith("plughost check "), repeat)
        self.assertIn("--seed 3", repeat)

        code, again, err = run_plughost(*shlex.split(repeat)[1:], cwd=folder)
        self.assertEqual(code, 6, err or again)
        self.assertEqual(re.findall(r"^    (\S+)\s+(\S+) ", again, re.M), [("FAILED", rule)])
        self.assertIn(f"happened: {happened}\n", again)


if __name__ == "__main__":
    main("--ferolinde", "--components", "--variants", "--no-exports", "--wrong-ordinals")
