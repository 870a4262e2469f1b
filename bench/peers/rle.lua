-- Run-length encoding of k div 7 for k from 1 to n, folded from the right:
-- each element lengthens the first run when it is its value, else starts one
-- in front. The runs are kept last to first, so that the front is the end of
-- the table.
local n = tonumber(arg[1])
local xs = {}
for k = 1, n do xs[k] = k // 7 end
local runs = {{xs[n], 1}}
for i = n - 1, 1, -1 do
  local x = xs[i]
  local front = runs[#runs]
  if front[1] == x then
    runs[#runs] = {x, front[2] + 1}
  else
    runs[#runs + 1] = {x, 1}
  end
end
local ordered = {}
for i = #runs, 1, -1 do ordered[#ordered + 1] = runs[i] end
print(#ordered)
