-- Quicksort by filtering, of (k * 7919) mod 100003 for k in 1..n.
local function qs(xs)
  if #xs == 0 then return xs end
  local p = xs[1]
  local lo, hi = {}, {}
  for i = 2, #xs do
    local y = xs[i]
    if y < p then lo[#lo + 1] = y end
  end
  for i = 2, #xs do
    local y = xs[i]
    if y >= p then hi[#hi + 1] = y end
  end
  local out = qs(lo)
  out[#out + 1] = p
  for _, y in ipairs(qs(hi)) do out[#out + 1] = y end
  return out
end

local n = tonumber(arg[1])
local xs = {}
for k = 1, n do xs[k] = k * 7919 % 100003 end
print(#qs(xs))
