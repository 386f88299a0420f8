#!/usr/bin/python3
"""Runs one QEMU test case by name (or lists them): the cases live in the
cases_*.py modules beside this file, each a CASES dict of name -> function.
A case that raises qemu_boot.Skip is skipped: exit status SKIPPED, which CTest
reports as a skip."""
import importlib
import os
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from qemu_boot import Skip  # noqa: E402

SKIPPED = 77


def all_cases():
    cases = {}
    for f in sorted(os.listdir(HERE)):
        if f.startswith("cases_") and f.endswith(".py"):
            mod = importlib.import_module(f[:-3])
            for name, fn in mod.CASES.items():
                assert name not in cases, f"two cases named {name}"
                cases[name] = fn
    return cases


def main():
    cases = all_cases()
    if sys.argv[1:] == ["--list"]:
        print(";".join(cases))
        return 0
    failed = skipped = 0
    for name in sys.argv[1:]:
        try:
            cases[name]()
            print(f"{name}: ok")
        except Skip as why:
            print(f"{name}: skipped ({why})")
            skipped += 1
        except Exception:
            traceback.print_exc()
            print(f"{name}: FAILED")
            failed += 1
    if failed:
        return 1
    return SKIPPED if skipped == len(sys.argv[1:]) else 0


if __name__ == "__main__":
    sys.exit(main())
