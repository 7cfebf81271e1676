-- Lua 5.4 peers of bench/builtins_bench.cpp (Lua has no JSON reader of its own).
local function best(label, fn, runs)
  runs = runs or 5
  local best_time = math.huge
  for _ = 1, runs do
    local start = os.clock()
    fn()
    best_time = math.min(best_time, os.clock() - start)
  end
  print(string.format("%-20s %8.1f ms", label, best_time * 1000))
end

math.randomseed(42)
local ints, thirds = {}, {}
for i = 1, 1000000 do
  ints[i] = math.random(0, 999999999)
  thirds[i] = (i - 1) % 3
end

best("sort 1M ints", function()
  local copy = table.move(ints, 1, #ints, 1, {})
  table.sort(copy)
end)
best("map tostring 1M", function()
  local out = {}
  for i = 1, #ints do out[i] = tostring(ints[i]) end
end)
best("filter ~= 0 1M", function()
  local out, n = {}, 0
  for i = 1, #thirds do
    if thirds[i] ~= 0 then n = n + 1; out[n] = thirds[i] end
  end
end)
best("map function 1M", function()
  local f = function(x) return x * 2 end
  local out = {}
  for i = 1, #ints do out[i] = f(ints[i]) end
end)
best("filter function 1M", function()
  local f = function(x) return x % 2 == 0 end
  local out, n = {}, 0
  for i = 1, #ints do
    if f(ints[i]) then n = n + 1; out[n] = ints[i] end
  end
end)
