-- How many primes there are up to n, by a sieve that takes the multiples of
-- each first element out of the rest.
local function sieve(xs)
  if #xs == 0 then return xs end
  local p = xs[1]
  local rest = {}
  for i = 2, #xs do
    if xs[i] % p ~= 0 then rest[#rest + 1] = xs[i] end
  end
  local out = sieve(rest)
  table.insert(out, 1, p)
  return out
end
local xs = {}
for k = 2, tonumber(arg[1]) do xs[#xs + 1] = k end
print(#sieve(xs))
