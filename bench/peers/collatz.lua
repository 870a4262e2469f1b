-- The Collatz steps of every number from 1 to n, added up: each counted in a
-- loop until the number reaches 1.
local function steps(n)
  local count = 0
  while n ~= 1 do
    if n % 2 == 1 then n = 3 * n + 1 else n = n // 2 end
    count = count + 1
  end
  return count
end
local s = 0
for k = 1, tonumber(arg[1]) do s = s + steps(k) end
print(s)
