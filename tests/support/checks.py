"""Failure collection for the end-to-end test scripts.

A check that does not hold is printed at once and counted, so one run shows every
fault rather than only the first; `result` gives the script's exit status.
Checks may come from several threads of one script (list appends are atomic).
"""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def result():
    """0 when every check held, else 1; prints the count of failures or "ok"."""
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0
