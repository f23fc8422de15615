#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every family of the kreader tool's end-to-end tests (tool_*_test.py beside this file) in one
run, for running them by hand; ctest runs each file as a test of its own.

usage: tool_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import glob
import os

import tool_base

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    tool_base.main(sorted(os.path.basename(p)[:-3]
                          for p in glob.glob(os.path.join(here, "tool_*_test.py"))))
