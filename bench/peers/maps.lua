local m = {}
local n = 0
for i = 0, 299999 do
  m["k" .. tostring(i)] = i
  n = n + 1
end
local hits = 0
for i = 0, 299999 do
  hits = hits + m["k" .. tostring(i)]
end
print("[" .. n .. ", " .. hits .. "]")
