-- The block-traversal workload of bench/kiv/traverse.kiv; Lua has no search of a table, so find and select are
-- loops.
local n = 1000000
local b = {}
local i = 1
while i <= n do
  b[#b + 1] = i
  i = i + 1
end
local s = 0
for _, v in ipairs(b) do s = s + v end
i = 1
while i <= n do
  s = s + b[i]
  i = i + 1
end
local function find(t, x)
  for j = 1, #t do if t[j] == x then return j end end
  return nil
end
local k = 1
while k <= 20 do
  s = s + find(b, k * 50000)
  s = s + b[find(b, k * 50000 - 1) + 1]
  k = k + 1
end
print(s)
