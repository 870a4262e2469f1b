# Hofstadter's female and male sequences, each defined by the other:
# F(1) + ... + F(n).
import sys

sys.setrecursionlimit(100000)


def female(n):
    return 1 if n == 0 else n - male(female(n - 1))


def male(n):
    return 0 if n == 0 else n - female(male(n - 1))


print(sum(female(k) for k in range(1, int(sys.argv[1]) + 1)))
