# The histogram of k * k mod 97 for k from 1 to n in a table of [value, count]
# entries, searched from the front, a new value put in front: how many
# values, and the sum of the squares of their counts.
import sys

table = []
for k in range(1, int(sys.argv[1]) + 1):
    x = k * k % 97
    entry = next((e for e in table if e[0] == x), None)
    if entry is None:
        table.insert(0, [x, 1])
    else:
        entry[1] += 1
print("<%d,%d>" % (len(table), sum(c * c for _, c in table)))
