# The sum of gcd(k, n) for k from 1 to n, by Euclid's algorithm.
import sys


def gcd(a, b):
    return a if b == 0 else gcd(b, a % b)


n = int(sys.argv[1])
print(sum(gcd(k, n) for k in range(1, n + 1)))
