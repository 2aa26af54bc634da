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
import ast
import calendar
import concurrent.futures
import fnmatch
import functools
import hashlib
import html.parser
import itertools
import json
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import time
import unittest
import xml.etree.ElementTree as ElementTree

from plughost_support import (CONFIG, child_pids, end_plughost, fresh_folder, main, processes_naming, run_plughost,
                              start_plughost)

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


def without_clauses(line):
    """(the row's words before its clause= fields, the clause IDs they name): a Variants.txt row."""
    words = line.split()
    clauses = [word.removeprefix("clause=") for word in words if word.startswith("clause=")]
    return [word for word in words if not word.startswith("clause=")], clauses


def variant_rows():
    """(variant, rule, verdict, how it is run: "", "expect" or "repeat=N") for every broken build, from the
    table the build reads too."""
    rows = []
    with open(CONFIG.variants, encoding="ascii") as table:
        for line in table:
            if re.match(r"[a-z]", line):
                (variant, rule, verdict, *expect), _ = without_clauses(line)
                rows.append((variant, rule, verdict, expect[0] if expect else ""))
    return rows


def shown_elsewhere_rows():
    """(how, rule, test or reason) for each rule no broken build shows failing: the table's rows in capitals."""
    with open(CONFIG.variants, encoding="ascii") as table:
        return [tuple(" ".join(without_clauses(line)[0]).split(None, 2)) for line in table if re.match(r"[A-Z]", line)]


def clauses_shown_caught():
    """{(rule, clause)} that Variants.txt shows: a broken build that the rule catches (any verdict but PASSED)
    and that breaks the clause, or a TEST or SKIPS row of the rule naming the clause."""
    shown = set()
    with open(CONFIG.variants, encoding="ascii") as table:
        for line in table:
            words, clauses = without_clauses(line)
            if re.match(r"[a-z]", line) and words[2] != "PASSED" or re.match(r"[A-Z]", line):
                shown |= {(words[1], clause) for clause in clauses}
    return shown


def test_method_strings(name):
    """The strings written in the test method module.Class.method of this folder, or None when it has none."""
    module, test_class, method = name.split(".")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), module + ".py"), encoding="utf-8") as file:
        tree = ast.parse(file.read())
    classes = [node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == test_class]
    methods = [node for c in classes for node in c.body if isinstance(node, ast.FunctionDef) and node.name == method]
    if not methods:
        return None
    return {node.value for node in ast.walk(methods[0]) if isinstance(node, ast.Constant) and type(node.value) is str}


@functools.lru_cache(maxsize=None)
def component_report():
    """The path of a report of the sound test component (plughost --json), made once."""
    code, out, err = run_plughost("--json", component())
    if code != 0:
        raise AssertionError(f"plughost --json Component.dll: exit status {code}: {err}")
    path = os.path.join(CONFIG.work, "Component-report.json")
    with open(path, "w", encoding="utf-8") as file:
        file.write(out)
    return path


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
    # At the shortest budget of one call: a sound DLL never comes near it.
    code, document, _ = run_check_json("--seed", "5", "-j", "6", "--timeout", "1", dll)
    return code, document


@functools.lru_cache(maxsize=None)
def clause_table():
    """The clauses of `plughost check --clauses --json`: [{id, words, exports, rules, unchecked?}]."""
    code, out, err = run_plughost("check", "--clauses", "--json")
    if code != 0:
        raise AssertionError(f"--clauses exit status {code}: {err}")
    return json.loads(out)["clauses"]


def listed_rules():
    """[(id, level, line, source)] from `plughost check --list`."""
    code, out, err = run_plughost("check", "--list")
    if code != 0:
        raise AssertionError(f"--list exit status {code}: {err}")
    rules = re.findall(r"^  (\S+)\s+(MUST|SHOULD)\s+(.*)\n {46}source: (.*)$", out, re.M)
    if not rules:
        raise AssertionError("--list printed no rule:\n" + out)
    return rules


@functools.lru_cache(maxsize=None)
def rule_documents():
    """The rules of `plughost check --list --json`, in the table's order: [{id, family, level, contract, summary,
    scales, levels, does, failure, fixes, clauses}]."""
    code, out, err = run_plughost("check", "--list", "--json")
    if code != 0:
        raise AssertionError(f"--list --json exit status {code}: {err}")
    document = json.loads(out)
    if document["document"] != "plughost-check-rules":
        raise AssertionError("--list --json wrote " + document["document"])
    return document["rules"]


def rules_that_scale():
    """The IDs of the rules whose work --level changes, as --list --json says."""
    return [rule["id"] for rule in rule_documents() if rule["scales"]]


class Variants(unittest.TestCase):
    def test_each_broken_build_is_caught_by_its_rule(self):
        rows = variant_rows()
        built = sorted(name[len("Component-"):-len(".dll")] for name in os.listdir(CONFIG.components)
                       if name.startswith("Component-") and name.endswith(".dll"))
        self.assertEqual(built, sorted(row[0] for row in rows), "a build for each row, a row for each build")
        # Two more, made otherwise: the pe32 copy, and the stub with two
        # exports at each other's ordinal, which the check judges as a rule.
        extra = {"pe32": pe32_copy(), "WrongOrdinals": CONFIG.wrong_ordinals}
        rows += [("pe32", "binary.pe64", "FAILED", ""), ("WrongOrdinals", "binary.ordinals", "FAILED", "")]

        def check_one(row):
            variant, rule, verdict, how = row
            dll = extra.get(variant) or component(variant)
            budget = ["--timeout", HANG_BUDGET] if verdict == "HUNG" else []
            expect = ["--expect", component_report()] if how == "expect" else []
            # A fault that shows in some runs only: caught over many.
            repeat = ["--repeat", how.removeprefix("repeat=")] if how.startswith("repeat=") else []
            return run_check_json("--only", rule, *budget, *expect, *repeat, dll)

        component_report()  # once, before the threads
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            outcomes = list(pool.map(check_one, rows))
        for (variant, rule, verdict, _), (code, document, _) in zip(rows, outcomes):
            with self.subTest(variant=variant, rule=rule):
                results = document["dlls"][0]["rules"]
                self.assertEqual([result["id"] for result in results], [rule])
                self.assertEqual(results[0]["verdict"], verdict, details(results[0]))
                # A DLL for another machine is not loadable at all, as the plain report says.
                self.assertEqual(code, 2 if variant == "pe32" else STATUS_OF_VERDICT[verdict])


class FaultMessages(unittest.TestCase):
    def test_each_fault_is_named_where_it_is_and_gets_one_verdict(self):
        # Variant, rule, verdict, and what its failure must name.
        cases = [
            ("title-cut-in-one-language", "buffers.text-sizes", "FAILED",
             ["GetCompo(buffer of 12, size 12, language 7, 0)", '"Tastkopf f" (10 code units) and a zero']),
            ("print-cut-in-one-language", "buffers.text-sizes", "FAILED",
             ["PrintCompo(0, buffer of 2, size 2, line 1, language 12, 0, ...)", '"" (0 code units) and a zero']),
            ("surrogate-pair-overrun", "buffers.text-sizes", "FAILED",
             ["GetCompo(buffer of 8, size 8, language 4, 0)", "past the end"]),
            ("identity-counts-zero", "text.identity-no-zero-bytes", "FAILED",
             ["web site string's length byte is 14", "text byte 13"]),
            ("identity-zero-inside", "text.identity-no-zero-bytes", "FAILED",
             ["description string's length byte is 26", "text byte 9"]),
            ("identity-counts-zero", "text.identity-ascii", "PASSED", []),
            ("identity-control-byte", "text.identity-no-zero-bytes", "PASSED", []),
            ("slow-call", "host-state.call-time", "WARNING", ["CalCompo(0, 0, 0, 0)", " s in 3 calls"]),
            # A leak names the calls that leak, how much a call or a thread,
            # and the means the count was taken by.
            ("heap-leak-per-thread", "lifecycle.threads", "FAILED",
             ["256 threads attached at once", "the heap in use grew by", " a thread"]),
            ("heap-leak-per-thread-small", "lifecycle.threads", "FAILED",
             ["256 threads attached at once", "by at least 16", " over each 256 ", "64 a thread"]),
            ("thread-state-kept", "lifecycle.threads", "FAILED", ["committed memory grew by", " a thread"]),
            ("tls-slot-per-thread", "lifecycle.threads", "FAILED", ["free thread-local-storage slots went from"]),
            ("gdi-leak-per-call", "lifecycle.gdi-objects", "FAILED",
             ["PrintCompo(0, buffer of 4096, size 4096, line 0, language 9, 0, ...), 32 times", "32 more GDI objects",
              "GetGuiResources"]),
            ("gdi-leak-on-failure", "lifecycle.gdi-objects", "FAILED",
             ["MakeCompo(0, index 1, array of 1, 0, 0, 0, language 9), 32 times", "32 more GDI objects"]),
            ("supimage-leaks-dc", "lifecycle.gdi-objects", "FAILED",
             ["ImagCompo(0, &bitmap, 0), then SupImage(&bitmap), 32 times", "32 more GDI objects"]),
            ("donne-second-bitmap", "bitmap.cycles", "FAILED", ["450 more GDI objects", "GetGuiResources"]),
            ("make-index-8bit", "records.whole-indices", "FAILED",
             ["MakeCompo(0, index 256 (0x0100)", "element 0 (index 256 taken as 8 bits)"]),
            ("component-index-signed", "records.whole-indices", "FAILED",
             ["InitParCompo(0, index 32768 (0x8000)", "element -32768 (index 32768 taken as a signed 16-bit value)"]),
            ("parameter-index-8bit", "records.whole-indices", "FAILED",
             ["parameter index 256 (0x0100)", "element 0 (index 256 taken as 8 bits)"]),
            ("component-index-one-byte", "records.host-fields", "FAILED",
             ["index 4660 (0x1234)", "componentIndex (bytes 8-11) holds 34 5A 5A 5A", "34 12 00 00"]),
            ("counter-copy-one-byte", "records.host-fields", "FAILED",
             ["counter 43980 (0xABCC)", "counterValue (bytes 16-17) holds CD 5A", "CD AB"]),
            ("writes-after-return", "records.quiet-between-calls", "FAILED",
             ["MakeCompo(0, index 0", "changed after MakeCompo returned, while no call was given it",
              "byte 36 of element 0 holds 19, it held 18"]),
            # The write model names the field or the host's bytes, found and expected.
            ("make-clears-record", "records.host-bytes", "FAILED",
             ["MakeCompo(0, index 0, array of 3 TCompo filled with pattern A, 0, 0, 0, language 9)",
              "byte 0 of element 0 (host bytes 0-5) holds 0x00, expected 0x12"]),
            ("name-without-padding", "records.host-bytes", "FAILED",
             ["the name field (bytes 6-25) of element 1: code units 6-9 not zero after its text \"Probe\""]),
            ("initflag-four-bytes", "records.host-bytes", "FAILED",
             ["InitFlag(record filled with pattern A)", "pointCount (bytes 50-51) of the record holds 00 00",
              "01 00 at byte 48 (flagWord) and nothing else"]),
            ("geometry-disagrees", "records.host-bytes", "FAILED",
             ["symbolWidth (bytes 36-37) of the record holds 18 00, expected 19 00", "its PointCompo writes"]),
            ("parameter-host-bytes-written", "records.host-bytes", "FAILED",
             ["the parameter array: byte 6 of element 2 (host bytes 6-7) holds 0x00"]),
            ("parameter-doubles-not-cleared", "records.host-bytes", "FAILED",
             ["values[2] (bytes 88-95) holds", "it depends on the host's bytes"]),
            ("point-byte-not-zero", "records.host-bytes", "FAILED",
             ["points[1].pointByte (byte 75) of the record holds 01, expected 00"]),
            ("first-value-32bit", "text.print-outputs", "FAILED",
             ["PrintCompo(0, buffer of 4096, size 4096, line 0, language 9, 0, outputs filled with patterns A and B)",
              "*firstValue (int64_t)'s byte 4 holds", "the host's byte, never written"]),
            ("handle-written-32bit", "bitmap.new-each-call", "FAILED",
             ["ImagCompo(0, &bitmap, 0), into a variable holding 0xABABABABABABABAB", "its upper 4 bytes were not written"]),
            ("lock-kept-on-fallback", "lock.free-after-every-call", "FAILED",
             ["GetCompo(buffer of 4096, size 4096, language 0, 0)", "afterwards, another thread's PElectro"]),
            ("thread-priority-raised", "host-state.thread-settings", "FAILED",
             ["GetCompo(buffer of 4096, size 4096, language 9, 0)",
              "the thread priority (GetThreadPriority) is 2 afterwards, -1 as the host set it"]),
            # Any rule that makes a record writer's call judges it by the model.
            ("make-clears-record", "host-state.floating-point", "FAILED",
             ["MakeCompo(0, index 0, array of 1 TCompo filled with pattern A, 0, 0, 0, language 9)",
              "byte 0 of element 0 (host bytes 0-5) holds 0x00"]),
            ("make-clears-record", "random.calls", "FAILED", ["MakeCompo(components count", "(host bytes 0-5) holds 0x00"]),
            ("initflag-four-bytes", "records.inside", "FAILED", ["pointCount (bytes 50-51) of the record holds 00 00"]),
            ("count-read-as-32-bits", "records.full-width-counts", "FAILED",
             ["array of TCompo with count 0x80000001 (above 2^31)", "raised ERangeError",
              "the count is a signed 64-bit value"]),
            ("count-read-unsigned", "records.full-width-counts", "FAILED",
             ["MakeCompo(0, index 1, array of TCompo with negative count -1", "returned, and wrote element 1",
              "the range-check error (kind 1, ERangeError), with nothing written"]),
            # The host's settings: the step that changed one, the setting by
            # its API, and both values; the load's leftovers by name.
            ("thread-locale-changed", "host-state.thread-settings", "FAILED",
             ["GetCompo(buffer of 4096, size 4096, language 9, 0)",
              "the thread locale (GetThreadLocale) is 0x0409 afterwards, 0x0807 as the host set it"]),
            ("current-folder-changed", "host-state.thread-settings", "FAILED",
             ["LoadLibraryW", "the current folder (GetCurrentDirectoryW) is", "plughost-host-folder-"]),
            ("env-var-set-at-load", "host-state.thread-settings", "FAILED",
             ["LoadLibraryW", "the environment variable COMPONENT_LOADED is set afterwards"]),
            ("error-mode-changed", "lifecycle.load-leaves-nothing", "FAILED",
             ["LoadLibraryW", "the process error mode (GetErrorMode) is 0x0001 afterwards, 0x8002"]),
            ("thread-started-at-load", "lifecycle.load-leaves-nothing", "FAILED",
             ["LoadLibraryW", "1 more thread(s) right after the load"]),
            ("module-left-loaded", "lifecycle.load-leaves-nothing", "FAILED",
             ["FreeLibrary, after the load and every export's call", "still loaded: msimg32.dll"]),
            # A window by its kind, class and title, after the step that opened
            # it (by kind and class when it is gone again, or was never made);
            # the load's at the unload that did not close it.
            ("window-in-call", "host-state.thread-settings", "FAILED",
             ["GetCompo(buffer of 4096, size 4096, language 9, 0)",
              'a message-only window (class "Static", title "title measure") is open afterwards']),
            ("window-opened-in-call", "host-state.thread-settings", "FAILED",
             ["ImagCompo(0, &bitmap, 0)", 'a top-level window of class "Static" was created']),
            ("window-at-load", "lifecycle.load-leaves-nothing", "FAILED",
             ["FreeLibrary, after the load and every export's call",
              'a message-only window (class "Static", title "component notifications") is open afterwards']),
            # A read from outside by the call that made it and the function it
            # called, imported or bound by name.
            ("env-var-changes-title", "host-state.no-outside-input", "FAILED",
             ["GetCompo(buffer of 4096, size 4096, language 9, 0)", "GetEnvironmentVariableW (the environment)"]),
            ("ini-beside-dll", "host-state.no-outside-input", "FAILED",
             ["PElectro(null, 0, language 9, 0)", "GetPrivateProfileIntW (a file)"]),
            ("env-var-bound-at-run-time", "host-state.no-outside-input", "FAILED",
             ["ImagCompo(0, &bitmap, 0)", "GetEnvironmentVariableW (the environment)"]),
            ("bitmap-dib-section", "bitmap.device-dependent", "WARNING",
             ["ImagCompo(0, &bitmap, 0)", "a DIB section of 4 bits per pixel", "in the screen's format"]),
            ("bitmap-monochrome", "bitmap.device-dependent", "WARNING",
             ["ImagCompo(0, &bitmap, 0)", "a device-dependent bitmap of 1 bit per pixel"]),
            # A leak by growth: both runs, per cycle or call, and the smallest leak told.
            ("heap-leak-per-load-small", "lifecycle.load-cycles", "FAILED",
             ["100 cycles of LoadLibraryW", "then 200", "64 a cycle", "a 64-byte block a cycle"]),
            ("heap-leak-on-failure", "lifecycle.failing-calls", "FAILED",
             ["each of the 14 calls that must raise, 40 rounds, then 80", "the heap in use grew by"]),
            ("heap-leak-on-failure", "lifecycle.call-costs", "PASSED", []),
            ("heap-leak-per-call-small", "lifecycle.failing-calls", "PASSED", []),
            ("heap-leak-per-call-small", "lifecycle.call-costs", "FAILED",
             ["calls with sound arguments", "the heap in use grew by 5120 bytes over 40 rounds"]),
            ("name-bound-to-file", "lifecycle.other-file-name", "FAILED",
             ["in Other-Component-name-bound-to-file.dll, loaded alone", "as the DLL answers under its own name"]),
            ("shared-state-across-copies", "lifecycle.other-file-name", "FAILED",
             ["while the original's MakeCompo stands inside its lock", "waits for the original's lock"]),
            ("thread-local-title", "lifecycle.other-threads", "FAILED",
             ["GetCompo, language 9, on a thread other than the loader's", 'title: ""']),
            ("supimage-only-on-loader-thread", "lifecycle.other-threads", "FAILED",
             ["then SupImage(&bitmap) on another, 8 times", "8 more GDI objects"]),
            # A lone high surrogate before the zero: allowed, so only the robustness rule warns.
            ("surrogate-pair-cut", "buffers.text-whole-pairs", "WARNING",
             ["GetCompo(buffer of 8, size 8, language 4, 0)", "(7 code units) and a zero",
              "stops before the pair it cannot hold whole"]),
            ("surrogate-pair-cut", "buffers.text-sizes", "PASSED", []),
            # An unused argument read: the call with its value, the part that differs from the answer with 0.
            ("getcompo-reads-unused4", "arguments.unread", "FAILED",
             ["GetCompo(buffer of 64, size 64, language 9, 0xC), unused4 12", "the destination's byte 0",
              "the same answer as with unused4 0: GetCompo reads no argument named unused*"]),
            ("calcompo-reads-an-argument", "arguments.unread", "FAILED",
             ["CalCompo(0, 0xFFFFFFFFFFFFFFFF, 0, 0)", "the result's byte 0 holds 0x00, expected 0x01"]),
            ("ctlvalcompo-reads-unused1", "arguments.unread", "FAILED",
             ["unused1 a pointer to fenced host memory", "read past the end of host memory"]),
            # The list index: in the object exactly, in the message as signed decimal; the wording is SHOULD only.
            ("list-index-unsigned-text", "errors.list-index", "FAILED",
             ["line -1,", '"Index de liste hors limites (4294967295)"', "signed decimal, -1"]),
            ("list-index-zero-in-object", "errors.list-index", "FAILED", ["line -1,", "listIndex (offset 52) holds 0"]),
            ("list-index-after-size", "errors.list-index", "FAILED",
             ["size 0, line -1,", "raised ERangeError", "the index is checked before the size"]),
            ("english-messages", "errors.list-index", "PASSED", []),
            ("list-index-zero-in-object", "errors.messages", "PASSED", []),
            # The exception and its object: the argument, header field, object field or method slot by name,
            # found and expected; an object that changed before its thread's next error, after which calls.
            ("other-error-code", "errors.exception", "FAILED",
             ["GetCompo(buffer of 8, size 0, language 9, 0)", "raised exception 0x0EEDFADF, not 0x0EEDFADE"]),
            ("error-argument-not-zero", "errors.exception", "FAILED", ["argument 6 is 0x1, not 0"]),
            ("error-address-outside-export", "errors.exception", "FAILED",
             ["is not in the module's code (it lies in the module's data)"]),
            ("error-address-of-raise", "errors.exception", "FAILED",
             ["is where a function of the module begins (+0x", "not an address inside the export at its failing check"]),
            ("message-header-wrong-length", "errors.object", "FAILED",
             ["the string header's length is 33, the message holds 32 code units"]),
            ("message-reference-counted", "errors.object", "FAILED",
             ["PrintCompo(0, buffer of 8, size 8, line -1,", "the string header's reference count is 1, not -1"]),
            ("method-returns-one", "errors.object", "FAILED",
             ["the method slot at offset 0 answered 1 when called with (object, 1)"]),
            ("destructor-clears-message", "errors.object", "FAILED",
             ["the object's message (offset 8) holds 00 00 00 00 00 00 00 00 once its method slots were called"]),
            ("error-fields-not-zero", "errors.object", "FAILED",
             ["helpContext (offset 16) holds 01 00 00 00, not zero"]),
            ("object-reused-by-next-call", "errors.object-lifetime", "FAILED",
             ["GetCompo(buffer of 8, size 0, language 9, 0) raised its error, then GetCompo(buffer of 4096, size 4096, "
              "language 9, 0) on the same thread, which did not raise",
              "classPointer (offset 0) holds 00 00 00 00 00 00 00 00, at the raise"]),
            ("object-shared-between-threads", "errors.object-lifetime", "FAILED",
             ["then another thread (1 of 4, one after another)", "its own list-index error, line -101",
              "the object's classPointer (offset 0)"]),
            ("object-shared-between-threads", "errors.object", "PASSED", []),
            ("object-reused-by-next-call", "errors.exception", "PASSED", []),
            ("print-title-differs", "text.answers-agree", "FAILED",
             ["line 0, language 7", '"Components Component: Oscilloscope probe 1:1:"',
              'the title "Tastkopf f\u00fcr Oszilloskop 1:1"']),
            ("identity-line-order", "text.answers-agree", "FAILED",
             ['line 1 is "Tst Component V2.1', '"Component Tst V2.1 probe.example Probe 1:1 for scope inputs"']),
            ("header-names-ferolinde", "text.answers-agree", "PASSED", []),
            ("bitmap-top-down", "bitmap.resource", "FAILED", ["the bitmap resource SYMBOL", "its height is -8"]),
            ("bitmap-file-header", "bitmap.resource", "FAILED",
             ["ImagCompo(0, &bitmap, 0)", 'the module\'s bitmap resource SYMBOL', 'bitmap file header ("BM")']),
            ("bitmap-size-not-geometry", "bitmap.resource", "FAILED",
             ["it is 24 x 9", "24 x 8, the symbol's size as PointCompo writes it"]),
            ("held-handle-deleted", "bitmap.held-handles", "FAILED",
             ["ImagCompo(0, &bitmap, 0), held by the host through", "names no bitmap any more"]),
        ]
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            outcomes = list(pool.map(lambda case: run_check_json("--only", case[1], component(case[0])), cases))
        for (variant, rule, verdict, names), (_, document, _) in zip(cases, outcomes):
            with self.subTest(variant=variant, rule=rule):
                (result,) = document["dlls"][0]["rules"]
                self.assertEqual(result["verdict"], verdict, details(result))
                failure = " ".join(result.get(key, "") for key in ("called", "happened", "expected"))
                for name in names:
                    self.assertIn(name, failure)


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
                self.assertEqual(document["verdict"], f"Verdict: PASSED: every MUST rule holds in {dll} (exit status 0)")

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
             [rf"ImagCompo\(.*\) did not return within {HANG_BUDGET} s, the budget of one call"]),
        ]
        # The child posts its calls on memory the parent reads; a call that
        # finds no slot there is told by a line, as every call is with none.
        boards = [("a board", None), ("no slot on the board", {"PLUGHOST_TEST_CALL_BOARD_SLOTS": "0"})]
        for (variant, rule, verdict, says), (board, environment) in itertools.product(cases, boards):
            with self.subTest(variant=variant, board=board):
                code, out, err = run_plughost("check", "--timeout", HANG_BUDGET, "--only", rule, "--only", "binary.*",
                                              component(variant), environment=environment)
                self.assertEqual(code, 7, err or out)
                lines = out.splitlines()
                at = next(i for i, line in enumerate(lines) if re.match(rf"    {verdict}\s+{re.escape(rule)} ", line))
                what = lines[at + 1]
                self.assertTrue(what.strip().startswith("what:"), what)
                for pattern in says:
                    self.assertRegex(what, pattern)
                repeat = next(line for line in lines[at + 2:] if not re.match(r"\s+(at|source):  ", line))
                self.assertRegex(repeat, rf"^\s+repeat:   plughost check --only {re.escape(rule)} --seed 0 ")
                # The rules that do not call the broken export went on and passed.
                for binary in ("binary.pe64", "binary.exports", "binary.ordinals", "binary.imports"):
                    self.assertRegex(out, rf"\n    PASSED\s+{re.escape(binary)} ")
                crashed, hung = (1, 0) if verdict == "CRASHED" else (0, 1)
                self.assertIn(f"\nSummary: 6 passed, 0 failed, 0 warnings, 0 skipped, {crashed} crashed, {hung} hung "
                              f"(7 rules)\n", out)
                self.assertTrue(out.endswith(f"Verdict: FAILED: a rule crashed or hung in {component(variant)} "
                                             "(exit status 7)\n"), out[-300:])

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

        # A load that never returns ends it with one line that names the
        # load (a call that never returns: plughost_test's Unruly).
        code, out, err = run_plughost("--timeout", "2", component("deadlock-at-load"))
        self.assertEqual((code, out), (7, ""))
        self.assertRegex(err, r"^plughost: .*: LoadLibraryW did not return within 2 s.*\n$")


def component_source_line(define, text):
    """The line of Component.c, from 1, that first holds `text` after `#ifdef define`."""
    with open(os.path.join(os.path.dirname(CONFIG.variants), "Component.c"), encoding="utf-8") as file:
        lines = file.read().splitlines()
    start = lines.index(f"#ifdef {define}")
    return next(number for number in range(start + 1, len(lines) + 1) if text in lines[number - 1])


def dll_section(out, dll):
    """The lines of one DLL's section of the text output."""
    start = out.index(f"\n{dll}  (SHA-256 ")
    return out[start:out.index(f"\n  {dll}: ", start)].splitlines()


class CrashSource(unittest.TestCase):
    """A fault is named by the function, source file and line of each of the
    DLL's frames where its debug information allows (DWARF 4 inside the DLL,
    or in the .debug file that its .gnu_debuglink names), else one line says
    why; --dump-dir writes the child's minidump; one cause across several
    rules is shown once."""

    def test_a_fault_names_its_source_line_or_why_it_cannot(self):
        folder = fresh_folder("crash-source")
        split = component("faulting-call")
        debug_file = split + ".debug"
        # The split build's copies: its .debug file in .debug\ beside it, none at all, another build's.
        copies = {}
        for case in ("subfolder", "alone", "other"):
            os.makedirs(os.path.join(folder, case))
            copies[case] = shutil.copy(split, os.path.join(folder, case))
        os.makedirs(os.path.join(folder, "subfolder", ".debug"))
        shutil.copy(debug_file, os.path.join(folder, "subfolder", ".debug"))
        other_build = os.path.join(folder, "other", os.path.basename(debug_file))
        shutil.copy(debug_file, other_build)
        with open(other_build, "r+b") as file:
            file.seek(-1, os.SEEK_END)
            last = file.read(1)
            file.seek(-1, os.SEEK_END)
            file.write(bytes([last[0] ^ 1]))

        call_line = component_source_line("BREAK_FAULTING_CALL", "*nowhere")
        load_line = component_source_line("BREAK_FAULT_AT_LOAD", "*nowhere")
        frame = r"\(Component-faulting-call\.dll\+0x[0-9A-F]+\)"
        # One rule that each of them faults in: the fault-at-load build in its load.
        rule = "arguments.unread"
        cases = [
            (split, rf"at:       GetCompo at \S*Component\.c:{call_line} {frame}$"),
            (copies["subfolder"], rf"at:       GetCompo at \S*Component\.c:{call_line} {frame}$"),
            (component("fault-at-load"),
             rf"at:       DllMain at \S*Component\.c:{load_line} \(Component-fault-at-load\.dll\+0x[0-9A-F]+\)$"),
            (os.path.join(CONFIG.components, "dwarf5", "Component-faulting-call.dll"),
             r"source:   none: Component-faulting-call\.dll holds DWARF 5 alone .*, which this machine's "
             r"dbghelp cannot read; build it with -gdwarf-4"),
            (component("imagcompo-drops-unused1"),
             r"source:   none: Component-imagcompo-drops-unused1\.dll carries no debug information \(no DWARF, "
             r"no \.gnu_debuglink, no PDB\); build it with -gdwarf-4"),
            (copies["alone"],
             r"source:   none: Component-faulting-call\.dll's \.gnu_debuglink names Component-faulting-call\.dll\.debug, "
             r"which is neither beside it nor in \.debug\\ or debug\\ beside it$"),
            (copies["other"],
             r"source:   none: Component-faulting-call\.dll\.debug beside Component-faulting-call\.dll is of another "
             r"build: its CRC-32 is not the one Component-faulting-call\.dll's \.gnu_debuglink holds$"),
        ]
        # A PDB beside the DLL, which the clang tree alone builds (lld writes it).
        pdb_build = os.path.join(CONFIG.components, "pdb", "Component-faulting-call.dll")
        if os.path.exists(pdb_build):
            cases.append((pdb_build, rf"at:       GetCompo at \S*Component\.c:{call_line} {frame}$"))
        code, out, err = run_plughost("check", "-q", "--only", rule, *[dll for dll, _ in cases])
        self.assertEqual(code, 7, err)
        for dll, says in cases:
            with self.subTest(dll=dll):
                lines = dll_section(out, dll)
                at = next(i for i, line in enumerate(lines) if re.match(rf"    CRASHED\s+{re.escape(rule)} ", line))
                self.assertRegex(lines[at + 1], r"^\s+what:     access violation \(0xC0000005\) .* at Component-")
                self.assertRegex(lines[at + 2].strip(), says, "\n".join(lines[at:at + 5]))

    def test_dump_dir_writes_each_faulted_childs_minidump_named_by_dll_and_rule(self):
        dumps = os.path.join(fresh_folder("crash-dumps"), "made")
        # A fault in a call, and one inside the DLL's load, whose thread holds the loader lock.
        rule = "buffers.text-sizes"
        cases = [(component("faulting-call"), "Component-faulting-call.buffers.text-sizes.dmp"),
                 (component("fault-at-load"), "Component-fault-at-load.buffers.text-sizes.dmp")]
        code, document, err = run_check_json("--dump-dir", dumps, "--only", rule, *[dll for dll, _ in cases])
        self.assertEqual(code, 7, err)
        for index, (dll, name) in enumerate(cases):
            with self.subTest(dll=dll):
                result = rules_of(document, index)[rule]
                self.assertEqual(result["verdict"], "CRASHED", details(result))
                self.assertTrue(result["dump"].endswith("\\made\\" + name), result["dump"])
                with open(os.path.join(dumps, name), "rb") as file:
                    self.assertEqual(file.read(4), b"MDMP")
                self.assertRegex(result["backtrace"][0], r"^(GetCompo|DllMain) at \S*Component\.c:\d+ ")
        self.assertEqual(sorted(os.listdir(dumps)), sorted(name for _, name in cases))
        # A rule that passes leaves no dump.
        code, _, err = run_check_json("--dump-dir", dumps, "--only", "binary.pe64", component())
        self.assertEqual(code, 0, err)
        self.assertEqual(len(os.listdir(dumps)), len(cases))

    def test_one_cause_is_shown_once_with_the_rules_it_ended(self):
        # Rules in the table's order that end at one fault address, or in one call that never returns.
        cases = [
            ("faulting-call", ["lifecycle.load-cycles", "lifecycle.first-call", "buffers.text-sizes", "errors.kind"],
             "CRASHED", r"a fault at Component-faulting-call\.dll\+0x[0-9A-F]+"),
            ("spinning-call", ["bitmap.new-each-call", "bitmap.release", "bitmap.cycles"], "HUNG",
             r"a call of ImagCompo that never returned"),
        ]
        for variant, rules, verdict, cause in cases:
            with self.subTest(variant):
                arguments = ["--timeout", "2", *[word for rule in rules for word in ("--only", rule)], component(variant)]
                code, out, err = run_plughost("check", "-q", *arguments)
                self.assertEqual(code, 7, err)
                lines = out.splitlines()
                rows = [i for i, line in enumerate(lines) if re.match(rf"    {verdict}\s+\S+ ", line)]
                self.assertEqual([lines[i].split()[1] for i in rows], rules, out)
                # The first shows it whole, with the rules it ended; each other one line back to it.
                self.assertRegex(lines[rows[0] + 1], r"^\s+what:     .*(0xC0000005|did not return within 2 s)")
                self.assertIn(f"ended:    {len(rules)} rules, by this one cause: {', '.join(rules)}", out)
                for i in rows[1:]:
                    self.assertRegex(lines[i + 1], rf"^\s+what:     {cause}, as in {re.escape(rules[0])} above$")
                    self.assertFalse(re.match(r" {13}(?!note:)", lines[i + 2]), lines[i + 2])
                self.assertEqual(len(re.findall(r"(?m)^\s+repeat:", out)), 1, out)
                # The JSON keeps each rule's own result.
                code, document, _ = run_check_json(*arguments)
                results = rules_of(document)
                self.assertEqual(sorted(results), sorted(rules))
                for rule in rules:
                    self.assertEqual(results[rule]["verdict"], verdict, details(results[rule]))
                    self.assertRegex(results[rule]["reason"], r"0xC0000005|did not return within 2 s")
                    self.assertIn("repeat", results[rule])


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
            ("expect.version-block", "FAILED", ["2.1.0.7", "14.0.6433.23872"]),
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


    def test_a_call_that_never_returns_stops_only_its_own_family(self):
        # The spinning build's ImagCompo never returns; every other answer is the sound build's.
        code, document, _ = run_check_json("--timeout", "3", "--only", "expect.*", "--expect", component_report(),
                                           component("spinning-call"))
        results = rules_of(document)
        verdicts = {rule: result["verdict"] for rule, result in results.items()}
        self.assertEqual(verdicts, {**dict.fromkeys(verdicts, "PASSED"), "expect.bitmap": "HUNG"},
                         "\n".join(f"{rule}\n{details(result)}" for rule, result in results.items()))
        self.assertEqual(len(verdicts), 7)
        self.assertTrue(results["expect.bitmap"]["lastCall"].startswith("ImagCompo("), details(results["expect.bitmap"]))
        self.assertEqual(code, 7)


class Edges(unittest.TestCase):
    """Faults at the edges of a run: a load that never returns or faults, a
    child that never begins, a DLL for another machine, a hang in plughost's
    own process, and output files that cannot be written."""

    def test_a_load_that_hangs_or_faults_is_one_verdict_and_the_rest_skip(self):
        for variant, verdict in [("deadlock-at-load", "HUNG"), ("fault-at-load", "CRASHED")]:
            with self.subTest(variant):
                code, document, _ = run_check_json("--timeout", "2", component(variant))
                results = document["dlls"][0]["rules"]
                bad = [r for r in results if r["verdict"] not in ("PASSED", "SKIPPED")]
                self.assertEqual([(r["id"], r["verdict"], r["lastCall"]) for r in bad],
                                 [("lifecycle.load-cycles", verdict, "LoadLibraryW")], [details(r) for r in bad])
                skipped = [r for r in results if "the DLL's load" in r.get("reason", "")]
                self.assertGreater(len(skipped), len(results) // 2)
                for result in skipped:
                    self.assertEqual(result["verdict"], "SKIPPED")
                    self.assertIn(f"lifecycle.load-cycles {verdict} in LoadLibraryW", result["reason"])
                self.assertEqual(code, 7)

    def test_a_child_that_never_begins_is_started_again_then_is_this_machines_error(self):
        junit = os.path.join(CONFIG.work, "never-began.xml")
        for failed_starts, verdict, status in [(2, "PASSED", 0), (3, "ERROR", 9)]:
            with self.subTest(failed_starts=failed_starts):
                code, out, err = run_plughost("check", "--json", "--junit", junit, "--only", "binary.pe64", component(),
                                              environment={"PLUGHOST_TEST_FAILED_CHILD_STARTS": str(failed_starts)})
                (result,) = json.loads(out)["dlls"][0]["rules"]
                self.assertEqual(result["verdict"], verdict, details(result))
                self.assertEqual(code, status, err)
                if verdict == "ERROR":
                    self.assertIn("this machine could not start a child process", result["reason"])
                    self.assertIn("started 3 times", result["reason"])
                    (case,) = ElementTree.parse(junit).getroot().iter("testcase")
                    self.assertEqual(case.find("error").get("type"), "ERROR")

    def test_threads_this_machine_cannot_start_are_its_error_not_the_components(self):
        # A machine that holds 100 threads, where lifecycle.threads needs 256:
        # ERROR in a child and in plughost's own process alike, never FAILED or HUNG.
        for mode in ([], ["--in-process"]):
            with self.subTest(mode=mode):
                code, out, err = run_plughost("check", "--json", *mode, "--only", "lifecycle.threads",
                                              component("heap-leak-per-thread"),
                                              environment={"PLUGHOST_TEST_THREAD_LIMIT": "100"})
                (result,) = json.loads(out)["dlls"][0]["rules"]
                self.assertEqual((code, result["verdict"]), (9, "ERROR"), details(result))
                self.assertIn("this machine could not give the rule what it needs: only 100 of 256 threads could "
                              "be started at once, with no DLL loaded", result["reason"])

    def test_files_no_host_can_load_are_errors_of_their_own(self):
        text_file = os.path.join(CONFIG.work, "readme.dll")
        with open(text_file, "w") as file:
            file.write("not a DLL\n")
        junit = os.path.join(CONFIG.work, "unloadable.xml")
        dlls = [pe32_copy(), text_file, os.path.join(CONFIG.work, "absent.dll")]
        code, document, _ = run_check_json("--junit", junit, *dlls)
        self.assertEqual((code, [section["status"] for section in document["dlls"]]), (2, [2, 2, 2]))
        # The 32-bit DLL: binary.pe64 says why, every other rule is skipped with it.
        results = document["dlls"][0]["rules"]
        self.assertEqual(results[0]["id"], "binary.pe64")
        self.assertEqual(results[0]["verdict"], "FAILED")
        self.assertIn("32-bit", document["dlls"][0]["problem"])
        for result in results[1:]:
            self.assertEqual((result["verdict"], result["reason"]),
                             ("SKIPPED", f"not run: {document['dlls'][0]['problem']} (binary.pe64)"))
        self.assertEqual(document["dlls"][1]["rules"], [])
        self.assertEqual(document["dlls"][2]["rules"], [])
        self.assertEqual(document["verdict"], "Verdict: NOT CHECKED: a file cannot be loaded: " + ", ".join(dlls[:2]) +
                         " and " + dlls[2] + " (exit status 2)")
        suites = ElementTree.parse(junit).getroot().findall("testsuite")
        for suite, dll in zip(suites, dlls):
            errors = [case for case in suite.findall("testcase") if case.find("error") is not None]
            self.assertEqual([case.get("name") for case in errors], [dll])
            self.assertEqual(errors[0].find("error").get("type"), "NOT CHECKED")

    def test_in_process_a_call_past_its_budget_ends_the_run_as_hung(self):
        code, document, _ = run_check_json("--in-process", "--timeout", "2", "--only", "binary.exports",
                                           "--only", "bitmap.*", component("spinning-call"))
        verdicts = [(r["id"], r["verdict"]) for r in document["dlls"][0]["rules"]]
        self.assertEqual(verdicts[:2], [("binary.exports", "PASSED"), ("bitmap.new-each-call", "HUNG")])
        self.assertEqual({verdict for _, verdict in verdicts[2:]}, {"SKIPPED"})
        hung = rules_of(document)["bitmap.new-each-call"]
        self.assertRegex(hung["reason"], r"^ImagCompo\(.*\) did not return within 2 s")
        self.assertIn("--in-process", hung["repeat"])
        self.assertEqual(code, 7)

    def test_output_files_that_cannot_be_written(self):
        # Not creatable: refused before any rule runs.
        code, out, err = run_plughost("check", "--junit", os.path.join(CONFIG.work, "absent", "x.xml"), component())
        self.assertEqual((code, out), (1, ""))
        self.assertRegex(err, r"^plughost check: cannot create --junit .*\n$")
        # The last write fails (a full disk): the text is still shown.
        code, out, err = run_plughost("check", "--junit", "Z:\\dev\\full", "--only", "binary.pe64", component())
        self.assertEqual(code, 5, err)
        self.assertRegex(out, r"\n    PASSED\s+binary\.pe64 ")
        self.assertRegex(out, r"\nVerdict: NOT SAVED: an output file cannot be written .*\(exit status 5\)\n$")
        self.assertRegex(err, r"\nplughost check: cannot write --junit Z:\\dev\\full: .*\n$")


class Outputs(unittest.TestCase):
    """One run over several DLLs that gives every verdict: JSON and JUnit."""

    @classmethod
    def setUpClass(cls):
        cls.dlls = [component("extra-export"), component("text-off-by-one"), component("faulting-call"),
                    component("spinning-call"), component(), CONFIG.no_exports]
        cls.junit_path = os.path.join(CONFIG.work, "outputs.xml")
        cls.html_path = os.path.join(CONFIG.work, "outputs.html")
        for path in (cls.junit_path, cls.html_path):
            if os.path.exists(path):
                os.remove(path)
        cls.skip_reason = "checked by hand for this run"
        cls.code, cls.document, _ = run_check_json(
            "--junit", cls.junit_path, "--html", cls.html_path, "--timeout", HANG_BUDGET, "-j", "4",
            "--only", "binary.extra-exports",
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
            # A file that no rule could judge is an error case of its own, named by the file.
            problem = self.document["dlls"][index].get("problem")
            if problem:
                load_case = cases.pop(0)
                self.assertEqual(load_case.get("name"), self.dlls[index])
                self.assertEqual(load_case.find("error").get("message"), problem)
            self.assertEqual([case.get("name") for case in cases], [result["id"] for result in results])
            for case, result in zip(cases, results):
                with self.subTest(dll=self.dlls[index], rule=result["id"]):
                    children = {child.tag: child for child in case}
                    # The clauses the rule checks, as the JSON gives them.
                    properties = children.pop("properties", None)
                    shown = [] if properties is None else [p.get("value") for p in properties if p.get("name") == "clause"]
                    self.assertEqual(shown, result["clauses"])
                    self.assertEqual(result["clauses"], [c["id"] for c in clause_table() if result["id"] in c["rules"]])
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
                if problem and attribute in ("tests", "errors"):
                    count += 1
                self.assertEqual(int(suite.get(attribute)), count, f"{attribute} of {self.dlls[index]}")

    def test_the_html_page_loads_in_a_browser_with_every_symbol_and_the_rows_of_the_json(self):
        with open(self.html_path, encoding="utf-8") as file:
            page = file.read()
        # Nothing from the network: no script, no link, every source a data: URI.
        self.assertNotIn("<script", page)
        self.assertNotIn("<link", page)
        self.assertEqual([s for s in re.findall(r'(?:src|href)="([^"]*)"', page) if not s.startswith("data:")], [])
        browser = shutil.which("chromium")
        if browser is None:
            self.skipTest("no chromium on this machine (scripts/setup.sh installs it)")
        # The page as the browser made it, with what each image decoded to.
        probe = os.path.join(CONFIG.work, "outputs-probe.html")
        with open(probe, "w", encoding="utf-8") as file:
            file.write(page.replace("</body>", "<script>addEventListener('load', () => document.body.setAttribute("
                                    "'data-images', JSON.stringify([...document.images].map(image => [image.className,"
                                    " image.naturalWidth, image.naturalHeight]))));</script></body>"))
        profile = fresh_folder("outputs-chromium")
        loaded = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}",
                                 "--virtual-time-budget=10000", "--dump-dom", "file://" + probe],
                                capture_output=True, text=True, timeout=180)
        self.assertEqual(loaded.returncode, 0, loaded.stderr[-2000:])
        dom = DomRows()
        dom.feed(loaded.stdout)
        self.assertIsNotNone(dom.images, loaded.stdout[-2000:])
        # Each row a DLL of the JSON, in its order, with its status and the rules that did not pass.
        sections = self.document["dlls"]
        self.assertEqual([(row["path"], row["status"]) for row in dom.rows],
                         [(section["path"], str(section["status"])) for section in sections])
        for row, section in zip(dom.rows, sections):
            self.assertEqual(row["rules"], [(r["id"], r["verdict"]) for r in section["rules"]
                                            if r["verdict"] not in ("PASSED", "SKIPPED")], row["path"])
        # Every symbol decodes, at the size the plain report gives, and enlarged.
        code, out, _ = run_plughost("--json", component())
        bitmap = json.loads(out)["symbol"]["bitmap"]
        images = json.loads(dom.images)
        self.assertGreaterEqual(len(images), 8)
        for kind, width, height in images:
            if kind == "actual":
                self.assertEqual((width, height), (bitmap["width"], bitmap["height"]))
            else:
                self.assertEqual(kind, "enlarged")
                self.assertEqual((width, height), (bitmap["width"], bitmap["height"]), "the same picture, drawn larger")
        self.assertEqual([image[0] for image in images].count("actual"), sum(row["symbol"] for row in dom.rows))
        # A DLL no host loads has no symbol, and says why; the sound one shows its English title.
        self.assertEqual([row["symbol"] for row in dom.rows][-1], False)
        self.assertIn(("9", "Oscilloscope probe 1:1"), dom.rows[4]["titles"])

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
            ("markdown without explain-all", ["--markdown", "--list"], 1, "--markdown goes with --explain-all"),
            ("dump-dir in-process", ["--in-process", "--dump-dir", CONFIG.work, sound], 1, "--in-process starts none"),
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
        self.assertTrue(out.endswith("Verdict: NOT CHECKED: a file is not a component: NoExports.dll (exit status 3)\n"),
                        out)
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

    def test_list_json_gives_every_rule_whole_as_the_list_and_the_clause_table_do(self):
        rules = rule_documents()
        self.assertEqual([(r["id"], r["level"], r["summary"], r["contract"]) for r in rules],
                         [tuple(rule) for rule in listed_rules()])
        clauses = clause_table()
        for rule in rules:
            with self.subTest(rule["id"]):
                self.assertEqual(rule["family"], rule["id"].split(".")[0])
                self.assertIsInstance(rule["scales"], bool)
                self.assertTrue(all(rule[part].strip() for part in ("does", "failure", "fixes", "levels")), rule)
                self.assertEqual(rule["clauses"], [c["id"] for c in clauses if rule["id"] in c["rules"]])

    def test_the_markdown_reference_gives_every_rule_whole_family_by_family(self):
        code, out, err = run_plughost("check", "--explain-all", "--markdown")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"^# .+\n\n")
        rules = rule_documents()
        families = list(dict.fromkeys(rule["family"] for rule in rules))
        self.assertEqual(re.findall(r"^## (.+)$", out, re.M), families)
        of_rules = [rule["family"] for rule in rules]
        self.assertEqual(re.findall(r"^- \[([a-z-]+)\]\(#\1\): (\d+) rules?$", out, re.M),
                         [(family, str(of_rules.count(family))) for family in families])
        sections = re.split(r"^### ", out, flags=re.M)[1:]
        self.assertEqual([section.split("\n", 1)[0] for section in sections], [rule["id"] for rule in rules])
        clauses = {clause["id"]: clause for clause in clause_table()}
        marks = re.compile(r"(?<!\\)[*_`<>\[\]#|]")  # Markdown's marks, unless escaped
        for rule, section in zip(rules, sections):
            with self.subTest(rule["id"]):
                paragraphs = section.split("\n## ")[0].strip().split("\n\n")
                labels = [(None, "summary"), ("Contract", "contract"), ("What it does", "does"),
                          ("What a failure looks like", "failure"), ("Usual causes and fixes", "fixes"),
                          ("Levels", "levels")]
                texts = [paragraph.removeprefix(f"**{label}:** " if label else f"{rule['level']}: ")
                         for (label, _), paragraph in zip(labels, paragraphs[1:])]
                self.assertEqual([marks.findall(text) for text in texts], [[]] * len(labels), "unescaped marks")
                self.assertEqual([re.sub(r"\\(.)", r"\1", text) for text in texts], [rule[key] for _, key in labels])
                lines = [f"- `{c}`: {clauses[c]['words']}" + (f" (its smallest leak seen: {clauses[c]['smallestLeak']})"
                                                               if "smallestLeak" in clauses[c] else "")
                         for c in rule["clauses"]]
                self.assertEqual([re.sub(r"\\(.)", r"\1", p) for p in paragraphs[7:]],
                                 ["**Clauses:**", "\n".join(lines)] if lines else ["**Clauses:** none"])

    def test_every_rule_is_shown_failing_somewhere(self):
        listed = [rule[0] for rule in listed_rules()]
        by_builds = {rule for _, rule, verdict, _ in variant_rows() if verdict != "PASSED"}
        # Beside a broken build, or beside another test, a TEST row shows the
        # clauses that they do not break.
        elsewhere = shown_elsewhere_rows()
        self.assertEqual(len(elsewhere), len(set(elsewhere)), "a row twice")
        shown = {rule for _, rule, _ in elsewhere}
        self.assertEqual([rule for rule in listed if rule not in by_builds | shown], [],
                         "shown failing nowhere: a broken build, or a TEST or SKIPS row, in Variants.txt")
        self.assertEqual(sorted(shown - set(listed)), [], "rows of rules that --list does not know")
        for how, rule, text in elsewhere:
            with self.subTest(rule):
                self.assertIn(how, ("TEST", "SKIPS"))
                if how == "TEST":
                    strings = test_method_strings(text)
                    self.assertIsNotNone(strings, f"no test {text}")
                    self.assertTrue(rule in strings, f"{text} never names {rule}")
                    self.assertTrue(strings & BAD_VERDICTS, f"{text} expects no failing verdict")
        # A rule that cannot fail here says so: it skips.
        skipping = [rule for how, rule, _ in elsewhere if how == "SKIPS"]
        if skipping:
            _, document, _ = run_check_json(*[a for rule in skipping for a in ("--only", rule)], component())
            self.assertEqual({r["id"]: r["verdict"] for r in document["dlls"][0]["rules"]},
                             dict.fromkeys(skipping, "SKIPPED"))

    def test_every_clause_has_a_rule_or_a_reason_and_its_rules_exist(self):
        listed = {rule[0] for rule in listed_rules()}
        clauses = clause_table()
        self.assertGreater(len(clauses), 100)
        for clause in clauses:
            self.assertRegex(clause["id"], r"^[a-z0-9-]+(\.[a-z0-9-]+)+$")
            self.assertTrue(clause["words"].strip() and clause["exports"].strip(), clause["id"])
            self.assertNotEqual(bool(clause["rules"]), "unchecked" in clause, f"{clause['id']}: rules, or why none")
        # The plain table says the same, one clause a line.
        code, out, err = run_plughost("check", "--clauses")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            f"{clause['id']:<42} " + (" ".join(clause["rules"]) if clause["rules"] else "unchecked: " + clause["unchecked"])
            + (f" (sees {clause['smallestLeak']})" if "smallestLeak" in clause else "")
            for clause in clauses])
        # Each clause that a leak breaks names the smallest leak its rules see.
        leaks = {clause["id"] for clause in clauses if "smallestLeak" in clause}
        self.assertLessEqual({"lifecycle.unload.frees-everything", "lifecycle.threads.no-cost-per-thread",
                              "lifecycle.failing-calls.release", "resources.per-call.released"}, leaks)
        unknown = sorted({rule for clause in clauses for rule in clause["rules"]} - listed)
        self.assertEqual(unknown, [], "rules that clauses name and --list lacks")

    def test_every_clause_quotes_its_header_word_for_word(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
        headers = {"Ferolinde.h": "include/Ferolinde.h", "FerolindeExports.h": "include/FerolindeExports.h",
                   "HostRecords.h": "include/symbol/HostRecords.h", "PluginError.h": "include/PluginError.h"}

        def plain(text):  # comment stars and line breaks as spaces
            return " ".join(re.sub(r"\n\s*\*(?!/)", " ", text).split())

        texts = {}
        for name, path in headers.items():
            with open(os.path.join(root, path), encoding="utf-8") as file:
                texts[name] = plain(file.read())
        source = "|".join(re.escape(name) for name in [*headers, "contract"])
        misquoted = []
        for clause in clause_table():
            # "Header: words", as many as the clause quotes; "..." leaves words out, [...] is the table's note.
            for name, words in re.findall(rf"({source}): (.*?)(?=;? (?:{source}):|$)", clause["words"]):
                for fragment in re.sub(r"\[[^]]*\]", " ... ", words).split("..."):
                    if name != "contract" and plain(fragment).strip(" ;") not in texts[name]:
                        misquoted.append((clause["id"], name, fragment.strip()))
        self.maxDiff = None
        self.assertEqual(misquoted, [], "words that the header does not say")

    def test_every_rule_of_a_clause_is_shown_catching_it(self):
        clauses = clause_table()
        claimed = {(rule, clause["id"]) for clause in clauses for rule in clause["rules"]}
        shown = clauses_shown_caught()
        # Every broken build names the clause it breaks, one the table has,
        # and the clause names the rule that catches the build.
        with open(CONFIG.variants, encoding="ascii") as table:
            unnamed = [line.split()[0] for line in table if re.match(r"[a-zA-Z]", line) and not without_clauses(line)[1]]
        self.assertEqual(unnamed, [], "rows without clause=")
        ids = {clause["id"] for clause in clauses}
        self.assertEqual(sorted(clause for _, clause in shown if clause not in ids), [], "clauses the table lacks")
        self.assertEqual(sorted(shown - claimed), [], "shown caught, but the clause does not name the rule")
        self.maxDiff = None
        self.assertEqual(sorted(claimed - shown), [],
                         "(rule, clause) with no broken build of that rule and clause, nor a TEST or SKIPS row, in "
                         "Variants.txt")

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

    def test_rule_lists_and_explain_take_what_only_takes(self):
        chosen = [rule[0] for rule in listed_rules() if rule[0].startswith("buffers.") or rule[0] == "binary.pe64"]
        code, document, err = run_check_json("--only", "binary.pe64,buffers", "--skip",
                                             "buffers.text-*,buffers.short-strings=by hand", component())
        self.assertEqual(code, 0, err)
        verdicts = {r["id"]: r["verdict"] for r in document["dlls"][0]["rules"]}
        self.assertEqual(sorted(verdicts), sorted(chosen))
        self.assertEqual([r for r, v in verdicts.items() if v == "SKIPPED"],
                         [r for r in chosen if r.startswith("buffers.text-") or r == "buffers.short-strings"])
        for glob, refused in (("binary.pe64,", "--only needs"), ("a b,binary.pe64", "--only needs")):
            code, out, err = run_plughost("check", "--only", glob, component())
            self.assertEqual((code, out), (1, ""))
            self.assertIn(refused, err)
        code, _, err = run_plughost("check", "--skip", "binary.pe64,nothing.*=why", component())
        self.assertEqual(code, 1)
        self.assertIn("--skip names no rule: nothing.* (plughost check --list)", err)
        # --explain: each rule a glob or a family names, in the table's order.
        for glob in ("buffers", "buffers.*", "*.text-sizes"):
            with self.subTest(explain=glob):
                code, out, err = run_plughost("check", "--explain", glob)
                self.assertEqual((code, err), (0, ""))
                heads = re.findall(r"^(\S+) \((?:MUST|SHOULD)\): ", out, re.M)
                self.assertEqual(heads, [r[0] for r in listed_rules() if fnmatch.fnmatchcase(r[0], glob)
                                         or r[0].split(".")[0] == glob])
                self.assertEqual(out.count("\nClauses:\n"), len(heads))

    def test_failures_only_shows_the_rules_that_did_not_pass_and_the_table(self):
        off_by_one, sound = component("text-off-by-one"), component()
        only = ["--only", "buffers.text-sizes,binary.pe64"]
        code, out, err = run_plughost("check", "-q", "--failures-only", *only, off_by_one, sound)
        self.assertEqual(code, 6, err)
        self.assertRegex(out, r"\n    FAILED\s+buffers\.text-sizes .*\n\s+called: ")
        self.assertNotRegex(out, r"\n    PASSED ", "no rule that passed")
        self.assertEqual(out.count(sound), 1, "the sound DLL only in the table")
        table = out[out.index("\nDLL "):out.index("\nSummary: ")].splitlines()[2:]
        self.assertEqual([row.split()[:2] for row in table], [[off_by_one, "FAILED"], [sound, "PASSED"]])
        self.assertIn("\nSummary: 3 passed, 1 failed,", out)
        # One DLL that passes: its table row says so.
        code, out, _ = run_plughost("check", "-q", "--failures-only", *only, sound)
        self.assertEqual(code, 0)
        self.assertEqual(out.count(sound), 2, out)  # the table and the verdict
        self.assertRegex(out, r"\nDLL +VERDICT +NOT PASSED\n" + re.escape(sound) + r" +PASSED +-\n")

    def test_counts_and_seconds_read_as_written(self):
        # One warning is "1 warning"; the seconds are a short decimal.
        code, out, err = run_plughost("check", "--json", "--only", "binary.extra-exports,binary.pe64",
                                      component("extra-export"))
        self.assertEqual(code, 0, err)
        seconds = re.findall(r'"seconds": ([^,\n]+)', out)
        self.assertEqual(len(seconds), 3, out)
        for value in seconds:
            self.assertRegex(value, r"^\d+(\.\d{1,3})?$")
        code, out, err = run_plughost("check", "--only", "binary.extra-exports,binary.pe64", component("extra-export"))
        self.assertIn("\nSummary: 1 passed, 0 failed, 1 warning, 0 skipped, 0 crashed, 0 hung (2 rules)\n", out)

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


    def test_every_failure_is_kept_and_shown_on_request(self):
        arguments = ["--only", "errors.exception", component("continuable-error")]
        code, document, _ = run_check_json(*arguments)
        (result,) = document["dlls"][0]["rules"]
        self.assertEqual(code, 6)
        count = result["failureCount"]
        self.assertGreater(count, 3, details(result))
        self.assertEqual(len(result["failures"]), min(count, 100))
        self.assertEqual(len({(f["called"], f["happened"]) for f in result["failures"]}), len(result["failures"]),
                         "each failure with its own text")
        self.assertEqual(result["failures"][0]["happened"], result["happened"])
        # The text shows the first three and says how to see the rest.
        _, out, _ = run_plughost("check", *arguments)
        self.assertEqual(out.count("called:   "), 3)
        self.assertIn(f"and {count - 3} more failures of this rule (--verbose shows them)", out)
        _, out, _ = run_plughost("check", "--verbose", *arguments)
        self.assertEqual(out.count("called:   "), len(result["failures"]))
        for failure in result["failures"]:
            self.assertIn(f"happened: {failure['happened']}\n", out)
        # JUnit lists them all in the failure's body.
        junit = os.path.join(CONFIG.work, "failures.xml")
        run_plughost("check", "--junit", junit, *arguments)
        body = next(ElementTree.parse(junit).getroot().iter("failure")).text
        self.assertEqual(len(re.findall(r"(?m)^\d+\. called: ", body)), len(result["failures"]))

    def test_the_repeat_line_keeps_what_changes_a_verdict_and_runs_through_run_sh(self):
        folder = CONFIG.components
        dll = "Component-text-off-by-one.dll"
        code, document, _ = run_check_json("--seed", "7", "--timeout", "4", "--only", "buffers.text-sizes", dll,
                                           cwd=folder)
        repeat = shlex.split(document["dlls"][0]["rules"][0]["repeat"])
        self.assertEqual(repeat, ["plughost", "check", "--only", "buffers.text-sizes", "--seed", "7", "--timeout", "4",
                                  dll])
        # Started by run.sh, the line is run.sh's own, with the paths as typed.
        code, document, _ = run_plughost_json_as_run_sh(folder, dll)
        repeat = shlex.split(document["dlls"][0]["rules"][0]["repeat"])
        self.assertEqual(repeat[:2], ["../run dir/run.sh", "check"])
        self.assertEqual(repeat[-1], dll)
        self.assertEqual(code, 6)

    def test_rules_are_named_by_id_pattern_or_family_alike(self):
        family = [rule[0] for rule in listed_rules() if rule[0].startswith("buffers.")]
        for only in (["buffers"], ["buffers.*"], ["buffers.text-*", "buffers.short-strings"]):
            with self.subTest(only=only):
                code, document, _ = run_check_json(*[a for glob in only for a in ("--only", glob)], "--skip",
                                                   "buffers.text-*=by hand", component())
                verdicts = {r["id"]: r["verdict"] for r in document["dlls"][0]["rules"]}
                self.assertEqual(sorted(verdicts), sorted(family))
                self.assertEqual({rule: verdict for rule, verdict in verdicts.items() if verdict != "SKIPPED"},
                                 {"buffers.short-strings": "PASSED"})
        code, out, _ = run_plughost("check", "--only", "binary.pe64", component())
        self.assertIn("(1 rule)\n", out)
        code, out, err = run_plughost("check", "--skip", "nothing.*=why", component())
        self.assertEqual(code, 1)
        self.assertIn("nothing.*", err)


class DomRows(html.parser.HTMLParser):
    """The rows of an --html page as a browser left them: each DLL's path, status, whether it shows a symbol, its
    titles and its rules that did not pass; and what the probe script wrote of the images."""

    def __init__(self):
        super().__init__()
        self.rows, self.images, self.title_language, self.title = [], None, None, ""

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "body" and "data-images" in attributes:
            self.images = attributes["data-images"]
        elif tag == "tr" and attributes.get("class") == "dll":
            self.rows.append({"path": attributes["data-path"], "status": attributes["data-status"], "symbol": False,
                              "titles": [], "rules": []})
        elif tag == "img" and attributes.get("class") == "actual":
            self.rows[-1]["symbol"] = True
        elif tag == "li" and "data-rule" in attributes:
            self.rows[-1]["rules"].append((attributes["data-rule"], attributes["data-verdict"]))
        elif tag == "li" and "data-language" in attributes:
            self.title_language, self.title = attributes["data-language"], ""

    def handle_data(self, data):
        if self.title_language is not None:
            self.title += data

    def handle_endtag(self, tag):
        if tag == "li" and self.title_language is not None:
            language_name_and_title = self.title.split(" ", 1)
            self.rows[-1]["titles"].append((self.title_language, language_name_and_title[-1]))
            self.title_language = None


def calls_made(result):
    """The number of calls random.calls made, from its note."""
    (note,) = result["notes"]
    return int(re.match(r"(\d+) of \d+ calls made", note).group(1))


def work_counted(result):
    """A rule's notes without what it measured (bytes, +N, counts before -> after): the work it counts."""
    return re.sub(r"[+-]\d+|\d+ -> \d+|[\d, ]+ bytes", "#", "\n".join(result.get("notes", [])))


class Levels(unittest.TestCase):
    def test_level_one_does_less_and_still_catches_and_the_level_is_kept(self):
        self.assertLessEqual({"random.calls", "buffers.text-sizes"}, set(rules_that_scale()))
        junit = os.path.join(CONFIG.work, "levels.xml")
        code, document, _ = run_check_json("--level", "1", "--junit", junit, "--only", "random.calls", component())
        self.assertEqual((code, document["level"]), (0, 1))
        properties = {p.get("name"): p.get("value") for p in ElementTree.parse(junit).getroot().iter("property")}
        self.assertEqual(properties["level"], "1")
        _, default, _ = run_check_json("--only", "random.calls", component())
        self.assertEqual(default["level"], 5)
        self.assertEqual(calls_made(default["dlls"][0]["rules"][0]) / calls_made(document["dlls"][0]["rules"][0]), 10)
        code, document, _ = run_check_json("--level", "1", "--only", "buffers.text-sizes", component("text-off-by-one"))
        (result,) = document["dlls"][0]["rules"]
        self.assertEqual((code, result["verdict"]), (6, "FAILED"), details(result))
        self.assertIn(" --level 1 ", result["repeat"])
        _, out, _ = run_plughost("check", "--level", "1", "--only", "binary.pe64", component())
        self.assertRegex(out.splitlines()[0], r", seed 0, level 1$")
        for wrong in ("0", "11", "x"):
            code, out, err = run_plughost("check", "--level", wrong, component())
            self.assertEqual((code, out), (1, ""), wrong)
            self.assertIn("--level needs a number from 1 to 10", err)

    def test_level_ten_on_every_rule_that_scales_passes_the_sound_builds_and_counts_more_work(self):
        scaling = rules_that_scale()
        self.assertIn("random.calls", scaling)
        rules = [argument for rule in scaling for argument in ("--only", rule)]
        code, document, _ = run_check_json("--level", "10", *rules, component(), CONFIG.ferolinde)
        # Level 10 asks for thousands of threads: a machine that other work
        # loads may not give them, and says so as ERROR (status 9), which
        # never blames the DLL. No other verdict is accepted.
        self.assertIn(code, (0, 9))
        self.assertEqual(document["level"], 10)
        # PASSED, or SKIPPED where Variants.txt says this machine cannot judge the rule.
        skipping = {rule for how, rule, _ in shown_elsewhere_rows() if how == "SKIPS"}
        for dll in (0, 1):
            with self.subTest(document["dlls"][dll]["path"]):
                results = rules_of(document, dll)
                self.assertEqual(sorted(results), sorted(scaling))
                self.assertEqual({rule: details(r) for rule, r in results.items()
                                  if r["verdict"] not in ("SKIPPED" if rule in skipping else "PASSED", "ERROR")}, {})
                self.assertEqual(results["random.calls"]["verdict"], "PASSED")
                self.assertEqual(calls_made(results["random.calls"]), 32000)
        # What a rule says it counted (cycles, rounds, threads, calls)
        # differs from level 1 to level 10 for every rule that notes it.
        _, lowest, _ = run_check_json("--level", "1", *rules, component())
        highest, lowest = rules_of(document), rules_of(lowest)
        counted = [rule for rule in scaling if "notes" in highest[rule] and "notes" in lowest[rule]]
        self.assertIn("random.calls", counted)
        self.assertEqual([rule for rule in counted if work_counted(highest[rule]) == work_counted(lowest[rule])], [],
                         {rule: (lowest[rule]["notes"], highest[rule]["notes"]) for rule in counted})

    def test_list_shows_what_each_level_changes_for_every_rule(self):
        _, out, _ = run_plughost("check", "--list")
        levels = dict(re.findall(r"^  (\S+)\s+(?:MUST|SHOULD)\s+.*\n {46}source: .*\n {46}levels: (.+)$", out, re.M))
        self.assertEqual(sorted(levels), sorted(rule[0] for rule in listed_rules()))
        # A rule that scales says how at level 1 and above; the others say they do not.
        rules = rule_documents()
        self.assertEqual(levels, {rule["id"]: rule["levels"] for rule in rules})
        for rule in rules:
            with self.subTest(rule["id"]):
                if rule["scales"]:
                    self.assertRegex(rule["levels"], r"\blevels? 1\b.*\blevels? (3|10)\b")
                else:
                    self.assertEqual(rule["levels"], "the same at every level")

    def test_explain_gives_every_part_of_every_rule_and_refuses_an_unknown_one(self):
        listed = listed_rules()
        documents = {rule["id"]: rule for rule in rule_documents()}

        def explain(rule):
            return run_plughost("check", "--explain", rule)

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            answers = list(pool.map(explain, [rule[0] for rule in listed]))
        parts = ("Contract", "What it does", "What a failure looks like", "Usual causes and fixes", "Levels")
        for (rule_id, level, line, source), (code, out, err) in zip(listed, answers):
            with self.subTest(rule_id):
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out.splitlines()[0], f"{rule_id} ({level}): {line}")
                found = dict(re.findall(r"^([A-Z][a-z ]+): (.+)$", out, re.M))
                self.assertEqual(sorted(found), sorted(parts), out)
                # Last, the clauses the rule checks, as the clause table names them.
                clauses = [f"  {c['id']}  {c['words']}" +
                           (f" (its smallest leak seen: {c['smallestLeak']})" if "smallestLeak" in c else "")
                           for c in clause_table() if rule_id in c["rules"]]
                self.assertEqual(out.split("\nClauses:\n")[1].splitlines(), clauses or ["  none"])
                self.assertEqual(found["Contract"], source)
                self.assertTrue(all(len(found[part]) > 10 for part in parts[1:]), out)
                whole = documents[rule_id]
                self.assertEqual([found[part] for part in parts], [whole[key] for key in
                                                                   ("contract", "does", "failure", "fixes", "levels")])
        # --explain-all: the same texts, one after another.
        code, out, err = run_plughost("check", "--explain-all")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, ("\n" + "-" * 78 + "\n\n").join(answer[1] for answer in answers))
        code, out, err = run_plughost("check", "--explain", "buffers.no-such-rule")
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err.splitlines(), ["plughost check: --explain names no rule: buffers.no-such-rule "
                                            "(plughost check --list)"])


def baseline_file(name, *lines):
    """A --baseline file of these lines in the suite's folder."""
    path = os.path.join(CONFIG.work, name)
    with open(path, "w", encoding="utf-8") as file:
        file.write("# known failures\n" + "".join(line + "\n" for line in lines))
    return path


class KnownFailures(unittest.TestCase):
    """--baseline, --strict and --write-baseline."""

    def test_a_listed_failure_is_xfail_and_a_fixed_one_xpass(self):
        off_by_one, sound, faulting = component("text-off-by-one"), component(), component("faulting-call")
        # (baseline line, options, DLLs) -> exit status, [(verdict, was) of each DLL's one rule].
        cases = [
            ("buffers.text-sizes dll=component-TEXT-*.dll : off by one", [], [off_by_one, sound],
             0, [("XFAIL", "FAILED"), ("PASSED", None)]),
            ("buffers.text-sizes dll=Component.dll : off by one", [], [off_by_one], 6, [("FAILED", None)]),
            ("buffers.text-sizes : a known fault", [], [faulting], 0, [("XFAIL", "CRASHED")]),
            ("buffers : fixed since", [], [sound], 0, [("XPASS", "PASSED")]),
            ("buffers : fixed since", ["--strict"], [sound], 6, [("XPASS", "PASSED")]),
            ("buffers.text-sizes : by hand", ["--skip", "buffers.text-sizes=by hand"], [off_by_one],
             8, [("SKIPPED", None)]),
        ]
        for line, options, dlls, status, verdicts in cases:
            with self.subTest(line=line, options=options):
                path = baseline_file("known.txt", line)
                code, document, err = run_check_json("--baseline", path, *options, "--only", "buffers.text-sizes",
                                                     *dlls)
                self.assertEqual(code, status, err)
                results = [section["rules"][0] for section in document["dlls"]]
                self.assertEqual([(r["verdict"], r.get("was")) for r in results], verdicts)
                for result in results:
                    if "was" in result:
                        self.assertEqual(result["baselineReason"], line.split(" : ")[1])
                summary = document["summary"]
                for verdict in ("XFAIL", "XPASS"):
                    self.assertEqual(summary[verdict.lower()], [v for v, _ in verdicts].count(verdict))
        # A family's line stays in use while one of its rules still fails.
        path = baseline_file("known.txt", "buffers : off by one")
        code, out, err = run_plughost("check", "--baseline", path, "--only", "buffers.text-sizes", "--only",
                                      "buffers.short-strings", off_by_one)
        self.assertEqual(code, 0, err or out)
        self.assertRegex(out, r"\n    XFAIL \(FAILED\) buffers\.text-sizes .*\n\s+baseline: off by one\n")
        self.assertRegex(out, r"\n    PASSED\s+buffers\.short-strings ")
        self.assertIn(", 1 xfail (2 rules)", out)

    def test_a_line_without_rule_or_reason_is_refused_by_its_number(self):
        for line, said in [("nothing.* : why", "names no rule: nothing.*"),
                           (": why", "names no rule"),
                           ("buffers.text-sizes", "has no reason"),
                           ("buffers.text-sizes dll=x.dll :   ", "has no reason"),
                           ("buffers.text-sizes x.dll : why", "expected RULE-GLOB [dll=NAME] : REASON"),
                           ("buffers.text-sizes dll=a.dll dll=b.dll : why", "names two DLLs")]:
            with self.subTest(line=line):
                path = baseline_file("refused.txt", "", line)
                code, out, err = run_plughost("check", "--baseline", path, component())
                self.assertEqual((code, out), (1, ""))
                self.assertIn(f"--baseline {path}: line 3 {said}", err)

    def test_the_verdict_and_the_table_say_what_the_baseline_made_of_the_run(self):
        off_by_one, sound = component("text-off-by-one"), component()
        names = f"{off_by_one} and {sound}"
        # (baseline line, options) -> exit status, the verdict's words, the table's (verdict, not passed) rows.
        cases = [
            ("buffers.text-sizes dll=Component-text-*.dll : off by one", [], 0,
             f"PASSED with 1 known failure: every MUST rule the baseline does not list holds in {names}",
             [("PASSED, 1 XFAIL", "buffers.text-sizes XFAIL (FAILED)"), ("PASSED", "-")]),
            ("buffers.text-sizes dll=Component.dll : fixed since", [], 6,
             f"FAILED: a MUST rule failed in {off_by_one}",
             [("FAILED", "buffers.text-sizes FAILED"), ("PASSED, 1 XPASS", "buffers.text-sizes XPASS")]),
            ("buffers.text-sizes dll=Component.dll : fixed since", ["--strict"], 6,
             f"FAILED: a MUST rule failed in {off_by_one}; a known failure no longer happens (XPASS, --strict) in "
             f"{sound}",
             [("FAILED", "buffers.text-sizes FAILED"), ("XPASS, --strict", "buffers.text-sizes XPASS")]),
        ]
        for line, options, status, words, rows in cases:
            with self.subTest(line=line, options=options):
                path = baseline_file("known.txt", line)
                code, out, err = run_plughost("check", "-q", "--baseline", path, *options, "--only",
                                              "buffers.text-sizes", off_by_one, sound)
                self.assertEqual(code, status, err)
                self.assertTrue(out.endswith(f"\nVerdict: {words} (exit status {status})\n"), out[-600:])
                table = out[out.index("\nDLL "):out.index("\nSummary: ")].splitlines()[2:]
                self.assertEqual([tuple(re.split(r"  +", row.split(None, 1)[1].strip(), 1)) for row in table], rows)
        # Without a DLL that fails, XPASS has words of its own.
        path = baseline_file("known.txt", "buffers.text-sizes : fixed since")
        code, document, _ = run_check_json("--baseline", path, "--only", "buffers.text-sizes", sound)
        self.assertEqual((code, document["verdict"]),
                         (0, "Verdict: PASSED, but 1 known failure no longer happens (XPASS: take its line out of the "
                             f"baseline): every MUST rule holds in {sound} (exit status 0)"))

    def test_a_line_that_matched_nothing_is_named_and_fails_the_run_under_strict(self):
        sound = component()
        # Line 2 names no DLL of the run; line 3's rule is outside --only, so it is not this run's to judge;
        # line 4 matches.
        path = baseline_file("stale.txt", "buffers.text-sizes dll=Gone-*.dll : removed since",
                             "records.* : outside this run", "buffers.text-sizes dll=component.DLL : matched")
        for strict, status in ((False, 0), (True, 6)):
            with self.subTest(strict=strict):
                arguments = ["--baseline", path, *(["--strict"] * strict), "--only", "buffers.text-sizes", sound]
                code, document, err = run_check_json(*arguments)
                self.assertEqual((code, document["exitStatus"]), (status, status), err)
                self.assertEqual(document["baselineUnmatched"],
                                 [{"line": 2, "text": "buffers.text-sizes dll=Gone-*.dll : removed since"}])
                code, out, _ = run_plughost("check", "-q", *arguments)
                self.assertEqual(code, status)
                self.assertIn("\nBaseline: line 2 matched nothing in this run: buffers.text-sizes dll=Gone-*.dll : "
                              "removed since" + " (--strict fails the run)" * strict + "\n", out)
                if strict:
                    self.assertTrue(out.endswith("\nVerdict: FAILED: a known failure no longer happens (XPASS, "
                                                 f"--strict) in {sound}; baseline line 2 matched nothing in this run "
                                                 "(--strict) (exit status 6)\n"), out[-400:])
        # The family line of the rules run matches: nothing is named.
        path = baseline_file("family.txt", "buffers : off by one")
        code, document, _ = run_check_json("--baseline", path, "--only", "buffers.text-sizes",
                                           component("text-off-by-one"))
        self.assertEqual((code, "baselineUnmatched" in document), (0, False))

    def test_a_written_baseline_is_taken_as_it_stands(self):
        written = os.path.join(CONFIG.work, "written.txt")
        arguments = ["--only", "buffers", component("text-off-by-one")]
        code, first, _ = run_check_json("--seed", "4", "--write-baseline", written, *arguments)
        self.assertEqual(code, 6)
        failed = [r["id"] for r in first["dlls"][0]["rules"] if r["verdict"] == "FAILED"]
        with open(written, encoding="utf-8") as file:
            lines = [line for line in file.read().splitlines() if not line.startswith("#")]
        self.assertEqual([line.split()[0] for line in lines], failed)
        for line in lines:
            self.assertRegex(line, r" dll=Component-text-off-by-one\.dll : FAILED in the run of .*seed 4\)")
        code, again, err = run_check_json("--strict", "--baseline", written, *arguments)
        self.assertEqual(code, 0, err)
        self.assertEqual({r["id"] for r in again["dlls"][0]["rules"] if r["verdict"] == "XFAIL"}, set(failed))

    def test_junit_shows_xfail_as_skipped_and_xpass_as_a_failure_when_strict(self):
        path = baseline_file("known.txt", "buffers.text-sizes : off by one")
        dlls = [component("text-off-by-one"), component()]
        # Besides the clauses the rule checks (Outputs judges those).
        for strict, xpass_kinds in [(False, {"properties", "system-out"}), (True, {"properties", "failure"})]:
            with self.subTest(strict=strict):
                junit = os.path.join(CONFIG.work, "known.xml")
                code, _, err = run_plughost("check", "--junit", junit, "--baseline", path, *(["--strict"] * strict),
                                            "--only", "buffers.text-sizes", *dlls)
                self.assertEqual(code, 6 if strict else 0, err)
                xfail, xpass = ElementTree.parse(junit).getroot().findall("testsuite")
                self.assertEqual([child.tag for child in xfail.find("testcase")], ["properties", "skipped"])
                self.assertEqual(xfail.find("testcase/skipped").get("message"), "XFAIL (FAILED): off by one")
                self.assertEqual((xfail.get("skipped"), xfail.get("failures")), ("1", "0"))
                self.assertEqual({child.tag for child in xpass.find("testcase")}, xpass_kinds)
                self.assertEqual(xpass.get("failures"), "1" if strict else "0")
                if strict:
                    self.assertEqual(xpass.find("testcase/failure").get("type"), "XPASS")


class Pool(unittest.TestCase):
    """Folders of DLLs, one pool of children for them all, the progress on standard error, and runs repeated
    and shuffled (a fault that shows in some runs only: the Variants row with repeat=N)."""

    def test_repeat_names_the_runs_that_failed_and_their_seeds(self):
        code, document, _ = run_check_json("--seed", "5", "--repeat", "3", "--only", "random.calls",
                                           component("rare-overrun"))
        (result,) = document["dlls"][0]["rules"]
        self.assertEqual((code, result["verdict"]), (6, "FAILED"), details(result))
        seeds = re.fullmatch(r"failed 3 of 3 runs, with seeds (\d+), (\d+), (\d+)", result["notes"][0]).groups()
        self.assertEqual(seeds[0], "5")
        self.assertEqual(len(set(seeds)), 3, "each run its own seed")
        self.assertIn("--seed 5 ", result["repeat"])
        # A sound build: every run passes, and a rule that draws no seed names none.
        code, document, _ = run_check_json("--repeat", "2", "--only", "random.calls", "--only", "binary.pe64",
                                           component())
        self.assertEqual(code, 0)
        self.assertEqual([r["notes"][0] for r in document["dlls"][0]["rules"]], ["passed 2 of 2 runs"] * 2)

    def test_shuffle_draws_the_order_from_the_seed_and_reports_in_the_tables_order(self):
        only = ["--only", "buffers", "--only", "records"]
        chosen = [rule[0] for rule in listed_rules() if rule[0].split(".")[0] in ("buffers", "records")]

        def order(seed):
            code, out, err = run_plughost("check", "--json", "--shuffle", "--seed", seed, *only, component())
            self.assertEqual(code, 0, err)
            self.assertEqual([r["id"] for r in json.loads(out)["dlls"][0]["rules"]], chosen)
            (line,) = re.findall(rf"(?m)^plughost check: --shuffle, seed {seed}: (.*)$", err)
            return line.split()

        first = order("7")
        self.assertEqual(sorted(first), sorted(chosen))
        self.assertNotEqual(first, chosen)
        self.assertEqual(order("7"), first)
        self.assertNotEqual(order("8"), first)

    def test_a_folder_gives_its_dlls_by_name_and_passes_over_a_dependency(self):
        folder = fresh_folder("pool-folder")
        os.makedirs(os.path.join(folder, "dlls", "sub"))
        shutil.copy(component("text-off-by-one"), os.path.join(folder, "dlls", "b-broken.dll"))
        shutil.copy(component(), os.path.join(folder, "dlls", "A.dll"))
        shutil.copy(CONFIG.no_exports, os.path.join(folder, "dlls", "dep.dll"))
        shutil.copy(component(), os.path.join(folder, "dlls", "sub", "c.dll"))
        shutil.copy(component(), os.path.join(folder, "dlls", "sub", "notes.txt"))
        with open(os.path.join(folder, "dlls", "d-unloadable.dll"), "w") as file:
            file.write("not a DLL\n")
        for recursive, found in ((False, ["A.dll", "b-broken.dll", "d-unloadable.dll"]),
                                 (True, ["A.dll", "b-broken.dll", "d-unloadable.dll", "sub\\c.dll"])):
            with self.subTest(recursive=recursive):
                code, document, err = run_check_json("--only", "buffers.text-sizes", *(["-r"] * recursive), "dlls",
                                                     cwd=folder)
                self.assertEqual((code, document["exitStatus"]), (6, 6), err)
                self.assertEqual([section["path"] for section in document["dlls"]],
                                 ["dlls\\" + name for name in found])
                self.assertEqual([section["status"] for section in document["dlls"]], [0, 6, 2] + [0] * recursive)
                # A repeat line runs as printed in a POSIX shell too: forward slashes.
                repeat = document["dlls"][1]["rules"][0]["repeat"]
                self.assertTrue(repeat.endswith(" dlls/b-broken.dll"), repeat)
                passed_over = [line for line in err.splitlines() if "dep.dll" in line]
                self.assertEqual(len(passed_over), 1, err)
                self.assertIn("passed over: not a component", passed_over[0])
        code, out, err = run_plughost("check", "-q", "--only", "buffers.text-sizes", "-r", "dlls", cwd=folder)
        self.assertEqual(code, 6, err)
        table = out[out.index("\nDLL "):out.index("\nSummary: ")].splitlines()[1:]
        self.assertEqual([row.split()[:2] for row in table],
                         [["DLL", "VERDICT"], ["dlls\\A.dll", "PASSED"], ["dlls\\b-broken.dll", "FAILED"],
                          ["dlls\\d-unloadable.dll", "NOT"], ["dlls\\sub\\c.dll", "PASSED"]])
        self.assertTrue(table[2].endswith("buffers.text-sizes FAILED"), table[2])
        self.assertNotIn("[1/", err, "-q shows no progress")
        self.assertEqual([line for line in err.splitlines() if "passed over" not in line], [], "-q: nothing else")

    def test_an_empty_folder_is_named_and_a_dll_named_twice_is_checked_once(self):
        folder = fresh_folder("pool-empty")
        os.makedirs(os.path.join(folder, "empty", "sub", "deeper"))
        shutil.copy(component(), os.path.join(folder, "empty", "sub", "a.dll"))
        shutil.copy(component(), os.path.join(folder, "empty", "sub", "deeper", "b.dll"))
        code, out, err = run_plughost("check", "--only", "binary.pe64", "empty", cwd=folder)
        self.assertEqual(code, 8, err)
        self.assertTrue(out.endswith("\nVerdict: NOT CHECKED: no rule ran on empty: it holds no DLL to check "
                                     "(exit status 8)\n"), out)
        self.assertIn("plughost check: empty: its subfolders hold 2 more DLLs, not checked without -r (--recursive)\n",
                      err)
        code, _, err = run_plughost("check", "-r", "--only", "binary.pe64", "empty", cwd=folder)
        self.assertEqual(code, 0, err)
        self.assertNotIn("subfolders", err)
        # The same DLL named again, by another spelling of its path or inside a folder named too.
        dll = os.path.join("empty", "sub", "a.dll")
        code, document, err = run_check_json("--only", "binary.pe64", dll, dll.upper(), os.path.join("empty", "sub"),
                                             cwd=folder)
        self.assertEqual(code, 0, err)
        self.assertEqual([section["path"] for section in document["dlls"]], [dll], err)
        self.assertEqual(len(re.findall(r"named twice, checked once", err)), 2, err)

    def test_dlls_share_one_pool_and_a_pipe_gets_a_line_per_finished_rule(self):
        # The hanging DLL comes first: in one pool the sound one's rules end
        # while the hang still waits for its budget.
        dlls = [component("spinning-call"), component()]
        code, out, err = run_plughost("check", "-j", "4", "--timeout", HANG_BUDGET, "--only", "bitmap.new-each-call",
                                      "--only", "buffers.text-sizes", *dlls)
        self.assertEqual(code, 7, err)
        progress = re.findall(r"^plughost check: \[(\d+)/4\] (\S+) +(\S+) (\S+)$", err, re.M)
        self.assertEqual([int(done) for done, *_ in progress], [1, 2, 3, 4], err)
        self.assertEqual(progress[-1][1:], ("HUNG", "Component-spinning-call.dll", "bitmap.new-each-call"), err)
        self.assertEqual([row[2] for row in progress[:3]].count("Component.dll"), 2, err)
        self.assertNotIn("plughost check: [", out, "standard output holds the results alone")

    def test_a_hang_under_a_long_budget_is_not_silent(self):
        code, _, err = run_plughost("check", "-j", "1", "--timeout", "20", "--only", "bitmap.new-each-call",
                                    component("spinning-call"))
        self.assertEqual(code, 7, err)
        lines = [line for line in err.splitlines() if line.startswith("plughost check: [")]
        self.assertEqual(lines, ["plughost check: [0/1] running: bitmap.new-each-call",
                                 "plughost check: [1/1] HUNG     bitmap.new-each-call"], err)

    def assert_no_process_names(self, folder):
        """Nothing is left running that names `folder`: not plughost, not a child of it."""
        for _ in range(50):
            left = processes_naming(folder)
            if not left:
                return
            time.sleep(0.2)
        self.fail(f"still running: {left}")

    def test_a_hung_rules_child_is_gone_after_the_run(self):
        folder = fresh_folder("pool-hung-child")
        shutil.copy(component("spinning-call"), os.path.join(folder, "spins.dll"))
        code, _, err = run_plughost("check", "-q", "--timeout", "2", "--only", "bitmap.new-each-call",
                                    os.path.join(folder, "spins.dll"))
        self.assertEqual(code, 7, err)
        self.assert_no_process_names(folder)

    def test_ctrl_c_or_a_signal_ends_every_child_and_reports_what_ran(self):
        # -j 1, the spinning DLL first: its first rule passes, its second
        # spins for the long budget, and the sound DLL's wait their turn.
        # (name, signal, to the wrapper or to plughost's Wine process, the
        # exit status: none when the signal leaves plughost no handler.)
        cases = [("ctrl-c", signal.SIGINT, "wine", 10), ("term-wrapper", signal.SIGTERM, "wrapper", 10),
                 ("hup-wrapper", signal.SIGHUP, "wrapper", 10), ("term-wine", signal.SIGTERM, "wine", None)]
        for name, sent, to, status in cases:
            with self.subTest(case=name):
                folder = fresh_folder("pool-ending-" + name)
                shutil.copy(component("spinning-call"), os.path.join(folder, "a-spins.dll"))
                shutil.copy(component(), os.path.join(folder, "b.dll"))
                junit = os.path.join(folder, "run.xml")
                with open(os.path.join(folder, "out"), "w+") as out, open(os.path.join(folder, "err"), "w+") as err:
                    process = start_plughost("check", "--json", "--junit", junit, "-j", "1", "--timeout", "120",
                                             "--only", "buffers.text-sizes", "--only", "bitmap.new-each-call", folder,
                                             stdout=out, stderr=err)
                    try:
                        deadline = time.monotonic() + 120
                        while "[1/4]" not in open(err.name).read() and time.monotonic() < deadline:
                            time.sleep(0.2)
                        time.sleep(1)
                        (wine,) = child_pids(process.pid)
                        os.kill(wine if to == "wine" else process.pid, sent)
                        code = process.wait(timeout=60)
                    finally:
                        end_plughost(process)
                    out.seek(0)
                    printed = out.read()
                self.assert_no_process_names(folder)
                if status is None:
                    self.assertNotEqual(code, 0)
                    continue
                self.assertEqual(code, status, printed)
                document = json.loads(printed)
                verdicts = [{r["id"]: (r["verdict"], r.get("reason", "")) for r in dll["rules"]}
                            for dll in document["dlls"]]
                self.assertEqual(verdicts[0]["buffers.text-sizes"][0], "PASSED")
                self.assertEqual(verdicts[0]["bitmap.new-each-call"][0], "INTERRUPTED")
                self.assertIn("while the rule ran", verdicts[0]["bitmap.new-each-call"][1])
                self.assertEqual([v for v, _ in verdicts[1].values()], ["INTERRUPTED"] * 2)
                self.assertTrue(all(reason.startswith("not run: ") for _, reason in verdicts[1].values()))
                self.assertEqual((document["summary"]["interrupted"], document["exitStatus"]), (3, 10))
                self.assertIn("Verdict: INTERRUPTED", document["verdict"])
                skipped = ElementTree.parse(junit).getroot().iter("skipped")
                self.assertEqual(sum(s.get("message").startswith("INTERRUPTED: ") for s in skipped), 3)

    # Batches: several rules in one child, each loading the DLL afresh; the
    # JSON names the child that gave each verdict.
    def test_rules_run_in_batches_and_a_rule_that_needs_its_own_process_runs_alone(self):
        code, document, _ = run_check_json("-j", "1", "--only", "binary.pe64", "--only", "buffers.*",
                                           "--only", "lifecycle.first-call", component())
        results = {r["id"]: r for r in document["dlls"][0]["rules"]}
        self.assertEqual(code, 0, [details(r) for r in results.values()])
        alone = results.pop("lifecycle.first-call")["child"]
        batch = {r["child"] for r in results.values()}
        self.assertEqual(len(batch), 1, results)
        self.assertNotIn(alone, batch)

    def test_a_fault_or_a_failure_in_a_batch_is_confirmed_alone_and_the_other_rules_keep_their_verdicts(self):
        # At -j 1 the rules (in the table's order) are one batch: buffers.*, arguments.unread, text.*.
        rules = ("--only", "buffers.*", "--only", "arguments.unread", "--only", "text.*")
        for variant, broken, verdict, batch_goes_on in [("imagcompo-drops-unused1", "arguments.unread", "CRASHED", False),
                                                        ("zero-padded-buffer", "buffers.text-sizes", "FAILED", True)]:
            with self.subTest(variant):
                _, document, _ = run_check_json("-j", "1", *rules, component(variant))
                results = document["dlls"][0]["rules"]
                _, alone, _ = run_check_json("--only", broken, component(variant))
                (expected,) = alone["dlls"][0]["rules"]
                (confirmed,) = [r for r in results if r["id"] == broken]
                self.assertEqual((confirmed["verdict"], confirmed.get("reason"), confirmed.get("happened")),
                                 (verdict, expected.get("reason"), expected.get("happened")), details(confirmed))
                others = [r for r in results if r["id"] != broken]
                self.assertEqual([r["verdict"] for r in others], ["PASSED"] * 10, [details(r) for r in others])
                children = [r["child"] for r in results]
                self.assertEqual(children.count(confirmed["child"]), 1, "confirmed in a child of its own")
                after = [r["child"] for r in results[results.index(confirmed) + 1:]]
                if batch_goes_on:
                    # A failure ends no batch: the rules after it ran in the batch they began in.
                    self.assertEqual(len(set(after)), 1, children)
                else:
                    # A fault ends the batch: each rule it never got to runs alone.
                    self.assertEqual(len(set(after)), len(after), children)
                    self.assertTrue(set(after).isdisjoint(children[:results.index(confirmed)]), children)


def shard_of(path, total):
    """The part (from 0) of `total` that plughost check --shard puts a DLL named `path` in."""
    hash = 0xcbf29ce484222325
    for byte in path.replace("\\", "/").encode("utf-8"):
        hash = ((hash ^ byte) * 0x100000001b3) % 2**64
    return hash % total


def dll_verdicts(document):
    """Each DLL's path, status and rule verdicts, in the document's order."""
    return [(dll["path"], dll["status"], [(rule["id"], rule["verdict"], rule.get("repeat")) for rule in dll["rules"]])
            for dll in document["dlls"]]


class Shards(unittest.TestCase):
    """--shard and the sharding variables, plughost merge, --output-dir and
    the JUnit that CI servers read."""

    ONLY = ("--only", "buffers.text-sizes")

    def shard_folder(self):
        """A folder whose DLLs fall in both of two parts: sound ones, a
        failing one, a crashing one in the other part than sound-2.dll, and
        a dependency."""
        folder = fresh_folder("shards")
        os.makedirs(os.path.join(folder, "dlls"))
        crashing = next(f"crashing-{i}.dll" for i in range(100)
                        if shard_of(f"dlls/crashing-{i}.dll", 2) != shard_of("dlls/sound-2.dll", 2))
        for name, dll in (("sound.dll", component()), ("failing.dll", component("text-off-by-one")),
                          (crashing, component("faulting-call")), ("sound-2.dll", component()),
                          ("dep.dll", CONFIG.no_exports)):
            shutil.copy(dll, os.path.join(folder, "dlls", name))
        return folder

    def test_two_parts_merged_give_the_one_runs_verdicts_summary_and_status(self):
        folder = self.shard_folder()
        baseline = baseline_file("shards-baseline.txt", "buffers.text-sizes dll=failing.dll : known",
                                 "buffers.text-sizes dll=sound-2.dll : fixed since")
        arguments = ["--strict", "--baseline", baseline, *self.ONLY, "dlls"]
        one_code, one, _ = run_check_json(*arguments, cwd=folder)
        self.assertEqual(one_code, 7, one["verdict"])
        parts = []
        for part in (1, 2):
            code, document, err = run_check_json("--shard", f"{part}/2", *arguments, cwd=folder)
            self.assertEqual(code, document["exitStatus"], err)
            self.assertEqual(document["shard"], {"part": part, "of": 2})
            self.assertEqual([dll["path"] for dll in document["dlls"]],
                             [dll["path"] for dll in one["dlls"] if shard_of(dll["path"], 2) == part - 1])
            with open(os.path.join(folder, f"part{part}.json"), "w", encoding="utf-8") as file:
                json.dump(document, file)
            parts.append((code, document))
        self.assertEqual(sorted(code for code, _ in parts), [6, 7], "the crash in one part, the XPASS (--strict) in the other")

        junit = os.path.join(folder, "merged.xml")
        code, text, err = run_plughost("merge", "--json", "merged.json", "--junit", junit, "part2.json", "part1.json",
                                       cwd=folder)
        self.assertEqual(code, one_code, err)
        with open(os.path.join(folder, "merged.json"), encoding="utf-8") as file:
            merged = json.load(file)
        self.assertEqual(dll_verdicts(merged), dll_verdicts(one))
        for key in ("summary", "exitStatus", "verdict", "seed", "level", "strict"):
            self.assertEqual(merged[key], one[key], key)
        self.assertIsNone(merged["shard"])
        # The text: the one run's table and verdict (its times aside).
        _, one_text, _ = run_plughost("check", "-q", *arguments, cwd=folder)
        tail = lambda out: re.sub(r"\d+\.\d\d s", "", out[out.index("\nDLL "):])
        self.assertEqual(tail(text), tail(one_text))
        self.assertEqual([suite.get("name") for suite in ElementTree.parse(junit).getroot().findall("testsuite")],
                         [dll["path"] for dll in one["dlls"]])

    def test_a_baseline_line_is_judged_by_the_part_it_falls_in_and_merge_judges_the_rest(self):
        folder = fresh_folder("shards-baseline")
        os.makedirs(os.path.join(folder, "dlls"))
        failing = shard_of("dlls/failing.dll", 2)
        sound = next(f"sound-{i}.dll" for i in range(100) if shard_of(f"dlls/sound-{i}.dll", 2) != failing)
        deps = [next(f"dep-{c}.dll" for c in "abcdefghijklmnop" if shard_of(f"dlls/dep-{c}.dll", 2) == part)
                for part in (0, 1)]
        for name, dll in (("failing.dll", component("text-off-by-one")), (sound, component()),
                          *((dep, CONFIG.no_exports) for dep in deps)):
            shutil.copy(dll, os.path.join(folder, "dlls", name))
        # Line 2 matches a DLL of one part; line 3 matches no DLL named, so every part judges it; line 4 may match
        # a DLL of either part, which no part checks (dependencies): the merge judges it; line 5 is outside --only.
        lines = ["buffers.text-sizes dll=failing.dll : known", "buffers.text-sizes dll=gone.dll : removed since",
                 "buffers.text-sizes dll=dep-*.dll : never a component", "records.* : outside --only"]
        baseline = baseline_file("shards-baseline.txt", *lines)
        unmatched = lambda document: [line["line"] for line in document.get("baselineUnmatched", [])]

        def junit_cases(path):
            suites = ElementTree.parse(path).getroot().findall("testsuite")
            return [(case.get("name"), [child.tag for child in case]) for suite in suites
                    for case in suite.iter("testcase") if case.get("classname") == "baseline"]

        for strict, status in ((False, 0), (True, 6)):
            with self.subTest(strict=strict):
                arguments = ["--baseline", baseline, *(["--strict"] * strict), *self.ONLY, "dlls"]
                code, one, err = run_check_json("--junit", "one.xml", *arguments, cwd=folder)
                self.assertEqual((code, unmatched(one)), (status, [3, 4]), err)
                self.assertEqual(one["verdict"].endswith("baseline lines 3 and 4 matched nothing in this run "
                                                         "(--strict) (exit status 6)"), strict, one["verdict"])
                case_kinds = ["failure"] if strict else ["system-out"]
                self.assertEqual(junit_cases(os.path.join(folder, "one.xml")),
                                 [("line 3", case_kinds), ("line 4", case_kinds)])
                for part in (1, 2):
                    code, document, err = run_check_json("--shard", f"{part}/2", *arguments, cwd=folder)
                    self.assertEqual((code, unmatched(document)), (status, [3]), err)
                    self.assertEqual([(line["line"], line["text"]) for line in document["baselineLines"]],
                                     list(enumerate(lines, 2)))
                    with open(os.path.join(folder, f"part{part}.json"), "w", encoding="utf-8") as file:
                        json.dump(document, file)
                code, text, err = run_plughost("merge", "--json", "merged.json", "--junit", "merged.xml",
                                               "part1.json", "part2.json", cwd=folder)
                self.assertEqual(code, status, err)
                with open(os.path.join(folder, "merged.json"), encoding="utf-8") as file:
                    merged = json.load(file)
                for key in ("baselineUnmatched", "summary", "exitStatus", "verdict"):
                    self.assertEqual(merged[key], one[key], key)
                self.assertIn(f"\nBaseline: line 4 matched nothing in this run: {lines[2]}" +
                              " (--strict fails the run)" * strict + "\n", text)
                self.assertEqual(junit_cases(os.path.join(folder, "merged.xml")),
                                 junit_cases(os.path.join(folder, "one.xml")))

    def test_the_sharding_variables_select_as_shard_does_and_shard_wins(self):
        folder = self.shard_folder()

        def paths(*arguments, environment=None):
            code, out, err = run_plughost("check", "--json", "--only", "binary.pe64", *arguments, "dlls", cwd=folder,
                                          environment=environment)
            self.assertEqual(code, 0, err)
            return [dll["path"] for dll in json.loads(out)["dlls"]]

        by_option = [paths("--shard", f"{part}/2") for part in (1, 2)]
        self.assertTrue(all(by_option), by_option)
        status_file = os.path.join(folder, "shard-status")
        for index in (0, 1):
            for prefix in ("GTEST_", "TEST_"):
                with self.subTest(variables=prefix, index=index):
                    environment = {prefix + "SHARD_INDEX": str(index), prefix + "TOTAL_SHARDS": "2",
                                   "TEST_SHARD_STATUS_FILE": status_file}
                    self.assertEqual(paths(environment=environment), by_option[index])
                    self.assertTrue(os.path.exists(status_file), "Bazel's status file is touched")
                    os.remove(status_file)
                    self.assertEqual(paths("--shard", f"{2 - index}/2", environment=environment),
                                     by_option[1 - index], "--shard wins")

        for arguments, environment, message in [
                (["--shard", "0/2"], {}, 'K from 1 to N (such as 2/4), not "0/2"'),
                (["--shard", "3/2"], {}, 'not "3/2"'),
                (["--shard", "2"], {}, 'not "2"'),
                ([], {"TEST_SHARD_INDEX": "2", "TEST_TOTAL_SHARDS": "2"}, "the index counts from 0 to 1"),
                ([], {"GTEST_SHARD_INDEX": "0"}, "GTEST_SHARD_INDEX is set without GTEST_TOTAL_SHARDS"),
                ([], {"GTEST_SHARD_INDEX": "0", "GTEST_TOTAL_SHARDS": "none"}, "a number from 1 to 10000"),
                ([], {"GTEST_SHARD_INDEX": "0", "GTEST_TOTAL_SHARDS": "2", "TEST_SHARD_INDEX": "1",
                      "TEST_TOTAL_SHARDS": "2"}, "part 1/2, TEST_SHARD_INDEX and TEST_TOTAL_SHARDS part 2/2")]:
            with self.subTest(arguments=arguments, environment=environment):
                code, out, err = run_plughost("check", *arguments, "dlls", cwd=folder, environment=environment)
                self.assertEqual((code, out), (1, ""), err)
                self.assertIn(message, err)

    def test_an_empty_part_passes_and_says_so(self):
        dll = component()
        empty = 2 - shard_of(dll, 2)
        junit = os.path.join(CONFIG.work, "empty-part.xml")
        code, document, err = run_check_json("--shard", f"{empty}/2", "--junit", junit, *self.ONLY, dll)
        self.assertEqual((code, document["exitStatus"], document["dlls"]), (0, 0, []), err)
        self.assertIn(f"--shard {empty}/2: no DLL to check in this part (of 1 named)", err)
        self.assertIn("EMPTY PART", document["verdict"])
        self.assertEqual(ElementTree.parse(junit).getroot().findall("testsuite"), [])

    def test_merge_refuses_a_dll_twice_and_parts_of_other_runs(self):
        folder = fresh_folder("merge-refusals")
        # Runs of one DLL that differ from a.json's in one setting each.
        for name, settings in (("a.json", []), ("b.json", ["--seed", "7"]), ("c.json", ["--only", "binary.exports"]),
                               ("d.json", ["--skip", "binary.imports=not here"])):
            only = [] if "--only" in settings else ["--only", "binary.pe64"]
            code, out, err = run_plughost("check", "--json", "--seed", "0", *only, *settings, component(), cwd=folder)
            self.assertEqual(code, 0, err)
            with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
                file.write(out)
        with open(os.path.join(folder, "report.json"), "w", encoding="utf-8") as file:
            file.write(run_plughost("--json", component())[1])
        # The same DLL, with a baseline of one line whose text differs from the other's.
        for name, reason in (("known-a.json", "known"), ("known-b.json", "known since")):
            path = baseline_file("merge-baseline.txt", f"binary.pe64 dll=other.dll : {reason}")
            code, out, err = run_plughost("check", "--json", "--seed", "0", "--baseline", path, "--only",
                                          "binary.pe64", component(), cwd=folder)
            self.assertEqual(code, 0, err)
            with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
                file.write(out)
        for inputs, message in [
                (["known-a.json", "known-b.json"],
                 "known-b.json is of a run with another --baseline than known-a.json"),
                (["a.json", "known-a.json"], "known-a.json is of a run with another --baseline than a.json"),
                (["a.json", "a.json"], f"{component()} is in both a.json and a.json: merge joins parts that share no DLL"),
                (["a.json", "b.json"], "b.json is of a run with another --seed than a.json"),
                (["a.json", "c.json"], "c.json is of a run with another --only than a.json"),
                (["a.json", "d.json"], "d.json is of a run with another --skip than a.json"),
                (["report.json"], "report.json: not the results of plughost check --json"),
                (["absent.json"], "absent.json: cannot be read"),
                ([], "name the JSON results")]:
            with self.subTest(inputs=inputs):
                code, out, err = run_plughost("merge", *inputs, cwd=folder)
                self.assertEqual((code, out), (1, ""), err)
                self.assertIn(message, err)

    def test_output_dir_gives_each_dll_its_files_and_junit_names_each_case_once(self):
        folder = fresh_folder("output-dir")
        for sub in ("one", "two"):
            os.makedirs(os.path.join(folder, "dlls", sub))
            shutil.copy(component(), os.path.join(folder, "dlls", sub, "Same.dll"))
        shutil.copy(component("text-off-by-one"), os.path.join(folder, "dlls", "Other.dll"))
        # A folder that cannot be made ends the run before any rule.
        with open(os.path.join(folder, "taken"), "w"):
            pass
        code, out, err = run_plughost("check", "--output-dir", "taken", *self.ONLY, "dlls", cwd=folder)
        self.assertEqual((code, out), (1, ""), err)
        self.assertIn("plughost check: cannot make --output-dir taken: ", err)
        junit = os.path.join(folder, "all.xml")
        before = time.time()
        code, document, err = run_check_json("-r", "--output-dir", "out", "--junit", junit, *self.ONLY,
                                             "--only", "binary.pe64", "dlls", cwd=folder)
        self.assertEqual(code, 6, err)
        names = [dll["outputName"] for dll in document["dlls"]]
        self.assertEqual(names[0], "Other.dll")
        self.assertEqual(len(set(names)), 3, names)
        self.assertTrue(all(re.fullmatch(r"Same\.dll-[0-9a-f]{8}", name) for name in names[1:]), names)
        for dll in document["dlls"]:
            base = os.path.join(folder, "out", dll["outputName"])
            with self.subTest(dll=dll["path"]):
                with open(base + ".json", encoding="utf-8") as file:
                    alone = json.load(file)
                self.assertEqual(dll_verdicts(alone), dll_verdicts({"dlls": [dll]}))
                self.assertEqual(alone["exitStatus"], dll["status"])
                suites = ElementTree.parse(base + ".junit.xml").getroot().findall("testsuite")
                self.assertEqual([suite.get("name") for suite in suites], [dll["path"]])
                with open(base + ".txt", encoding="utf-8") as file:
                    text = file.read()
                self.assertIn(f"\n{dll['path']}  (SHA-256 {dll['sha256']})\n", text)
                self.assertTrue(text.endswith(f"(exit status {dll['status']})\n"), text[-200:])
        # The files of the folder, merged, are the run.
        code, _, err = run_plughost("merge", "--json", "merged.json",
                                    *[os.path.join("out", name + ".json") for name in names], cwd=folder)
        self.assertEqual(code, 6, err)
        with open(os.path.join(folder, "merged.json"), encoding="utf-8") as file:
            self.assertEqual(dll_verdicts(json.load(file)), dll_verdicts(document))

        suites = ElementTree.parse(junit).getroot().findall("testsuite")
        cases = [(case.get("classname"), case.get("name")) for suite in suites for case in suite.iter("testcase")]
        self.assertEqual(len(cases), 2 * 3)
        self.assertEqual(len(set(cases)), len(cases), cases)
        for suite in suites:
            self.assertTrue(all(case.get("classname").startswith(suite.get("name") + ".")
                                for case in suite.iter("testcase")))
            stamp = suite.get("timestamp")
            self.assertRegex(stamp, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            began = calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ"))
            self.assertLess(abs(began - before), 120, stamp)
            self.assertEqual(suite.get("hostname").lower(), socket.gethostname().split(".")[0].lower())


def run_plughost_json_as_run_sh(folder, dll):
    """`plughost check --json` as run.sh starts it, from a folder whose name holds a space."""
    code, out, err = run_plughost("check", "--json", "--only", "buffers.text-sizes", dll, cwd=folder,
                                  environment={"PLUGHOST_COMMAND": "../run dir/run.sh"})
    return code, json.loads(out), err



if __name__ == "__main__":
    main("--ferolinde", "--components", "--variants", "--no-exports", "--wrong-ordinals")
