# SPDX-License-Identifier: MIT
"""Reads a JUnit report of quillon-run with junitparser, a reader this
project did not write, and prints what it read, a line each:
  suite NAME|HOSTNAME|TESTS|FAILURES|ERRORS|TIME
  property NAME|VALUE
  case NAME|RESULT|MESSAGE     (RESULT: passed, failure or error)
"""
import sys

from junitparser import Error, Failure, JUnitXml

xml = JUnitXml.fromfile(sys.argv[1])
for suite in xml:
    print(f"suite {suite.name}|{suite.hostname}|{suite.tests}|{suite.failures}|{suite.errors}|{suite.time}")
    for prop in suite.properties():
        print(f"property {prop.name}|{prop.value}")
    for case in suite:
        kind, message = "passed", ""
        for result in case.result:
            if isinstance(result, (Failure, Error)):
                kind = "failure" if isinstance(result, Failure) else "error"
                message = result.message
        print(f"case {case.name}|{kind}|{message}")
