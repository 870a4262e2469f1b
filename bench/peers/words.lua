-- n copies of a sentence split into words character by character, each word
-- spelt backwards: how many, the first and the last.
local n = tonumber(arg[1])
local text = string.rep("the quick brown fox jumps over the lazy dog ", n)
local words, word = {}, {}
for i = 1, #text do
  local c = text:sub(i, i)
  if c == " " then
    words[#words + 1] = word
    word = {}
  else
    word[#word + 1] = c
  end
end
if #word > 0 then words[#words + 1] = word end
local backwards = {}
for i, w in ipairs(words) do
  local r = {}
  for j = #w, 1, -1 do r[#r + 1] = w[j] end
  backwards[i] = table.concat(r)
end
print(string.format("<%d,%s,%s>", #backwards, backwards[1], backwards[#backwards]))
