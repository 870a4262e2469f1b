# The Collatz steps of every number from 1 to n, added up: each counted in a
# loop until the number reaches 1.
import sys


def steps(n):
    count = 0
    while n != 1:
        n = 3 * n + 1 if n % 2 == 1 else n // 2
        count += 1
    return count


print(sum(steps(k) for k in range(1, int(sys.argv[1]) + 1)))
