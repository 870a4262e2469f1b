-- Run by nvim.py in nvim --headless with the project's Neovim setup: opens
-- the files that the environment names, uses the client as a user would,
-- and writes what it saw to $KFP_TEST_OUT as JSON. It always quits.
local seen = {}
local wait_ms = 20000

local function floating_text()
  for _, win in ipairs(vim.api.nvim_list_wins()) do
    if vim.api.nvim_win_get_config(win).relative ~= '' then
      local lines = vim.api.nvim_buf_get_lines(vim.api.nvim_win_get_buf(win), 0, -1, false)
      vim.api.nvim_win_close(win, true)
      return table.concat(lines, '\n')
    end
  end
end

local function attached()
  return next(vim.lsp.buf_get_clients(0)) ~= nil
end

local function run()
  vim.cmd('edit ' .. vim.fn.fnameescape(vim.env.KFP_TEST_BAD))
  seen.filetype = vim.bo.filetype
  vim.wait(wait_ms, function() return #vim.diagnostic.get(0) > 0 end, 20)
  local d = vim.diagnostic.get(0)[1]
  if d then
    seen.diagnostic = { line = d.lnum, col = d.col, message = d.message, severity = d.severity }
  end

  vim.cmd('edit ' .. vim.fn.fnameescape(vim.env.KFP_TEST_USE))
  vim.wait(wait_ms, attached, 20)
  vim.fn.search(vim.env.KFP_TEST_HOVER_WORD)
  vim.lsp.buf.hover()
  local text
  vim.wait(wait_ms, function()
    text = floating_text()
    return text ~= nil
  end, 20)
  seen.hover = text

  local from = vim.api.nvim_buf_get_name(0)
  vim.fn.search(vim.env.KFP_TEST_DEFINITION_WORD)
  vim.lsp.buf.definition()
  vim.wait(wait_ms, function() return vim.api.nvim_buf_get_name(0) ~= from end, 20)
  seen.definition = vim.api.nvim_buf_get_name(0)
end

local ok, err = pcall(run)
if not ok then
  seen.error = tostring(err)
end
local f = io.open(vim.env.KFP_TEST_OUT, 'w')
f:write(vim.fn.json_encode(seen))
f:close()
vim.cmd('qa!')
