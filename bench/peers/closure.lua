local function make_adder(k)
  return function(x) return x + k end
end
local add3 = make_adder(3)
local s = 0
for i = 0, 4999999 do
  s = add3(s)
end
print(s)
