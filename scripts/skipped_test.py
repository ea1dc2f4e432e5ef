#!/usr/bin/env python3
"""Tests of scripts/skipped on reports written as ctest writes them, with the
machine's capabilities set by each case.

    python3 scripts/skipped_test.py
"""
import importlib.machinery
import importlib.util
import io
import os
import contextlib
import re
import subprocess
import tempfile
import unittest
from xml.sax.saxutils import escape

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'skipped')
loader = importlib.machinery.SourceFileLoader('skipped', PATH)
spec = importlib.util.spec_from_loader('skipped', loader)
skipped = importlib.util.module_from_spec(spec)
loader.exec_module(skipped)


def gtest_skip(name, *reason):
    """What a GoogleTest test that skips prints."""
    return '\n'.join(['Running main() from gtest_main.cc', 'Note: Google Test filter = ' + name,
                      '[ RUN      ] ' + name, f'/src/x/{name.lower()}_test.cc:48: Skipped', *reason, '',
                      f'[  SKIPPED ] {name} (3 ms)', '[==========] 1 test from 1 test suite ran. (3 ms total)',
                      '[  PASSED  ] 0 tests.', '[  SKIPPED ] 1 test, listed below:', f'[  SKIPPED ] {name}', ''])


def report(*cases):
    """A ctest junit report of (name, status, output) cases."""
    body = []
    for name, status, output in cases:
        inner = ''
        if status == 'notrun':
            inner = '<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>'
        elif status == 'fail':
            inner = '<failure message=""/>'
        body.append(f'<testcase name="{name}" classname="{name}" time="0.1" status="{status}">{inner}'
                    f'<system-out>{escape(output)}</system-out></testcase>')
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x" tests="{len(cases)}">{"".join(body)}</testsuite>'


def gtest_report(*cases):
    """GoogleTest's XML report of (test, reason) cases: a test whose reason is
    None passed, the others skipped."""
    suites = {}
    for test, reason in cases:
        suite, name = test.split('.', 1)
        if reason is None:
            body = f'<testcase name="{name}" file="x_test.cc" line="9" status="run" result="completed" classname="{suite}" />'
        else:
            text = 'x_test.cc:9\n' + reason
            body = (f'<testcase name="{name}" file="x_test.cc" line="9" status="run" result="skipped" '
                    f'classname="{suite}"><skipped message="{escape(text, {chr(10): "&#x0A;", chr(34): "&quot;"})}">'
                    f'<![CDATA[{text}]]></skipped></testcase>')
        suites.setdefault(suite, []).append(body)
    inner = ''.join(f'<testsuite name="{suite}" tests="{len(bodies)}">{"".join(bodies)}</testsuite>'
                    for suite, bodies in suites.items())
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="{len(cases)}" name="AllTests">{inner}</testsuites>'


class Machine:
    """Sets which capabilities this machine has while a case runs."""

    def __init__(self, **has):
        self.has = has

    def __enter__(self):
        self.saved = skipped.CAPABILITIES
        skipped.CAPABILITIES = [(name, (lambda options, name=name: self.has.get(name, False)))
                                for name, _ in self.saved]
        return self

    def __exit__(self, *_):
        skipped.CAPABILITIES = self.saved


def run(*reports, flags=(), entries=None, left_out=None):
    """scripts/skipped on the phases' reports: (exit status, what it printed).
    entries: {ctest entry: its GoogleTest report's text, or None where the
    entry left none}; left_out: [(test, reason)] scripts/test left out."""
    with tempfile.TemporaryDirectory(prefix='skipped-') as folder:
        paths = []
        for i, text in enumerate(reports):
            paths.append(os.path.join(folder, f'phase{i}.xml'))
            with open(paths[-1], 'w', encoding='utf-8') as f:
                f.write(text)
        options = list(flags)
        if entries is not None:
            listing = os.path.join(folder, 'test-report-entries.tsv')
            with open(listing, 'w', encoding='utf-8') as f:
                for entry, text in entries.items():
                    path = os.path.join(folder, 'test-reports', f'{entry}.xml')
                    f.write(f'{entry}\t{path}\n')
                    if text is not None:
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        with open(path, 'w', encoding='utf-8') as r:
                            r.write(text)
            options += ['--entries', listing]
        if left_out is not None:
            listing = os.path.join(folder, 'left-out.tsv')
            with open(listing, 'w', encoding='utf-8') as f:
                f.writelines(f'{name}\t{reason}\n' for name, reason in left_out)
            options += ['--left-out', listing]
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            status = skipped.main([*options, *paths])
        return status, out.getvalue()


DISK = ('AudioRecorderOnADisk.AFullDiskEndsTheFile', 'notrun',
        gtest_skip('AudioRecorderOnADisk.AFullDiskEndsTheFile',
                   'needs user namespaces: this machine makes no user and mount namespace for a disk of the',
                   "test's own"))
CAMERA = ('GstVideoBackend.CapturesFromARealCamera', 'notrun',
          gtest_skip('GstVideoBackend.CapturesFromARealCamera',
                     'needs a V4L2 camera: no V4L2 video device (/dev/video*) on this machine'))
PASSED = ('SessionStore.SavesAndLoads', 'run', '[ RUN      ] SessionStore.SavesAndLoads\n[       OK ] ...\n')


class SkipsAreJustified(unittest.TestCase):
    def test_a_skip_for_what_the_machine_lacks_is_listed_with_its_reason_and_the_run_stays_green(self):
        with Machine(**{'a V4L2 camera': False, 'user namespaces': False}):
            status, out = run(report(DISK, PASSED), report(CAMERA))
        self.assertEqual(status, 0, out)
        self.assertIn('2 skipped', out)
        # The reason whole, its two lines joined.
        self.assertIn('AudioRecorderOnADisk.AFullDiskEndsTheFile: needs user namespaces: this machine makes no user '
                      "and mount namespace for a disk of the test's own", out)
        self.assertIn('GstVideoBackend.CapturesFromARealCamera: needs a V4L2 camera: no V4L2 video device', out)
        self.assertNotIn('SessionStore', out)

    def test_a_skip_for_what_the_machine_has_fails_the_run_and_says_what_it_has(self):
        with Machine(**{'a V4L2 camera': False, 'user namespaces': True}):
            status, out = run(report(DISK, CAMERA))
        self.assertEqual(status, 1, out)
        wrong = out.split('for a reason this machine does not have:')[1]
        self.assertIn('AudioRecorderOnADisk.AFullDiskEndsTheFile: this machine has user namespaces', wrong)
        self.assertNotIn('CapturesFromARealCamera', wrong)

    def test_a_skip_that_names_no_capability_fails_the_run(self):
        cases = [
            'the private avahi-daemon did not start',
            'needs a fast machine: an ordinary thread waited 180 ms',   # not a capability README lists
            'needs user namespaces',                                      # the form is "needs X: what was found"
            '',
        ]
        for reason in cases:
            with self.subTest(reason=reason), Machine():
                status, out = run(report(('Discovery.FindsTheStudio', 'notrun',
                                          gtest_skip('Discovery.FindsTheStudio', reason))))
                self.assertEqual(status, 1, out)
                self.assertIn('Discovery.FindsTheStudio: it names no capability', out)

    def test_a_package_is_a_capability_dpkg_knows_installed_or_not(self):
        # dpkg itself is installed wherever this runs; the other never is.
        for package, fails in [('dpkg', True), ('corvel-no-such-package', False)]:
            with self.subTest(package=package):
                status, out = run(report(('SecretStore.OverAPrivateGnomeKeyring', 'notrun',
                                          gtest_skip('SecretStore.OverAPrivateGnomeKeyring',
                                                     f'needs the package {package}: not installed'))))
                self.assertEqual(status, 1 if fails else 0, out)

    def test_an_uninstrumented_build_is_missing_only_from_a_sanitizer_run(self):
        long_text = ('LongText.StaysWithinItsMemory', 'notrun',
                     gtest_skip('LongText.StaysWithinItsMemory', "needs an uninstrumented build: a sanitizer's shadow"))
        self.assertEqual(run(report(long_text), flags=['--instrumented'])[0], 0)
        self.assertEqual(run(report(long_text))[0], 1)

    def test_a_skip_without_googletests_words_gives_its_last_line(self):
        shell = ('corvel_starts_under_xvfb', 'notrun', 'looking for xvfb-run\nneeds an X server: no xvfb-run here\n')
        with Machine():
            status, out = run(report(shell))
        self.assertEqual(status, 0, out)
        self.assertIn('corvel_starts_under_xvfb: needs an X server: no xvfb-run here', out)

    def test_checks_held_off_are_listed_from_tests_that_passed_and_failed(self):
        held = ('PastPlayer.SoundKeepsItsPace', 'run',
                '[ RUN      ] PastPlayer.SoundKeepsItsPace\n'
                '[ HELD OFF ] sound, repetition 1: the player waited 230 ms for a processor before the sound skipped\n'
                '[       OK ] PastPlayer.SoundKeepsItsPace (4000 ms)\n')
        every = ('PastPlayer.PlaysTheFiles', 'fail',
                 '[ HELD OFF ] repetition 1: 200 ms\n[ HELD OFF ] repetition 2: 190 ms\nFailure\n')
        with Machine():
            status, out = run(report(held, every, PASSED))
        self.assertEqual(status, 0, out)
        self.assertIn('nothing skipped', out)
        self.assertIn('3 checks held off', out)
        self.assertIn('PastPlayer.SoundKeepsItsPace: sound, repetition 1: the player waited 230 ms', out)
        self.assertIn('PastPlayer.PlaysTheFiles: repetition 2: 190 ms', out)

    def test_a_phase_whose_report_is_missing_fails_the_run(self):
        # ctest that was killed, or never wrote its report: nothing says what
        # that phase skipped.
        with Machine(**{'a V4L2 camera': False}):
            self.assertEqual(run(report(CAMERA))[0], 0)
            missing = os.path.join(tempfile.gettempdir(), 'corvel-no-such-report.xml')
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(skipped.main([missing]), 1)
            self.assertIn(f'{missing}: the report of a phase that ran is missing', out.getvalue())
            cut = report(CAMERA)[:-40]
            status, printed = run(cut)
            self.assertEqual(status, 1, printed)
            self.assertIn('cannot be read', printed)


UNDER_X = 'corvel_app_window_under_x'


def entry(name, status, output='[==========] 3 tests from 2 test suites ran.\n[  PASSED  ] 3 tests.\n'):
    """The ctest case of an entry that runs several tests in one process."""
    return (name, status, output)


class SkipsInsideAnEntryOfSeveralTests(unittest.TestCase):
    def test_each_skip_inside_an_entry_is_judged_as_a_skip_of_its_own(self):
        # ctest says the entry passed; its tests' own report holds the skips.
        cases = [
            # (the skip's reason, what the machine has, exit status)
            ('needs a V4L2 camera: no /dev/video0', {}, 0),
            ('needs an X server: the display went away', {'an X server': True}, 1),
            ('the window did not map in time', {}, 1),
            ('', {}, 1),
        ]
        for reason, has, expected in cases:
            with self.subTest(reason=reason), Machine(**has):
                inner = gtest_report(('UnderXWindow.TheWheelScrollsTheTranscript', reason),
                                     ('UnderXWindow.AModalAlertTakesTheClick', None))
                status, out = run(report(entry(UNDER_X, 'run'), PASSED), entries={UNDER_X: inner})
                self.assertEqual(status, expected, out)
                self.assertIn('1 skipped', out)
                self.assertIn(f'UnderXWindow.TheWheelScrollsTheTranscript (in {UNDER_X}): {reason}', out)
                self.assertNotIn('AModalAlertTakesTheClick', out)

    def test_a_skips_message_over_several_lines_is_read_whole(self):
        inner = gtest_report(('FolderPanel.CompletesAPath', 'needs a V4L2 camera: one\nand & <two> "lines"'))
        with Machine():
            status, out = run(report(entry('corvel_ui_folder_panel_under_x', 'run')),
                              entries={'corvel_ui_folder_panel_under_x': inner})
        self.assertEqual(status, 0, out)
        self.assertIn('FolderPanel.CompletesAPath (in corvel_ui_folder_panel_under_x): needs a V4L2 camera: one '
                      'and & <two> "lines"', out)

    def test_an_entry_that_ran_and_left_no_report_fails_the_run(self):
        for status_of_entry in ['run', 'fail']:
            with self.subTest(status=status_of_entry), Machine():
                status, out = run(report(entry(UNDER_X, status_of_entry), PASSED), entries={UNDER_X: None})
                self.assertEqual(status, 1, out)
                self.assertIn(f'{UNDER_X}: it ran and left no report at ', out)
        with Machine():
            status, out = run(report(entry(UNDER_X, 'run')), entries={UNDER_X: '<?xml version="1.0"?><testsuites'})
        self.assertEqual(status, 1, out)
        self.assertIn(f'{UNDER_X}: its report', out)

    def test_an_entry_this_run_did_not_reach_needs_no_report(self):
        # Left out by the user's selection, or skipped whole for what the
        # machine lacks: its program never ran.
        shell_skip = entry(UNDER_X, 'notrun', 'needs an X server: no xvfb-run here\n')
        with Machine():
            self.assertEqual(run(report(PASSED), entries={UNDER_X: None})[0], 0)
            status, out = run(report(shell_skip), entries={UNDER_X: None})
        self.assertEqual(status, 0, out)
        self.assertIn(f'{UNDER_X}: needs an X server: no xvfb-run here', out)

    def test_skipped_lines_from_an_entry_with_no_report_of_its_own_fail_the_run(self):
        # A new entry of several tests added without a report: its skips can
        # be neither read nor judged.
        unlisted = entry('corvel_ui_something_under_x', 'run',
                         '[ RUN      ] A.B\nx_test.cc:3: Skipped\nneeds a V4L2 camera: none\n\n[  SKIPPED ] A.B (0 ms)\n'
                         '[  PASSED  ] 2 tests.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] A.B\n')
        with Machine():
            status, out = run(report(unlisted, PASSED), entries={UNDER_X: None})
        self.assertEqual(status, 1, out)
        self.assertIn('corvel_ui_something_under_x: it printed "[  SKIPPED ]"', out)


class TestsLeftOutOfARun(unittest.TestCase):
    def test_what_a_run_left_out_is_listed_and_its_reason_judged_as_a_skips(self):
        pace = ('AppModelPlayback.HoldsItsSoundToThePlayhead',
                'needs an uninstrumented build: instrumented code cannot keep real-time pace')
        cases = [
            # (left out, sanitizer run, exit status)
            ([pace], True, 0),
            ([pace], False, 1),
            ([('PastPlayer.PlaysTheFiles', 'too slow under the sanitizer')], True, 1),
        ]
        for left_out, instrumented, expected in cases:
            with self.subTest(left_out=left_out, instrumented=instrumented):
                status, out = run(report(PASSED), left_out=left_out,
                                  flags=['--instrumented'] if instrumented else [])
                self.assertEqual(status, expected, out)
                name, reason = left_out[0]
                self.assertIn(f'1 left out of this run:\n  {name}: {reason}', out)


FIXTURE = r"""
#include <cstdlib>
#include <gtest/gtest.h>
TEST(Fixture, Passes) {}
TEST(Fixture, SkipsWhenAsked) {
  if (const char* reason = std::getenv("FIXTURE_SKIP")) GTEST_SKIP() << reason;
}
"""


class ThroughCMakeCtestAndGoogleTest(unittest.TestCase):
    """An entry made by the build's own helper, run by ctest, its program a
    real GoogleTest one: what the check reads is what they write."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix='skipped-real-')
        root = cls.folder.name
        cls.program = os.path.join(root, 'fixture')
        with open(cls.program + '.cc', 'w', encoding='utf-8') as f:
            f.write(FIXTURE)
        subprocess.run(['g++', '-std=c++17', cls.program + '.cc', '-o', cls.program, '-lgtest', '-lgtest_main',
                        '-pthread'], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def build(self, name, lines):
        """A CMake project of the given lines, configured; its build folder."""
        source = os.path.join(self.folder.name, name)
        os.makedirs(source)
        helpers = os.path.join(os.path.dirname(PATH), '..', 'cmake', 'CorvelTargets.cmake')
        with open(os.path.join(source, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
            f.write('cmake_minimum_required(VERSION 3.20)\nproject(fixture LANGUAGES NONE)\nenable_testing()\n'
                    f'include("{helpers}")\n' + '\n'.join(lines) + '\n')
        build = os.path.join(source, 'build')
        subprocess.run(['cmake', '-S', source, '-B', build], check=True, stdout=subprocess.DEVNULL)
        return build

    def check(self, build, env):
        """ctest on the build, then the check on its report: (status, printed)."""
        junit = os.path.join(build, 'phase.xml')
        subprocess.run(['ctest', '--test-dir', build, '--output-junit', junit], env={**os.environ, **env},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            status = skipped.main(['--entries', os.path.join(build, 'test-report-entries.tsv'), junit])
        return status, out.getvalue()

    def test_a_skip_inside_an_entry_reaches_the_check(self):
        build = self.build('entry', [f'corvel_gtest_entry(several COMMAND "{self.program}")',
                                     'corvel_write_gtest_entries()'])
        with Machine(**{'a V4L2 camera': True}):
            self.assertEqual(self.check(build, {})[0], 0)
            status, out = self.check(build, {'FIXTURE_SKIP': 'needs a V4L2 camera: none here'})
        self.assertEqual(status, 1, out)
        self.assertIn('Fixture.SkipsWhenAsked (in several): this machine has a V4L2 camera', out)
        with Machine():
            status, out = self.check(build, {'FIXTURE_SKIP': 'needs a V4L2 camera: none here'})
        self.assertEqual(status, 0, out)
        self.assertIn('Fixture.SkipsWhenAsked (in several): needs a V4L2 camera: none here', out)

    def test_an_entry_whose_program_writes_no_report_fails_the_check(self):
        # Listed as an entry of several tests, but a wrapper that passes on
        # none of its arguments runs the program: the report the check
        # expects is never written.
        build = self.build('astray', [f'corvel_gtest_entry(astray COMMAND sh -c "exec \\"$0\\"" "{self.program}")',
                                      'corvel_write_gtest_entries()'])
        with Machine():
            status, out = self.check(build, {})
        self.assertEqual(status, 1, out)
        self.assertIn('astray: it ran and left no report at ', out)


class TheMachinesOwnCapabilities(unittest.TestCase):
    def test_every_capability_readme_lists_is_one_the_script_knows(self):
        with open(os.path.join(os.path.dirname(PATH), '..', 'README.md'), encoding='utf-8') as f:
            readme = f.read()
        section = readme.split('## Skipped tests', 1)[1].split('\n## ', 1)[0]
        listed = {line.split('|')[1].strip().strip('`') for line in section.splitlines()
                  if line.startswith('| `needs ')}
        known = {f'needs {name}' for name, _ in skipped.CAPABILITIES} | {'needs the package NAME'}
        self.assertEqual(listed, known)

    def test_every_skip_in_the_sources_names_a_capability_the_script_knows(self):
        # Read from the sources, so a skip that only a sanitizer build or a
        # machine without some device takes fails here, on every machine.
        root = os.path.join(os.path.dirname(PATH), '..')
        skip = re.compile(r'GTEST_SKIP\(\)([^;]*);')
        literal = re.compile(r'^\s*<<\s*"((?:[^"\\]|\\.)*)"')
        wrong = []
        for area in ['src', 'voxlet', 'tools', 'fuzz', 'bench']:
            for folder, _, files in os.walk(os.path.join(root, area)):
                for name in files:
                    if not name.endswith(('.cc', '.h')):
                        continue
                    path = os.path.join(folder, name)
                    with open(path, encoding='utf-8', errors='replace') as f:
                        text = f.read()
                    for match in skip.finditer(text):
                        first = literal.match(match.group(1))
                        reason = first.group(1) if first else ''
                        if skipped.capability_of(reason) is None:
                            line = text.count('\n', 0, match.start()) + 1
                            wrong.append(f'{os.path.relpath(path, root)}:{line}: {reason or match.group(0)}')
        self.assertEqual(wrong, [])


if __name__ == '__main__':
    unittest.main()
