-- The histogram of k * k mod 97 for k from 1 to n in a table of {value,
-- count} entries, searched from the front, a new value put in front: how
-- many values, and the sum of the squares of their counts.
local tally = {}
for k = 1, tonumber(arg[1]) do
  local x = k * k % 97
  local found = nil
  for _, e in ipairs(tally) do
    if e[1] == x then found = e break end
  end
  if found then found[2] = found[2] + 1 else table.insert(tally, 1, {x, 1}) end
end
local s = 0
for _, e in ipairs(tally) do s = s + e[2] * e[2] end
print(string.format("<%d,%d>", #tally, s))
