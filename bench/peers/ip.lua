-- Inner product of iota n with itself: multiply the pairs, sum the products.
local n = tonumber(arg[1])
local x = {}
for i = 1, n do x[i] = i end
local acc = 0.0
for i = 1, n do acc = acc + x[i] * x[i] end
print(acc)
