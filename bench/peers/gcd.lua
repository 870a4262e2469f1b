-- The sum of gcd(k, n) for k from 1 to n, by Euclid's algorithm.
local function gcd(a, b)
  if b == 0 then return a end
  return gcd(b, a % b)
end
local n = tonumber(arg[1])
local s = 0
for k = 1, n do s = s + gcd(k, n) end
print(s)
