-- kfp's language server (kfp --lsp) for Neovim 0.7 and later: one server
-- for each root of a name tree, attached to every kfp buffer below it.
local M = {}

-- The command that starts the server; set vim.g.kfp_lsp_cmd to change it.
local function command()
  return vim.g.kfp_lsp_cmd or { 'kfp', '--lsp' }
end

-- The root of the name tree: KFPROOT when it is set, as the server itself
-- takes it, else the working directory.
function M.root()
  local root = vim.env.KFPROOT
  if root == nil or root == '' then
    root = vim.fn.getcwd()
  end
  return (vim.fn.fnamemodify(root, ':p'):gsub('(.)/$', '%1'))
end

local clients = {} -- client id by root

function M.attach(bufnr)
  if bufnr == nil or bufnr == 0 then
    bufnr = vim.api.nvim_get_current_buf()
  end
  local cmd = command()
  if vim.fn.executable(cmd[1]) ~= 1 then
    return
  end
  local root = M.root()
  local id = clients[root]
  if id == nil or vim.lsp.get_client_by_id(id) == nil then
    -- vim.lsp.start_client is in every version from 0.5 on; vim.lsp.start
    -- (0.8 and later) would do the same bookkeeping.
    id = vim.lsp.start_client({
      name = 'kfp',
      cmd = cmd,
      root_dir = root,
      workspace_folders = { { uri = vim.uri_from_fname(root), name = root } },
    })
    clients[root] = id
  end
  if id ~= nil then
    vim.lsp.buf_attach_client(bufnr, id)
    vim.bo[bufnr].omnifunc = 'v:lua.vim.lsp.omnifunc'
  end
end

return M
