# How many primes there are up to n, by a sieve that takes the multiples of
# each first element out of the rest.
import sys

sys.setrecursionlimit(100000)


def sieve(xs):
    if not xs:
        return xs
    p = xs[0]
    return [p] + sieve([y for y in xs[1:] if y % p != 0])


print(len(sieve(list(range(2, int(sys.argv[1]) + 1)))))
