"""Waiting without blocking: how clientnetwork waits for the module.

The module's threads do the socket work; a wait in Python only looks at the
module again and again, sleeping a little in between. The sleep is gevent's
when gevent is loaded (Locust runs on it), so the other greenlets run while a
bot waits; otherwise it is time.sleep, which releases the GIL. A sleep in the
native code would freeze a gevent loop, even with the GIL released.

The first looks only yield (sleep(0): the other greenlets run, and a reply on
loopback has often come by then); then the sleeps start at a tenth of a
millisecond and grow to half a millisecond, then to 5 ms after a second of
waiting, so a long wait costs little CPU and a short one adds little latency.
"""

import sys
import time

_YIELDS = 3
_FIRST = 0.0001
_SHORT_CAP = 0.0005
_LONG_CAP = 0.005
_LONG_AFTER = 1.0


def sleeper():
    """The sleep function to wait with: gevent's when gevent is imported."""
    gevent = sys.modules.get("gevent")
    if gevent is not None:
        return gevent.sleep
    return time.sleep


def wait_until(ready, timeout):
    """Calls ready() until it returns something other than None, sleeping
    cooperatively in between; returns that value, or None once timeout seconds
    have passed (timeout None: no limit; 0: one look)."""
    value = ready()
    if value is not None or timeout == 0:
        return value
    sleep = sleeper()
    for _ in range(_YIELDS):
        sleep(0)
        value = ready()
        if value is not None:
            return value
    start = time.monotonic()
    deadline = None if timeout is None else start + timeout
    step = _FIRST
    while True:
        now = time.monotonic()
        if deadline is not None and now >= deadline:
            return ready()
        pause = step if deadline is None else min(step, deadline - now)
        sleep(pause)
        value = ready()
        if value is not None:
            return value
        cap = _LONG_CAP if now - start > _LONG_AFTER else _SHORT_CAP
        step = min(step * 2, cap)
