# Matrix product of n rows <1..n> by itself: each row against each column.
import sys

n = int(sys.argv[1])
a = [list(range(1, n + 1)) for _ in range(n)]


def ip(u, v):
    return sum(x * y for x, y in zip(u, v))


def mm(a, b):
    cols = [list(c) for c in zip(*b)]
    return [[ip(row, col) for col in cols] for row in a]


print(len(mm(a, a)))
