# Merge sort of (k * 7919) mod 100003 for k from 1 to n: each half sorted,
# then the halves merged; the first, the last and the thousandth.
import sys

sys.setrecursionlimit(100000)


def merge(a, b):
    out, i, j = [], 0, 0
    while i < len(a) and j < len(b):
        if a[i] <= b[j]:
            out.append(a[i])
            i += 1
        else:
            out.append(b[j])
            j += 1
    return out + a[i:] + b[j:]


def msort(xs):
    if len(xs) < 2:
        return xs
    half = len(xs) // 2
    return merge(msort(xs[:half]), msort(xs[half:]))


s = msort([k * 7919 % 100003 for k in range(1, int(sys.argv[1]) + 1)])
print("<%d,%d,%d>" % (s[0], s[-1], s[999]))
