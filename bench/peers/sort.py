# Quicksort by filtering, of (k * 7919) mod 100003 for k in 1..n.
import sys

sys.setrecursionlimit(100000)


def qs(xs):
    if not xs:
        return xs
    p, rest = xs[0], xs[1:]
    return qs([y for y in rest if y < p]) + [p] + qs([y for y in rest if y >= p])


n = int(sys.argv[1])
print(len(qs([k * 7919 % 100003 for k in range(1, n + 1)])))
