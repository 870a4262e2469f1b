-- Merge sort of (k * 7919) mod 100003 for k from 1 to n: each half sorted,
-- then the halves merged; the first, the last and the thousandth.
local function merge(a, b)
  local out, i, j = {}, 1, 1
  while i <= #a and j <= #b do
    if a[i] <= b[j] then
      out[#out + 1] = a[i]
      i = i + 1
    else
      out[#out + 1] = b[j]
      j = j + 1
    end
  end
  for k = i, #a do out[#out + 1] = a[k] end
  for k = j, #b do out[#out + 1] = b[k] end
  return out
end

local function msort(xs)
  if #xs < 2 then return xs end
  local half = #xs // 2
  return merge(msort(table.move(xs, 1, half, 1, {})), msort(table.move(xs, half + 1, #xs, 1, {})))
end

local xs = {}
for k = 1, tonumber(arg[1]) do xs[k] = k * 7919 % 100003 end
local s = msort(xs)
print(string.format("<%d,%d,%d>", s[1], s[#s], s[1000]))
