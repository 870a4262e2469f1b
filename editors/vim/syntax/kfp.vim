" Vim syntax for kfp definition files (DEF name AS function ;) and import
" files (FROM path IMPORT name, ... ;).

if exists('b:current_syntax')
  finish
endif

" A name is a run of characters other than blanks and the delimiters
" ,[](){}|;:/ ; an object token stops at blanks and ,<>|[](){};: .
" s:start only lets a match begin where a name or token could begin.
let s:name = '[^ \t,[\](){}|;:\/]\+'
let s:tokend = '\%([ \t,<>|[\](){};:]\|$\)\@='
let s:start = '\%(^\|[ \t,[\](){}|;:]\)\@<='

" Keywords match whole words: a following letter makes them part of a name.
exe 'syn match kfpKeyword /' . s:start . 'AS\a\@!/'
exe 'syn match kfpKeyword /' . s:start . 'DEF\a\@!/ nextgroup=kfpDefName skipwhite skipnl skipempty'
exe 'syn match kfpKeyword /' . s:start . 'FROM\a\@!/ nextgroup=kfpModule skipwhite skipnl skipempty'
exe 'syn match kfpForm /' . s:start . '\%(EACH\|FILTER\|INSERT\|IF\|THEN\|ELSIF\|ELSE\|END\|WHILE\|DO\)\a\@!/'
exe 'syn match kfpDefName /' . s:name . '/ contained'
exe 'syn match kfpModule /\%(' . s:name . '\|\/\)\%(\/\|' . s:name . '\)*/ contained'

" Paths hold at least one slash: /sys/reverse, ../f, util/h, /.
exe 'syn match kfpPath /' . s:start . '\%(' . s:name . '\)\=\%(\/\%(' . s:name . '\)\=\)\+/'

" Selectors: 2 takes the second element, 2r the second from the right.
exe 'syn match kfpSelector /' . s:start . '\d\+\%(r\a\@!\)\=/'

" The objects after #, ! and @ have their own syntax.
exe 'syn match kfpConstMark /' . s:start . '#/ nextgroup=kfpObjComment,@kfpObject skipwhite skipnl skipempty'
exe 'syn match kfpLiteralMark /' . s:start . '!/ nextgroup=kfpObjComment,@kfpObject skipwhite skipnl skipempty'
exe 'syn match kfpMessageMark /' . s:start . '@/ nextgroup=kfpObjComment,@kfpObject skipwhite skipnl skipempty'
syn region kfpObjComment matchgroup=kfpObjComment start=/(\*/ end=/\*)/ contained contains=kfpComment nextgroup=kfpObjComment,@kfpObject skipwhite skipnl skipempty
syn cluster kfpObject contains=kfpSeq,kfpEmbed,kfpString,kfpAtom,kfpNumber,kfpBoolean
syn region kfpSeq matchgroup=kfpSeqBracket start=/</ end=/>/ contained contains=kfpComment,@kfpObject
syn region kfpEmbed matchgroup=kfpSeqBracket start=/(\*\@!/ end=/)/ contained contains=TOP
" A quoted string has no escapes and ends at the line's end when unclosed.
syn region kfpString start=/"/ end=/"\|$/ contained
syn region kfpString start=/'/ end=/'\|$/ contained
" Of several matches at one place the last defined wins: numerals and
" t, f, ? come after the other tokens.
syn match kfpAtom /[^ \t,<>|[\](){};:"'][^ \t,<>|[\](){};:]*/ contained
exe 'syn match kfpNumber /[+-]\=\%(\d\+\.\=\d*\|\.\d\+\)\%([eE][+-]\=\d*\)\=' . s:tokend . '/ contained'
exe 'syn match kfpBoolean /[?tf]' . s:tokend . '/ contained'

" Pattern definitions { [a, b] := f } g: the variables stand before :=.
syn region kfpPattern matchgroup=kfpPatternDelim start=/{/ end=/:=/ contains=kfpComment,kfpPatternVar
exe 'syn match kfpPatternVar /' . s:name . '/ contained'
syn match kfpPatternDelim /}/

" Imported names may be any characters but blanks, commas and semicolons.
exe 'syn region kfpImports matchgroup=kfpKeyword start=/' . s:start . 'IMPORT\a\@!/ matchgroup=NONE end=/;/ contains=kfpComment'

" Comments nest; they may stand wherever blanks may.
syn region kfpComment matchgroup=kfpComment start=/(\*/ end=/\*)/ contains=kfpComment,@Spell

hi def link kfpKeyword Keyword
hi def link kfpForm Statement
hi def link kfpDefName Function
hi def link kfpModule Include
hi def link kfpPath Identifier
hi def link kfpSelector Number
hi def link kfpConstMark Special
hi def link kfpLiteralMark Special
hi def link kfpMessageMark Debug
hi def link kfpSeqBracket Delimiter
hi def link kfpString String
hi def link kfpAtom Constant
hi def link kfpNumber Number
hi def link kfpBoolean Boolean
hi def link kfpPatternDelim Special
hi def link kfpPatternVar Identifier
hi def link kfpComment Comment
hi def link kfpObjComment Comment

" Definition files are short: always parse from the top.
syn sync fromstart

let b:current_syntax = 'kfp'
