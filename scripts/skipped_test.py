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


def run(*reports, flags=()):
    """scripts/skipped on the reports: (exit status, what it printed)."""
    with tempfile.TemporaryDirectory(prefix='skipped-') as folder:
        paths = []
        for i, text in enumerate(reports):
            paths.append(os.path.join(folder, f'phase{i}.xml'))
            with open(paths[-1], 'w', encoding='utf-8') as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = skipped.main([*flags, *paths])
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

    def test_a_phase_that_never_ran_has_no_report(self):
        with Machine(**{'a V4L2 camera': False}):
            status, out = run(report(CAMERA))
            missing = os.path.join(tempfile.gettempdir(), 'corvel-no-such-report.xml')
            self.assertEqual(skipped.main([missing]), 0)
        self.assertEqual(status, 0, out)


class TheMachinesOwnCapabilities(unittest.TestCase):
    def test_every_capability_readme_lists_is_one_the_script_knows(self):
        readme = open(os.path.join(os.path.dirname(PATH), '..', 'README.md'), encoding='utf-8').read()
        section = readme.split('## Skipped tests', 1)[1].split('\n## ', 1)[0]
        listed = {line.split('|')[1].strip().strip('`') for line in section.splitlines()
                  if line.startswith('| `needs ')}
        known = {f'needs {name}' for name, _ in skipped.CAPABILITIES} | {'needs the package NAME'}
        self.assertEqual(listed, known)


if __name__ == '__main__':
    unittest.main()
