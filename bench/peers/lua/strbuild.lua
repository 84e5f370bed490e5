-- The string-building workload of bench/kiv/strbuild.kiv, with a table of parts joined at the end (repeated
-- concatenation copies the whole string each round in Lua).
local parts = {}
local i = 0
while i < 30000 do
  parts[#parts + 1] = "item " .. tostring(i) .. ": " .. tostring(i * 2) .. "\n"
  parts[#parts + 1] = string.format("[%d %d %d]", i, i * 2, i * 3)
  i = i + 1
end
local s = table.concat(parts)
print(#s)
