#!/usr/bin/env python3
"""Tests of scripts/failed on reports written as ctest writes them.

    python3 scripts/failed_test.py
"""
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'failed')

FAILED_OUTPUT = '\n'.join([
    'Running main() from gtest_main.cc',
    '[ RUN      ] Room.ViewerGetsIn',
    'host: listening on 127.0.0.1:4411',
    'link_host_test.cc:88: Failure',
    'Expected: (got.pictures) > (0), actual: 0 vs 0',
    'some progress line nobody needs',
    '[  FAILED  ] Room.ViewerGetsIn (45012 ms)',
])


def report(*cases):
    """A ctest junit report of (name, status, output) cases."""
    body = []
    for name, status, output in cases:
        inner = '<failure message=""/>' if status == 'fail' else ''
        body.append(f'<testcase name="{name}" classname="{name}" time="45.1" status="{status}">{inner}'
                    f'<system-out>{escape(output)}</system-out></testcase>')
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x" tests="{len(cases)}">{"".join(body)}</testsuite>'


class Failed(unittest.TestCase):
    def run_on(self, *reports):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for i, text in enumerate(reports):
                path = os.path.join(folder, f'phase{i}.xml')
                if text is not None:
                    with open(path, 'w', encoding='utf-8') as f:
                        f.write(text)
                paths.append(path)
            done = subprocess.run([sys.executable, PATH, *paths], capture_output=True, text=True)
            return done.returncode, done.stderr

    def test_each_failed_test_is_named_with_the_lines_that_say_why_in_every_phase(self):
        code, said = self.run_on(report(('Room.ViewerGetsIn', 'fail', FAILED_OUTPUT), ('Room.Other', 'passed', 'ok')),
                                 report(('Serial.Test', 'fail', 'x.cc:3: Failure\nValue of: done\n  Actual: false')))
        self.assertEqual(code, 1)
        self.assertIn('2 failed', said)
        self.assertIn('Room.ViewerGetsIn (45.1 s)', said)
        self.assertIn('Expected: (got.pictures) > (0), actual: 0 vs 0', said)
        self.assertIn('Serial.Test', said)
        self.assertIn('Value of: done', said)
        self.assertNotIn('Room.Other', said)
        self.assertNotIn('progress line', said)

    def test_a_run_with_no_failure_says_nothing_and_passes(self):
        self.assertEqual(self.run_on(report(('A.B', 'passed', 'x'), ('C.D', 'notrun', ''))), (0, ''))

    def test_a_missing_or_broken_report_is_said_and_the_rest_still_read(self):
        code, said = self.run_on(None, '<testsuite', report(('A.B', 'fail', 'a.cc:1: Failure')))
        self.assertEqual(code, 1)
        self.assertIn('no report at', said)
        self.assertIn('cannot be read', said)
        self.assertIn('A.B', said)

    def test_a_long_failure_is_cut_to_its_first_lines(self):
        many = '\n'.join(f'x.cc:{i}: Failure' for i in range(100))
        code, said = self.run_on(report(('A.B', 'fail', many)))
        self.assertEqual(code, 1)
        self.assertLess(len(said.splitlines()), 20)
        self.assertIn('more such lines', said)


if __name__ == '__main__':
    unittest.main()
