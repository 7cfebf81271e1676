-- Neovim's own client against `vemo lsp`: opens a file, asks hover and definition.
-- VEMO_BIN=<vemo> VEMO_WORKSPACE=<dir> nvim --headless --clean -u nvim_client.lua
local vemo = assert(os.getenv('VEMO_BIN'), 'VEMO_BIN is not set')
local workspace = assert(os.getenv('VEMO_WORKSPACE'), 'VEMO_WORKSPACE is not set')

local function check(ok, what)
  if not ok then error(what, 2) end
end

local function run()
  vim.cmd('edit ' .. vim.fn.fnameescape(workspace .. '/main.vemo'))
  local buf = vim.api.nvim_get_current_buf()
  local id = vim.lsp.start_client({ name = 'vemo', cmd = { vemo, 'lsp' }, root_dir = workspace })
  check(id ~= nil, 'the client did not start')
  check(vim.lsp.buf_attach_client(buf, id), 'the buffer did not attach')
  local client = vim.lsp.get_client_by_id(id)
  check(vim.wait(15000, function()
    return client.server_capabilities ~= nil and client.server_capabilities.hoverProvider == true
  end, 20), 'no initialize answer')

  local uri = vim.uri_from_bufnr(buf)
  local function ask(method, line, character)
    local answers = vim.lsp.buf_request_sync(buf, method,
      { textDocument = { uri = uri }, position = { line = line, character = character } }, 15000)
    check(answers ~= nil and answers[id] ~= nil, method .. ': no answer')
    check(answers[id].err == nil, method .. ': ' .. vim.inspect(answers[id].err))
    return answers[id].result
  end

  local hover = ask('textDocument/hover', 4, 12)
  check(hover.contents.kind == 'markdown', 'hover kind: ' .. vim.inspect(hover))
  check(hover.contents.value == '```vemo\nlet total\n```', 'hover text: ' .. vim.inspect(hover))
  check(vim.deep_equal(hover.range, { start = { line = 4, character = 11 }, ['end'] = { line = 4, character = 16 } }),
        'hover range: ' .. vim.inspect(hover.range))

  local definition = ask('textDocument/definition', 3, 13)
  check(definition.uri == vim.uri_from_fname(workspace .. '/lib/util.vemo'), 'definition uri: ' .. vim.inspect(definition))
  check(vim.deep_equal(definition.range, { start = { line = 0, character = 7 }, ['end'] = { line = 0, character = 12 } }),
        'definition range: ' .. vim.inspect(definition.range))

  check(ask('textDocument/hover', 0, 1) == vim.NIL or ask('textDocument/hover', 0, 1) == nil, 'hover on a keyword')

  -- The same file named with a dot segment and localhost is the same document.
  local same = uri:gsub('^file:///', 'file://localhost/'):gsub('/main%.vemo$', '/./main.vemo')
  check(same ~= uri, 'the other form: ' .. same)
  local other = client.request_sync('textDocument/hover',
    { textDocument = { uri = same }, position = { line = 4, character = 12 } }, 15000, buf)
  check(other ~= nil and other.err == nil, 'hover by the other form: ' .. vim.inspect(other))
  check(other.result ~= nil and other.result ~= vim.NIL and other.result.contents.value == '```vemo\nlet total\n```',
        'hover by the other form: ' .. vim.inspect(other.result))

  client.stop()
  check(vim.wait(10000, function() return client.is_stopped() end, 20), 'the server did not stop')
end

local ok, err = pcall(run)
if ok then
  io.stdout:write('neovim client session: ok\n')
  vim.cmd('qall!')
else
  io.stderr:write('neovim client session failed: ' .. tostring(err) .. '\n')
  vim.cmd('cquit! 1')
end
