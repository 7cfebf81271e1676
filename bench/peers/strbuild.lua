-- Lua strings are immutable: a buffer of parts is its way of building one.
local parts = {}
for i = 0, 1999999 do
  parts[#parts + 1] = "ab"
end
print(#table.concat(parts))
