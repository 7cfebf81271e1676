local parts = {}
for i = 0, 499999 do
  parts[#parts + 1] = "item " .. i .. ": " .. i * 2
end
print(#table.concat(parts, ","))
