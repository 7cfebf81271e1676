local p = {x = 0, v = 1}
for i = 0, 2999999 do
  p.x = p.x + p.v
  p.v = (p.v + i) % 10
end
print(p.x)
