# Run-length encoding of k div 7 for k from 1 to n, folded from the right:
# each element lengthens the first run when it is its value, else starts one
# in front. The runs are kept last to first, so that the front is the end of
# the list.
import sys

n = int(sys.argv[1])
xs = [k // 7 for k in range(1, n + 1)]
runs = [[xs[-1], 1]]
for x in reversed(xs[:-1]):
    if runs[-1][0] == x:
        runs[-1] = [x, runs[-1][1] + 1]
    else:
        runs.append([x, 1])
runs.reverse()
print(len(runs))
