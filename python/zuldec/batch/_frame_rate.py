"""Picture rates as the command-line tool takes them: "25", "30000/1001" or "29.97"."""

from __future__ import annotations

import math
from typing import Optional, Tuple

_INT32_MAX = 0x7FFFFFFF


def _unsigned(text: str) -> Optional[int]:
    return int(text) if text.isascii() and text.isdigit() else None


def parse_frame_rate(text: str) -> Optional[Tuple[int, int]]:
    """(numerator, denominator) in lowest terms, or None when text is not a rate."""
    if "/" in text:
        head, _, tail = text.partition("/")
        a, b = _unsigned(head), _unsigned(tail)
        if a is None or b is None:
            return None
        n, d = a, b
    elif "." in text:
        whole, _, frac = text.partition(".")
        if not frac or len(frac) > 6 or not (frac.isascii() and frac.isdigit()):
            return None
        a = _unsigned(whole) if whole else 0
        if a is None or a > 1000000:
            return None
        d = 10 ** len(frac)
        n = a * d + int(frac)
    else:
        a = _unsigned(text)
        if a is None:
            return None
        n, d = a, 1
    if n <= 0 or d <= 0 or n > _INT32_MAX * 1000 or d > _INT32_MAX:
        return None
    g = math.gcd(n, d)
    n, d = n // g, d // g
    if n > _INT32_MAX or d > _INT32_MAX:
        return None
    return n, d
