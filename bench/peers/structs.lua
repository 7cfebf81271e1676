local Vec = {}
Vec.__index = Vec
local function new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec:add(b) return new(self.x + b.x, self.y + b.y) end
function Vec:scale(k) return new(self.x * k, self.y * k) end
function Vec:dot(b) return self.x * b.x + self.y * b.y end

local function run(n)
  local acc = new(0, 0)
  local total = 0
  for i = 0, n - 1 do
    local v = new(i % 10, i % 7)
    acc = acc:add(v:scale(2))
    total = total + v:dot(acc)
  end
  return acc.x, acc.y, total
end
local x, y, total = run(300000)
print("[" .. x .. ", " .. y .. ", " .. total .. "]")
