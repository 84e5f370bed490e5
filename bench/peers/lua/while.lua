-- The while loop of bench/kiv/while.kiv: explicit counters.
local t = os.clock()
local i, s, n = 0, 0, 10000000
while i < n do
  i = i + 1
  s = s + i
end
io.stderr:write(string.format("T while %.4f\n", os.clock() - t)); print(string.format("%d", s))
