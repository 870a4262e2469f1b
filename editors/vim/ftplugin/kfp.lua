-- Neovim: kfp buffers get kfp's language server (lua/kfp/lsp.lua). Vim
-- reads no Lua file plugins and passes this one over.
require('kfp.lsp').attach(0)
