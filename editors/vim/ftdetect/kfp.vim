" Detects kfp definition and import files. They have no extension, so a
" file is taken for kfp when it is named %IMPORT or when its first word
" after blanks and (* *) comments is DEF or FROM.

au BufNewFile,BufRead %IMPORT,*/%IMPORT setfiletype kfp
au BufNewFile,BufRead * if !did_filetype() && s:IsKfp() | setfiletype kfp | endif

" Skips blanks and comments the way the reader does: "(*" opens a comment,
" "*)" closes one, and comments nest. Only the first 100 lines are read.
function! s:IsKfp()
  let text = join(getline(1, 100), "\n")
  let depth = 0
  let i = 0
  while i < len(text)
    let pair = text[i : i + 1]
    if pair ==# '(*'
      let depth += 1
      let i += 2
    elseif pair ==# '*)'
      let depth -= 1
      let i += 2
    elseif depth != 0 || text[i] =~# "[ \t\n\r\f\v]"
      let i += 1
    else
      return text[i :] =~# '^\%(DEF\|FROM\)\a\@!'
    endif
  endwhile
  return 0
endfunction
