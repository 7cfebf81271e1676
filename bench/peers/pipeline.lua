local function map(t, f)
  local out = {}
  for i = 1, #t do out[i] = f(t[i]) end
  return out
end
local function filter(t, f)
  local out = {}
  for i = 1, #t do
    if f(t[i]) then out[#out + 1] = t[i] end
  end
  return out
end
local xs = {}
for i = 0, 999 do xs[#xs + 1] = i end
local total = 0
for round = 0, 999 do
  total = total + #filter(map(xs, function(x) return x * 3 + round end), function(x) return x % 2 == 0 end)
end
print(total)
