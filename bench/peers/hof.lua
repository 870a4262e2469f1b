-- Hofstadter's female and male sequences, each defined by the other:
-- F(1) + ... + F(n).
local male
local function female(n)
  if n == 0 then return 1 end
  return n - male(female(n - 1))
end
male = function(n)
  if n == 0 then return 0 end
  return n - female(male(n - 1))
end
local s = 0
for k = 1, tonumber(arg[1]) do s = s + female(k) end
print(s)
