# n copies of a sentence split into words character by character, each word
# spelt backwards: how many, the first and the last.
import sys

n = int(sys.argv[1])
chars = list("the quick brown fox jumps over the lazy dog " * n)
words, word = [], []
for c in chars:
    if c == " ":
        words.append(word)
        word = []
    else:
        word.append(c)
if word:
    words.append(word)
backwards = ["".join(reversed(w)) for w in words]
print("<%d,%s,%s>" % (len(backwards), backwards[0], backwards[-1]))
