# Inner product of iota n with itself: multiply the pairs, sum the products.
import sys

n = int(sys.argv[1])
x = list(range(1, n + 1))
print(sum(a * b for a, b in zip(x, x)))
