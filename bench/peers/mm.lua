-- Matrix product of n rows <1..n> by itself: each row against each column.
local n = tonumber(arg[1])
local a = {}
for i = 1, n do
  local row = {}
  for j = 1, n do row[j] = j end
  a[i] = row
end

local function ip(u, v)
  local s = 0
  for k = 1, #u do s = s + u[k] * v[k] end
  return s
end

local function mm(a, b)
  local cols = {}
  for j = 1, #b[1] do
    local col = {}
    for i = 1, #b do col[i] = b[i][j] end
    cols[j] = col
  end
  local out = {}
  for i, row in ipairs(a) do
    local r = {}
    for j, col in ipairs(cols) do r[j] = ip(row, col) end
    out[i] = r
  end
  return out
end

print(#mm(a, a))
