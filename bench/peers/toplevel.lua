local function step(x) return x % 7 + 1 end
local total = 0
for i = 0, 4999999 do
  total = total + step(i)
end
print(total)
