#!/usr/bin/python3
"""How many distinct 4- and 8-byte grams the encoder's groups hold.

Groups positions as encoder/fast/groups.h does (by GroupKey<4>, the low
bits of a multiplicative hash of the first four bytes, as many bits as keep
groups near 8192 entries; every position, stretches included) and prints,
per range of group sizes, the groups, their entries, and their distinct 4-
and 8-byte grams per entry. The small-group dictionaries size their 4-byte
table from that count (encoder/fast/small_group.cpp).
    bench/group_grams.py FILE ...
Needs numpy (Debian: python3-numpy).
"""
import sys

import numpy as np

KEY = np.uint64(0xD6E8FEB86659FD93)  # GroupKey<4>'s multiplier
UNSEARCHED_TAIL = 33                 # positions p with p + 33 < size are searched


def group_bits(count):
    bits = 0
    while bits < 16 and (count >> bits) > 8192:
        bits += 1
    return bits


def key_of(grams4, mask):
    return (((grams4 & np.uint64(0xFFFFFFFF)) * KEY) >> np.uint64(32)) & mask


def report(path):
    data = np.fromfile(path, dtype=np.uint8)
    n = len(data) - UNSEARCHED_TAIL
    if n <= 4:
        return
    g4 = sum(data[k:n + k].astype(np.uint64) << np.uint64(8 * k) for k in range(4))
    g8 = g4[:n - 4] | (g4[4:n] << np.uint64(32))
    bits = group_bits(n)
    mask = np.uint64((1 << bits) - 1)
    count = np.bincount(key_of(g4, mask).astype(np.int64), minlength=1 << bits)
    d4 = np.bincount(key_of(np.unique(g4), mask).astype(np.int64), minlength=1 << bits)
    d8 = np.bincount(key_of(np.unique(g8), mask).astype(np.int64), minlength=1 << bits)
    print(f"{path}: {n} positions, {1 << bits} groups, {(count >= 65536).sum()} of 2^16 entries or more")
    for lo, hi in [(0, 8192), (8192, 16384), (16384, 32768), (32768, 65536)]:
        m = (count > lo) & (count <= hi)
        if m.sum():
            print(f"  entries ({lo}, {hi}]: {m.sum()} groups, {count[m].sum()} entries,"
                  f" distinct 4-byte grams {d4[m].sum() / count[m].sum():.4f} an entry (most {d4[m].max()}),"
                  f" 8-byte {d8[m].sum() / count[m].sum():.3f} (most {(d8[m] / count[m]).max():.3f} of a group's)")


for f in sys.argv[1:]:
    report(f)
